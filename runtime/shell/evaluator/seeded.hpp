// Shape-aware seeded evaluation: star-query and guarded rules join their positive clauses
// through index lookups on a bound cell (the seed) instead of full scans. Indexes are built on
// first use and shared by every row, clause and key value of one rule evaluation.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/evaluator/body.hpp"

namespace tesmar::shell::evaluator {

struct ShapeAwareLookupCache {
  TextMap<std::map<std::size_t, RelationPositionIndex>> relation_position_indexes;
  TextMap<LookupIndex> atom_observation_indexes;
  TextMap<LookupIndex> atom_value_indexes;
};

using LookupSeed = std::pair<std::size_t, CanonicalValue>;

Eval<std::vector<EvalRow>> evaluate_seeded_rows(const BodyContext& context, const std::vector<OntologyClause>& body,
                                                const CompiledRulePlan& plan);
Eval<std::vector<EvalRow>> evaluate_body_rows_shape_aware_with_seeds(
    const BodyContext& context, const std::vector<OntologyClause>& body, const std::vector<std::uint32_t>& order,
    std::vector<EvalRow> rows, const std::optional<std::string>& preferred, ShapeAwareLookupCache& cache);
Eval<std::optional<LookupSeed>> relation_lookup_seed(const Bindings& bindings, const std::vector<OntologyTerm>& terms,
                                                     const std::optional<std::string>& preferred);
std::optional<LookupSeed> variable_lookup_seed(const Bindings& bindings, const std::vector<OntologyTerm>& terms,
                                               const std::optional<std::string>& name);

}  // namespace tesmar::shell::evaluator
