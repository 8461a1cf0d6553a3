// The evaluator's input program: relation declarations, rules and invariants with the whole
// vocabulary of rule bodies. It is read from the front end's program JSON (ontology_json.hpp)
// once per loaded app; every compile takes its own deep copy and keeps the clauses as values
// for the life of the runtime.
//
// Plain value records: copies are deep and compare field by field. Tagged alternatives are
// std::variant whose alternatives stand in the order of their tag words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tesmar::shell::evaluator {

enum class OntologyScalarType { Text, Int, Float, Bool, Timestamp };
enum class OntologyRelationOrigin { Atom, Derived };
enum class OntologyRelationTrust { Committed, Provisional };
enum class OntologyRelationFunction { Fact, Action };
enum class OntologyMutation { Assert, Retract };
enum class OntologyComparator { Eq, NotEq, Lt, LtEq, Gt, GtEq };
enum class OntologyAggregateOp { Count, Sum, Min, Max };
enum class OntologyLiteralKind { Text, Integer, Float, Boolean, Timestamp };

// The words of the JSON form.
std::string_view word(OntologyScalarType v);
std::string_view word(OntologyRelationOrigin v);
std::string_view word(OntologyRelationTrust v);
std::string_view word(OntologyRelationFunction v);
std::string_view word(OntologyMutation v);
std::string_view word(OntologyComparator v);
std::string_view word(OntologyAggregateOp v);
std::string_view word(OntologyLiteralKind v);

// A constant. `text` holds text, float (its decimal text as written) and timestamp literals.
struct OntologyLiteral {
  OntologyLiteralKind kind = OntologyLiteralKind::Text;
  std::string text;
  std::int64_t integer = 0;
  bool boolean = false;

  static OntologyLiteral of_text(std::string v) { return {OntologyLiteralKind::Text, std::move(v), 0, false}; }
  static OntologyLiteral of_integer(std::int64_t v) { return {OntologyLiteralKind::Integer, {}, v, false}; }
  static OntologyLiteral of_float(std::string v) { return {OntologyLiteralKind::Float, std::move(v), 0, false}; }
  static OntologyLiteral of_boolean(bool v) { return {OntologyLiteralKind::Boolean, {}, 0, v}; }
  static OntologyLiteral of_timestamp(std::string v) {
    return {OntologyLiteralKind::Timestamp, std::move(v), 0, false};
  }
  friend bool operator==(const OntologyLiteral&, const OntologyLiteral&) = default;
};

enum class OntologyTermKind { Wildcard, Variable, Literal };

struct OntologyTerm {
  OntologyTermKind kind = OntologyTermKind::Wildcard;
  std::string name;       // variable
  OntologyLiteral value;  // literal

  static OntologyTerm wildcard() { return {}; }
  static OntologyTerm variable(std::string name) { return {OntologyTermKind::Variable, std::move(name), {}}; }
  static OntologyTerm literal(OntologyLiteral value) { return {OntologyTermKind::Literal, {}, std::move(value)}; }
  bool is_variable() const { return kind == OntologyTermKind::Variable; }
  friend bool operator==(const OntologyTerm&, const OntologyTerm&) = default;
};

struct OntologyRelationAtom {
  std::string name;
  std::vector<OntologyTerm> terms;
  friend bool operator==(const OntologyRelationAtom&, const OntologyRelationAtom&) = default;
};

struct OntologyAtomBuiltin {
  OntologyTerm observation;
  std::string predicate;
  OntologyTerm value;
  friend bool operator==(const OntologyAtomBuiltin&, const OntologyAtomBuiltin&) = default;
};

struct OntologyAggregateSource {
  std::string relation;
  std::vector<OntologyTerm> terms;
  std::optional<std::string> value_variable;
  friend bool operator==(const OntologyAggregateSource&, const OntologyAggregateSource&) = default;
};

struct OntologyAggregateExpr {
  OntologyAggregateOp op = OntologyAggregateOp::Count;
  OntologyAggregateSource source;
  friend bool operator==(const OntologyAggregateExpr&, const OntologyAggregateExpr&) = default;
};

struct OntologyHelperCall {
  std::string name;
  std::vector<OntologyTerm> arguments;
  friend bool operator==(const OntologyHelperCall&, const OntologyHelperCall&) = default;
};

using OntologyComparisonOperand = std::variant<OntologyTerm, OntologyHelperCall>;
using OntologyExpression = std::variant<OntologyTerm, OntologyHelperCall, OntologyAggregateExpr>;

struct OntologyNegatedRelation {
  OntologyRelationAtom atom;
  friend bool operator==(const OntologyNegatedRelation&, const OntologyNegatedRelation&) = default;
};

struct OntologyNegatedAtomBuiltin {
  OntologyAtomBuiltin atom;
  friend bool operator==(const OntologyNegatedAtomBuiltin&, const OntologyNegatedAtomBuiltin&) = default;
};

struct OntologyAssignment {
  std::string variable;
  OntologyExpression expression;
  friend bool operator==(const OntologyAssignment&, const OntologyAssignment&) = default;
};

struct OntologyAggregateComparison {
  OntologyAggregateExpr left;
  OntologyComparator comparator = OntologyComparator::Eq;
  OntologyComparisonOperand right;
  friend bool operator==(const OntologyAggregateComparison&, const OntologyAggregateComparison&) = default;
};

struct OntologyComparison {
  OntologyComparisonOperand left;
  OntologyComparator comparator = OntologyComparator::Eq;
  OntologyComparisonOperand right;
  friend bool operator==(const OntologyComparison&, const OntologyComparison&) = default;
};

// Alternatives in the order of the clause kinds: relation, atom_builtin, negated_relation,
// negated_atom_builtin, assignment, aggregate_comparison, comparison.
using OntologyClause =
    std::variant<OntologyRelationAtom, OntologyAtomBuiltin, OntologyNegatedRelation, OntologyNegatedAtomBuiltin,
                 OntologyAssignment, OntologyAggregateComparison, OntologyComparison>;

struct OntologyFieldDecl {
  std::string name;
  OntologyScalarType ty = OntologyScalarType::Text;
  friend bool operator==(const OntologyFieldDecl&, const OntologyFieldDecl&) = default;
};

struct OntologyRelationDecl {
  std::string name;
  OntologyRelationOrigin origin = OntologyRelationOrigin::Derived;
  OntologyRelationTrust trust = OntologyRelationTrust::Committed;
  OntologyRelationFunction function = OntologyRelationFunction::Fact;
  bool mapper_populated = false;
  bool runtime_metadata = false;
  std::vector<OntologyFieldDecl> fields;
  friend bool operator==(const OntologyRelationDecl&, const OntologyRelationDecl&) = default;
};

struct OntologyRule {
  std::optional<OntologyMutation> mutation;
  OntologyRelationAtom head;
  std::vector<OntologyClause> body;
  friend bool operator==(const OntologyRule&, const OntologyRule&) = default;
};

struct OntologyInvariant {
  std::string name;
  std::vector<std::string> parameters;
  std::vector<OntologyClause> body;
  friend bool operator==(const OntologyInvariant&, const OntologyInvariant&) = default;
};

struct OntologyProgram {
  std::vector<OntologyRelationDecl> relations;
  std::vector<OntologyRule> rules;
  std::vector<OntologyInvariant> invariants;
  friend bool operator==(const OntologyProgram&, const OntologyProgram&) = default;
};

}  // namespace tesmar::shell::evaluator
