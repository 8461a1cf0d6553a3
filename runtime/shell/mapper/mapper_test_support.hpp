// Test helpers for mapper compilation, invocation and atom extraction: small rule programs,
// observations, and one-line descriptions of invocation outcomes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/canonical/canonical_value.hpp"
#include "core/canonical/observation.hpp"
#include "shell/evaluator/ontology.hpp"
#include "shell/mapper/mapper_runtime.hpp"

namespace tesmar::shell::mapper::testing {

using evaluator::OntologyFieldDecl;
using evaluator::OntologyRelationDecl;
using evaluator::OntologyScalarType;

// An atom relation that mappers populate: atom_id first, then the given fields.
inline OntologyRelationDecl atom_decl(std::string name, std::vector<OntologyFieldDecl> fields) {
  OntologyRelationDecl decl;
  decl.name = std::move(name);
  decl.origin = evaluator::OntologyRelationOrigin::Atom;
  decl.mapper_populated = true;
  decl.fields.push_back({"atom_id", OntologyScalarType::Text});
  for (auto& f : fields) decl.fields.push_back(std::move(f));
  return decl;
}

inline core::canonical::Observation observation(std::string kind, std::string payload, std::string ref = "obs-1") {
  return {std::move(kind), std::move(payload), std::move(ref), "2024-05-01T10:00:00.000Z", "fixture"};
}

// "relation#ordinal" or "relation[key]", "@namespace" when relayed, then "name=value" per field;
// rows joined by "; ". An error is "!" and its text.
inline std::string describe(const std::expected<MapperInvocationResult, MapperRuntimeError>& r) {
  if (!r) return "!" + message(r.error());
  std::string out;
  for (const auto& row : r->mapper_export.atom_rows) {
    if (!out.empty()) out += "; ";
    out += row.relation;
    if (row.row_discriminator.kind == core::canonical::AtomRowDiscriminator::Kind::Ordinal) {
      out += "#" + std::to_string(row.row_discriminator.ordinal);
    } else {
      out += "[" + row.row_discriminator.source_key + "]";
    }
    if (row.relay_namespace) out += "@" + std::string(core::canonical::relay_namespace_name(*row.relay_namespace));
    for (const auto& f : row.fields) out += " " + f.name + "=" + canonical_text(f.value);
  }
  return out;
}

}  // namespace tesmar::shell::mapper::testing
