#include "shell/evaluator/supports.hpp"

#include <algorithm>
#include <cmath>

#include "core/json/writer.hpp"
#include "core/time/timestamp.hpp"

namespace tesmar::shell::evaluator {
namespace {

using VK = CanonicalValue::Kind;

std::string_view kind_name(const CanonicalValue& v) {
  switch (v.kind()) {
    case VK::Null:
      return "null";
    case VK::Bool:
      return "bool";
    case VK::Integer:
      return "int";
    case VK::Float:
      return std::isfinite(v.as_float()) ? "float" : "non_finite_float";
    case VK::String:
      return "text";
    case VK::Array:
      return "array";
    case VK::Object:
      return "object";
  }
  return "null";
}

// The value's text in messages; non-finite floats by their own display text.
std::string value_text(const CanonicalValue& v) {
  if (v.kind() == VK::Float && !std::isfinite(v.as_float())) {
    const double d = v.as_float();
    if (std::isnan(d)) return "NaN";
    return d < 0 ? "-inf" : "inf";
  }
  return v.to_json();
}

bool fits(OntologyScalarType type, const CanonicalValue& v) {
  switch (type) {
    case OntologyScalarType::Text:
      return v.kind() == VK::String;
    case OntologyScalarType::Int:
      return v.kind() == VK::Integer;
    case OntologyScalarType::Float:
      return v.kind() == VK::Float && std::isfinite(v.as_float());
    case OntologyScalarType::Bool:
      return v.kind() == VK::Bool;
    case OntologyScalarType::Timestamp:
      return v.kind() == VK::String && core::time::validate_canonical_timestamp(v.as_string()).has_value();
  }
  return false;
}

EvaluatorReplayError invalid_atom_row(std::string_view relation, std::string_view reason) {
  return EvaluatorReplayError::make(EvaluatorReplayError::Kind::InvalidAtomRow,
                                    {std::string(relation), std::string(reason)});
}

void insert_base_atom_tuple(RelationSupports& supports, AtomRowOccurrences& occurrences,
                            const CheckpointAtomBatch& batch, const CanonicalAtom& atom, const Tuple& tuple) {
  const std::string key = tuple_key(tuple);
  supports[atom.relation][key] = TupleSupport{tuple, {}};
  AtomRowOccurrence occurrence{atom.relation,
                               atom.atom_id,
                               atom.observation_ref,
                               atom.mapper,
                               batch.mapper_output_digest,
                               batch.batch_id,
                               tuple,
                               {}};
  for (const auto& field : atom.fields) occurrence.field_cell_ids.push_back(field.field_cell_id);
  occurrences[{atom.relation, key}] = std::move(occurrence);
}

void merge_justifications(TupleSupport& into, const TupleSupport& from) {
  for (const auto& [id, justification] : from.justifications) into.justifications[id] = justification;
}

}  // namespace

Eval<void> validate_relation_tuple(std::string_view context, std::string_view relation,
                                   const std::vector<OntologyFieldDecl>& fields, const Tuple& tuple) {
  const std::size_t n = std::min(fields.size(), tuple.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (fits(fields[i].ty, tuple[i])) continue;
    return std::unexpected(EvaluatorReplayError::make(
        EvaluatorReplayError::Kind::WrongType,
        {std::string(context), std::string(relation), fields[i].name, std::to_string(i),
         std::string(word(fields[i].ty)), std::string(kind_name(tuple[i])), value_text(tuple[i])}));
  }
  return {};
}

AtomIndex build_atom_index(const std::vector<CheckpointAtomBatch>& batches) {
  AtomIndex index;
  for (const auto& batch : batches) {
    for (const auto& atom : batch.atoms) {
      for (const auto& field : atom.fields) {
        index[atom.relation + "." + field.name].push_back({atom.observation_ref, batch.batch_id, field.value});
      }
    }
  }
  return index;
}

Eval<BaseSupports> build_atom_relation_supports(const std::vector<CheckpointAtomBatch>& batches,
                                                const RelationDecls& relations, const FieldDecls& fields) {
  static const std::vector<OntologyFieldDecl> kNoFields;
  auto fields_of = [&](const std::string& name) -> const std::vector<OntologyFieldDecl>& {
    auto it = fields.find(name);
    return it == fields.end() ? kNoFields : it->second;
  };
  BaseSupports base;
  for (const auto& [name, decl] : relations) {
    if (decl.origin == OntologyRelationOrigin::Atom) base.supports[name];
  }
  auto observed = relations.find("atom.observed_at");
  const bool observed_at = observed != relations.end() && observed->second.origin == OntologyRelationOrigin::Atom &&
                           observed->second.runtime_metadata;
  for (const auto& batch : batches) {
    for (const auto& atom : batch.atoms) {
      auto decl = relations.find(atom.relation);
      if (decl == relations.end()) {
        return std::unexpected(invalid_atom_row(atom.relation, "atom row relation is not declared in the ontology"));
      }
      if (decl->second.origin != OntologyRelationOrigin::Atom || decl->second.runtime_metadata) {
        return std::unexpected(
            invalid_atom_row(atom.relation, "mapper output must target mapper-populated atom relations only"));
      }
      std::vector<const core::canonical::CanonicalAtomField*> ordered;
      for (const auto& field : atom.fields) ordered.push_back(&field);
      std::stable_sort(ordered.begin(), ordered.end(),
                       [](const auto* a, const auto* b) { return a->ordinal < b->ordinal; });
      Tuple tuple;
      tuple.reserve(ordered.size() + 1);
      tuple.emplace_back(atom.atom_id);
      for (const auto* field : ordered) tuple.push_back(field->value);
      if (auto ok = validate_relation_tuple(kAtomBatchContext, atom.relation, fields_of(atom.relation), tuple); !ok) {
        return std::unexpected(ok.error());
      }
      insert_base_atom_tuple(base.supports, base.occurrences, batch, atom, tuple);
      if (!observed_at || atom.relation.starts_with("atom.")) continue;
      Tuple row{CanonicalValue(atom.atom_id), CanonicalValue(batch.observed_at)};
      if (auto ok = validate_relation_tuple(kAtomBatchContext, "atom.observed_at", fields_of("atom.observed_at"), row);
          !ok) {
        return std::unexpected(ok.error());
      }
      CanonicalAtom row_atom;
      row_atom.observation_ref = atom.observation_ref;
      row_atom.mapper = atom.mapper;
      row_atom.atom_id = atom.atom_id;
      row_atom.row_discriminator = atom.row_discriminator;
      row_atom.relay_namespace = atom.relay_namespace;
      row_atom.relation = "atom.observed_at";
      row_atom.fields.push_back({"observed_at", 0, CanonicalValue(batch.observed_at), atom.atom_id + ":observed_at"});
      insert_base_atom_tuple(base.supports, base.occurrences, batch, row_atom, row);
    }
  }
  return base;
}

LookupIndex build_atom_value_index(const std::vector<AtomOccurrence>& occurrences) {
  LookupIndex index;
  for (std::size_t p = 0; p < occurrences.size(); ++p)
    index[canonical_lookup_key_lossy(occurrences[p].value)].push_back(p);
  return index;
}

LookupIndex build_atom_observation_index(const std::vector<AtomOccurrence>& occurrences) {
  LookupIndex index;
  for (std::size_t p = 0; p < occurrences.size(); ++p) {
    index[canonical_lookup_key_lossy(CanonicalValue(occurrences[p].observation_ref))].push_back(p);
  }
  return index;
}

RelationPositionIndex build_relation_position_index(const RelationTuples& tuples, std::size_t position) {
  RelationPositionIndex index;
  for (const auto& [key, tuple] : tuples) {
    if (position >= tuple.size()) continue;
    index[canonical_lookup_key_lossy(tuple[position])].push_back(key);
  }
  return index;
}

void apply_relation_supports(RelationSupports& target, const RelationSupports& source) {
  for (const auto& [name, entry] : source) target[name] = entry;
}

RelationValues supports_to_relation_values(const RelationSupports& supports) {
  RelationValues values;
  for (const auto& [name, entry] : supports) {
    auto& tuples = values[name];
    for (const auto& [key, support] : entry) tuples.emplace_hint(tuples.end(), key, support.tuple);
  }
  return values;
}

RelationValues relation_values_for_stratum(const RelationSupports& visible, const RelationSupports& stratum,
                                           const std::vector<std::string>& relations) {
  RelationValues values = supports_to_relation_values(visible);
  for (const auto& name : relations) {
    RelationTuples tuples;
    if (auto it = stratum.find(name); it != stratum.end()) {
      for (const auto& [key, support] : it->second) tuples.emplace_hint(tuples.end(), key, support.tuple);
    }
    values[name] = std::move(tuples);
  }
  return values;
}

RelationSupports merge_visible_supports(const RelationSupports& derived, const RelationSupports& asserted,
                                        const RelationSupports& retracted, const std::vector<std::string>& relations) {
  static const RelationSupport kEmpty;
  auto entry = [](const RelationSupports& supports, const std::string& name) -> const RelationSupport& {
    auto it = supports.find(name);
    return it == supports.end() ? kEmpty : it->second;
  };
  RelationSupports out;
  for (const auto& name : relations) {
    const RelationSupport& retract = entry(retracted, name);
    RelationSupport result;
    for (const RelationSupport* source : {&entry(derived, name), &entry(asserted, name)}) {
      for (const auto& [key, support] : *source) {
        if (retract.contains(key)) continue;
        auto it = result.find(key);
        if (it != result.end()) {
          merge_justifications(it->second, support);
        } else {
          result.emplace(key, support);
        }
      }
    }
    out[name] = std::move(result);
  }
  return out;
}

RelationSupports merge_provenance_supports(const RelationSupports& visible, const RelationSupports& assertions,
                                           const RelationSupports& retractions) {
  RelationSupports out;
  for (const RelationSupports* source : {&visible, &assertions, &retractions}) {
    for (const auto& [name, entry] : *source) {
      auto& target = out[name];
      for (const auto& [key, support] : entry) {
        auto it = target.find(key);
        if (it != target.end()) {
          merge_justifications(it->second, support);
        } else {
          target.emplace(key, support);
        }
      }
    }
  }
  return out;
}

}  // namespace tesmar::shell::evaluator
