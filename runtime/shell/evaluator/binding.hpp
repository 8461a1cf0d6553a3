// Term binding and value comparison: how a program term meets a cell value. Rows of partial
// body solutions (`EvalRow`) pass from clause to clause; every operation here is pure and
// returns fresh values, so a row used as input is never changed.
#pragma once

#include <compare>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/evaluator/error.hpp"
#include "shell/evaluator/ontology.hpp"
#include "shell/evaluator/witness.hpp"

namespace tesmar::shell::evaluator {

struct EvalRow {
  std::vector<ProvenanceClauseWitness> clause_witnesses;
  Bindings bindings;
};

template <typename T>
using Eval = std::expected<T, EvaluatorReplayError>;

// The error texts that name a fixed word in place of a rule id.
inline constexpr std::string_view kLiteralContext = "literal";
inline constexpr std::string_view kComparisonContext = "comparison";

EvaluatorReplayError cannot_compare(std::string_view context);
EvaluatorReplayError unbound_variable(std::string_view rule_id, std::string_view name);

Eval<CanonicalValue> literal_to_value(const OntologyLiteral& literal);
// No match is std::nullopt; a literal that cannot become a value is no match.
std::optional<Bindings> unify_term(const Bindings& bindings, const OntologyTerm& term, const CanonicalValue& value);
std::optional<Bindings> unify_terms(const Bindings& bindings, const std::vector<OntologyTerm>& terms,
                                    const std::vector<CanonicalValue>& values);
// Binds in place; false when the terms do not match (the bindings may then hold partial work).
bool unify_terms_in_place(Bindings& bindings, const std::vector<OntologyTerm>& terms,
                          const std::vector<CanonicalValue>& values);
std::optional<EvalRow> bind_variable(const EvalRow& row, const std::string& name, CanonicalValue value,
                                     std::optional<ProvenanceClauseWitness> witness);
Eval<CanonicalValue> resolve_term(std::string_view rule_id, const Bindings& bindings, const OntologyTerm& term);
Eval<ProvenancePatternValue> pattern_for_term(std::string_view rule_id, const Bindings& bindings,
                                              const OntologyTerm& term);
Eval<bool> matches_term_pattern(std::string_view rule_id, const Bindings& bindings, const OntologyTerm& term,
                                const CanonicalValue& value);
Eval<bool> compare_values(const CanonicalValue& left, const CanonicalValue& right, OntologyComparator comparator);
Eval<std::strong_ordering> compare_ordering(const CanonicalValue& left, const CanonicalValue& right);

}  // namespace tesmar::shell::evaluator
