#include "shell/mapper/mapper_contract.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>

#include "core/json/writer.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::shell::mapper {

namespace {

using rhai::Value;
using Error = std::string;

// How the reader names a value it did not expect.
std::string describe(const Value& v) {
  switch (v.type()) {
    case rhai::Type::Unit:
      return "unit value";
    case rhai::Type::Bool:
      return std::string("boolean `") + (v.as_bool() ? "true" : "false") + "`";
    case rhai::Type::Int:
      return "integer `" + std::to_string(v.as_int()) + "`";
    case rhai::Type::Float:
      return "floating point `" + rhai::to_display(v) + "`";
    case rhai::Type::Char:
      return "character `" + rhai::to_display(v) + "`";
    case rhai::Type::String:
      return "string " + core::json::quote(v.str());
    case rhai::Type::Array:
      return "sequence";
    case rhai::Type::Map:
      return "map";
    default:
      return std::string(v.type_name());
  }
}

Error invalid_type(const Value& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

Error unknown_field(std::string_view key, std::initializer_list<std::string_view> fields) {
  std::string out = "unknown field `" + std::string(key) + "`, expected ";
  if (fields.size() == 1) return out + "`" + std::string(*fields.begin()) + "`";
  out += "one of ";
  bool first = true;
  for (std::string_view f : fields) {
    if (!first) out += ", ";
    first = false;
    out += "`" + std::string(f) + "`";
  }
  return out;
}

Error missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::expected<std::string, Error> read_string(const Value& value) {
  const Value& v = value.deref();
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.str();
}

std::expected<MapperAcceptanceClass, Error> read_acceptance_class(const Value& value) {
  const Value& v = value.deref();
  if (!v.is_map()) return std::unexpected(invalid_type(v, "struct MapperAcceptanceClass"));
  std::optional<std::string> observation_class;
  std::optional<std::vector<std::string>> prefixes;
  std::optional<MapperRelayNamespace> ns;
  for (const auto& [key, item] : v.map()) {
    if (key == "observation_class") {
      auto s = read_string(item);
      if (!s) return std::unexpected(s.error());
      observation_class = std::move(*s);
    } else if (key == "predicate_prefixes") {
      const Value& list = item.deref();
      if (!list.is_array()) return std::unexpected(invalid_type(list, "a sequence"));
      std::vector<std::string> out;
      for (const Value& p : list.arr()) {
        auto s = read_string(p);
        if (!s) return std::unexpected(s.error());
        out.push_back(std::move(*s));
      }
      prefixes = std::move(out);
    } else if (key == "relay_namespace") {
      auto n = relay_namespace_from_script(item);
      if (!n) return std::unexpected(n.error());
      ns = *n;
    } else {
      return std::unexpected(unknown_field(key, {"observation_class", "predicate_prefixes", "relay_namespace"}));
    }
  }
  if (!observation_class) return std::unexpected(missing_field("observation_class"));
  if (!prefixes) return std::unexpected(missing_field("predicate_prefixes"));
  if (!ns) return std::unexpected(missing_field("relay_namespace"));
  return MapperAcceptanceClass{std::move(*observation_class), std::move(*prefixes), *ns};
}

std::optional<MapperRelayNamespace> namespace_word(std::string_view word) {
  if (word == "candidate") return MapperRelayNamespace::Candidate;
  if (word == "proposal") return MapperRelayNamespace::Proposal;
  return std::nullopt;
}

Error unknown_namespace(std::string_view word) {
  return "unknown variant `" + std::string(word) + "`, expected `candidate` or `proposal`";
}

}  // namespace

std::expected<MapperRelayNamespace, std::string> relay_namespace_from_script(const Value& value) {
  const Value& v = value.deref();
  if (v.is_string()) {
    if (auto ns = namespace_word(v.str())) return *ns;
    return std::unexpected(unknown_namespace(v.str()));
  }
  if (v.is_map() && v.map().size() == 1) {
    const auto& [word, inner] = *v.map().begin();
    auto ns = namespace_word(word);
    if (!ns) return std::unexpected(unknown_namespace(word));
    if (!inner.deref().is_unit()) return std::unexpected(invalid_type(inner.deref(), "unit"));
    return *ns;
  }
  return std::unexpected(invalid_type(v, "enum MapperRelayNamespace"));
}

std::expected<MapperContract, std::string> read_mapper_contract(const Value& value) {
  const Value& v = value.deref();
  if (!v.is_map()) return std::unexpected(invalid_type(v, "struct MapperContract"));
  MapperContract contract;
  for (const auto& [key, item] : v.map()) {
    if (key != "requires_relay") return std::unexpected(unknown_field(key, {"requires_relay"}));
    const Value& list = item.deref();
    if (!list.is_array()) return std::unexpected(invalid_type(list, "a sequence"));
    for (const Value& entry : list.arr()) {
      auto c = read_acceptance_class(entry);
      if (!c) return std::unexpected(c.error());
      contract.requires_relay.push_back(std::move(*c));
    }
  }
  return contract;
}

std::expected<std::vector<MapperAcceptanceClass>, MapperRuntimeError> normalize_mapper_contract(
    const std::string& mapper, std::vector<MapperAcceptanceClass> requirements) {
  for (MapperAcceptanceClass& r : requirements) {
    const std::string_view cls = core::text::trim(r.observation_class);
    if (cls.empty()) {
      return std::unexpected(MapperRuntimeError::invalid_contract(
          mapper, "requires_relay entries must declare a non-empty observation_class"));
    }
    r.observation_class = std::string(cls);
    if (r.predicate_prefixes.empty()) {
      return std::unexpected(MapperRuntimeError::invalid_contract(
          mapper, "requires_relay for '" + r.observation_class + "' must declare at least one predicate_prefix"));
    }
    for (std::string& prefix : r.predicate_prefixes) {
      const std::string_view trimmed = core::text::trim(prefix);
      if (trimmed.empty()) {
        return std::unexpected(MapperRuntimeError::invalid_contract(
            mapper, "requires_relay for '" + r.observation_class + "' cannot contain empty predicate_prefixes"));
      }
      prefix = std::string(trimmed);
    }
    std::sort(r.predicate_prefixes.begin(), r.predicate_prefixes.end());
    r.predicate_prefixes.erase(std::unique(r.predicate_prefixes.begin(), r.predicate_prefixes.end()),
                               r.predicate_prefixes.end());
  }
  std::sort(requirements.begin(), requirements.end());
  requirements.erase(std::unique(requirements.begin(), requirements.end()), requirements.end());
  return requirements;
}

}  // namespace tesmar::shell::mapper
