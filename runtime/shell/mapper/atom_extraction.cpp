#include "shell/mapper/atom_extraction.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <utility>

#include "core/canonical/canonical_value.hpp"
#include "core/digest/sha256.hpp"
#include "core/json/writer.hpp"
#include "core/text/utf8.hpp"
#include "core/time/timestamp.hpp"
#include "shell/mapper/json_values.hpp"
#include "shell/mapper/sandbox_values.hpp"
#include "shell/mapper/script_value.hpp"

namespace tesmar::shell::mapper {

namespace {

using core::canonical::AtomRowDiscriminator;
using core::canonical::CanonicalAtom;
using core::canonical::CanonicalAtomField;
using core::canonical::CanonicalValue;

std::string_view value_kind_name(const CanonicalValue& v) {
  switch (v.kind()) {
    case CanonicalValue::Kind::Null:
      return "null";
    case CanonicalValue::Kind::Bool:
      return "bool";
    case CanonicalValue::Kind::Integer:
      return "int";
    case CanonicalValue::Kind::Float:
      return "float";
    case CanonicalValue::Kind::String:
      return "text";
    case CanonicalValue::Kind::Array:
      return "array";
    case CanonicalValue::Kind::Object:
      return "object";
  }
  return "null";
}

// No conversion: an integer is not a float and a numeric text is not an int.
bool satisfies(const CanonicalValue& v, ScalarType type) {
  switch (v.kind()) {
    case CanonicalValue::Kind::Bool:
      return type == ScalarType::Bool;
    case CanonicalValue::Kind::Integer:
      return type == ScalarType::Int;
    case CanonicalValue::Kind::Float:
      return type == ScalarType::Float && std::isfinite(v.as_float());
    case CanonicalValue::Kind::String:
      return type == ScalarType::Text ||
             (type == ScalarType::Timestamp && core::time::validate_canonical_timestamp(v.as_string()).has_value());
    default:
      return false;
  }
}

std::string row_text(const AtomRowDiscriminator& d) {
  return d.kind == AtomRowDiscriminator::Kind::SourceKey ? "source_key:" + d.source_key
                                                         : "ordinal:" + std::to_string(d.ordinal);
}

std::string relay_note(const MapperAtomRelationContract& relation) {
  if (relation.relay.empty()) return "";
  return "; relay namespace " +
         std::string(core::canonical::relay_namespace_name(relation.relay.front().relay_namespace)) + ".";
}

// The namespace of the first requirement of this observation class with a prefix that begins the relation.
std::optional<MapperRelayNamespace> relay_namespace_for(const std::vector<MapperAcceptanceClass>& requirements,
                                                        std::string_view observation_kind, std::string_view relation) {
  for (const MapperAcceptanceClass& r : requirements) {
    if (r.observation_class != observation_kind) continue;
    for (const std::string& prefix : r.predicate_prefixes) {
      if (relation.starts_with(prefix)) return r.relay_namespace;
    }
  }
  return std::nullopt;
}

struct Extraction {
  const std::string& mapper;
  const std::string& observation_ref;
  const std::string& observation_kind;
  const MapperResourceLimits& limits;
  const std::vector<MapperAcceptanceClass>& relay_requirements;
  const MapperAtomTypeContract& contract;

  RowIdentityModes modes;
  std::set<std::pair<std::string, std::string>, std::less<>> used_source_keys;
  std::map<std::string, std::uint64_t, std::less<>> ordinals;
  std::vector<CanonicalAtom> ordinal_rows;
  std::vector<CanonicalAtom> keyed_rows;

  MapperRuntimeError invalid(std::string detail) const {
    return MapperRuntimeError::invalid_result(mapper, std::move(detail));
  }

  std::expected<CanonicalValue, MapperRuntimeError> field_value(const rhai::Value& script_value) const {
    auto json = dynamic_to_json_value(script_value);
    if (!json) return std::unexpected(std::move(json.error()));
    if (auto ok = enforce_json_value_limits(*json, limits); !ok) return std::unexpected(std::move(ok.error()));
    auto canonical = core::canonical::canonicalize_json_value(*json);
    if (!canonical) return std::unexpected(MapperRuntimeError::from(canonical.error()));
    return std::move(*canonical);
  }

  std::expected<void, MapperRuntimeError> element(const rhai::Value& item) {
    const rhai::Value& value = item.deref();
    if (!value.is_custom_of<RuntimeAtom>()) {
      return std::unexpected(MapperRuntimeError::non_atom_value(std::string(value.type_name())));
    }
    const RuntimeAtom& atom = value.custom_as<RuntimeAtom>();

    const std::string relation(core::text::trim(atom.relation));
    const MapperAtomRelationContract* declared = contract.find(relation);
    if (declared == nullptr)
      return std::unexpected(invalid("mapper emitted undeclared atom relation '" + relation + "'"));
    if (!declared->mapper_populated || declared->runtime_metadata) {
      return std::unexpected(invalid("mapper cannot populate runtime-owned atom relation '" + relation + "'"));
    }

    AtomRowDiscriminator discriminator;
    if (atom.source_key) {
      const std::string& key = *atom.source_key;
      if (core::text::trim(key).empty()) {
        return std::unexpected(invalid("source key for atom relation '" + relation + "' must not be empty"));
      }
      if (auto ok = validate_relation_identity_mode(mapper, modes, relation, true); !ok) return ok;
      if (!used_source_keys.emplace(relation, key).second) {
        return std::unexpected(invalid("duplicate source key '" + key + "' for atom relation '" + relation + "'"));
      }
      // The key exactly as given: the trim only decides emptiness.
      discriminator = AtomRowDiscriminator::of_source_key(key);
    } else {
      if (auto ok = validate_relation_identity_mode(mapper, modes, relation, false); !ok) return ok;
      std::uint64_t& next = ordinals[relation];
      discriminator = AtomRowDiscriminator::of_ordinal(next);
      if (next != std::numeric_limits<std::uint64_t>::max()) ++next;
    }
    const std::string id = atom_id(observation_ref, mapper, relation, discriminator);

    if (atom.fields.contains("atom_id")) {
      return std::unexpected(invalid("mapper cannot populate reserved atom_id field for '" + relation + "'"));
    }
    // The script's keys in byte order: the map is ordered that way.
    for (const auto& [key, unused] : atom.fields) {
      const bool known = std::any_of(declared->fields.begin(), declared->fields.end(),
                                     [&](const MapperAtomFieldContract& f) { return f.name == key; });
      if (!known) {
        return std::unexpected(
            invalid("mapper emitted undeclared field '" + key + "' for atom relation '" + relation + "'"));
      }
    }

    std::vector<CanonicalAtomField> fields;
    fields.reserve(declared->fields.size());
    for (std::size_t i = 0; i < declared->fields.size(); ++i) {
      const MapperAtomFieldContract& field = declared->fields[i];
      auto it = atom.fields.find(field.name);
      if (it == atom.fields.end()) {
        return std::unexpected(
            invalid("mapper omitted required field '" + field.name + "' for atom relation '" + relation + "'"));
      }
      auto canonical = field_value(it->second);
      if (!canonical) return std::unexpected(std::move(canonical.error()));
      if (!satisfies(*canonical, field.scalar_type)) {
        MapperAtomTypeMismatch m;
        m.mapper = mapper;
        m.observation_ref = observation_ref;
        m.observation_kind = observation_kind;
        m.relation = relation;
        m.field = field.name;
        m.row = row_text(discriminator);
        m.expected = std::string(evaluator::word(field.scalar_type));
        m.actual = std::string(value_kind_name(*canonical));
        m.value = canonical_text(*canonical);
        m.relay_note = relay_note(*declared);
        return std::unexpected(MapperRuntimeError::atom_type_mismatch(std::move(m)));
      }
      const auto ordinal = static_cast<std::uint64_t>(i);
      fields.push_back({field.name, ordinal, std::move(*canonical), field_cell_id(id, ordinal, field.name)});
    }

    CanonicalAtom row;
    row.observation_ref = observation_ref;
    row.mapper = mapper;
    row.relation = relation;
    row.atom_id = id;
    row.row_discriminator = std::move(discriminator);
    row.fields = std::move(fields);
    row.relay_namespace = relay_namespace_for(relay_requirements, observation_kind, relation);
    (atom.source_key ? keyed_rows : ordinal_rows).push_back(std::move(row));
    return {};
  }
};

}  // namespace

std::string atom_id(std::string_view observation_ref, std::string_view mapper, std::string_view relation,
                    const AtomRowDiscriminator& discriminator) {
  std::string content = "[";
  core::json::append_quoted(content, observation_ref);
  content += ',';
  core::json::append_quoted(content, mapper);
  content += ',';
  core::json::append_quoted(content, relation);
  content += ',';
  content += discriminator.to_json();
  content += ']';
  return "atom:" + core::digest::domain_digest_hex(kAtomIdDomain, content);
}

std::string field_cell_id(std::string_view atom_id, std::uint64_t ordinal, std::string_view field) {
  std::string content(atom_id);
  content += std::to_string(ordinal);
  content += field;
  return "field:" + core::digest::domain_digest_hex(kAtomFieldDomain, content);
}

std::expected<void, MapperRuntimeError> validate_relation_identity_mode(const std::string& mapper,
                                                                        RowIdentityModes& modes,
                                                                        const std::string& relation,
                                                                        bool source_keyed) {
  const RowIdentityMode mode = source_keyed ? RowIdentityMode::SourceKeyed : RowIdentityMode::Ordinal;
  auto [it, inserted] = modes.emplace(relation, mode);
  if (!inserted && it->second != mode) {
    return std::unexpected(MapperRuntimeError::invalid_result(
        mapper, "atom relation '" + relation + "' mixes source-keyed and ordinal rows in one mapper invocation"));
  }
  return {};
}

std::expected<core::canonical::CanonicalMapperExport, MapperRuntimeError> extract_export(
    const std::string& mapper, const std::string& observation_ref, const std::string& observation_kind,
    rhai::Array elements, const MapperResourceLimits& limits,
    const std::vector<MapperAcceptanceClass>& relay_requirements, const MapperAtomTypeContract& contract) {
  Extraction x{mapper, observation_ref, observation_kind, limits, relay_requirements, contract, {}, {}, {}, {}, {}};
  for (const rhai::Value& item : elements) {
    if (auto ok = x.element(item); !ok) return std::unexpected(std::move(ok.error()));
  }
  std::sort(x.keyed_rows.begin(), x.keyed_rows.end(), [](const CanonicalAtom& a, const CanonicalAtom& b) {
    if (a.relation != b.relation) return a.relation < b.relation;
    return a.row_discriminator.source_key < b.row_discriminator.source_key;
  });
  core::canonical::CanonicalMapperExport out;
  out.observation_ref = observation_ref;
  out.mapper = mapper;
  out.atom_rows = std::move(x.ordinal_rows);
  for (CanonicalAtom& row : x.keyed_rows) out.atom_rows.push_back(std::move(row));
  return out;
}

}  // namespace tesmar::shell::mapper
