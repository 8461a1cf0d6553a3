// The parsed form of a shadow rule-language program: relation declarations, rules and
// invariants with the clauses, terms, aggregates and helper calls of their bodies.
//
// Built by the shadow parser, read by the shadow evaluator. Every node keeps its source
// span; the compact JSON writers below leave spans out and are the one canonical text
// from which rule identifiers and clause sort keys are derived.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>
#include "shadow/diagnostics/diagnostics.hpp"

namespace tesmar::shadow::syntax {

using diagnostics::SourceSpan;

enum class ScalarType { Text, Int, Float, Bool, Timestamp };
enum class RelationOrigin { Atom, Derived };
enum class RelationTrust { Committed, Provisional };
enum class RelationFunction { Fact, Action };
enum class Mutation { Assert, Retract };
enum class AggregateOp { Count, Sum, Min, Max };
enum class Comparator { Eq, NotEq, Lt, LtEq, Gt, GtEq };

struct FieldDecl {
  std::string name;
  ScalarType ty = ScalarType::Text;
  SourceSpan span;
};

struct RelationDecl {
  std::string name;
  std::vector<FieldDecl> fields;
  SourceSpan span;
  RelationOrigin origin = RelationOrigin::Derived;
  RelationTrust trust = RelationTrust::Committed;
  RelationFunction function = RelationFunction::Fact;
  bool mapper_populated = false;
  bool runtime_metadata = false;
};

// Fills origin, trust, function and the two flags from the keyword and the name prefix.
void classify_relation(RelationDecl& decl, bool atom_keyword);

namespace literal {
struct Text {
  std::string value;
};
struct Integer {
  std::int64_t value = 0;
};
struct Float {
  std::string text;
};  // the numeral exactly as written
struct Boolean {
  bool value = false;
};
struct Timestamp {
  std::string text;
};
}  // namespace literal
using Literal = std::variant<literal::Text, literal::Integer, literal::Float, literal::Boolean, literal::Timestamp>;

namespace term {
struct Wildcard {
  SourceSpan span;
};
struct Variable {
  std::string name;
  SourceSpan span;
};
struct Literal {
  syntax::Literal value;
  SourceSpan span;
};
}  // namespace term
using Term = std::variant<term::Wildcard, term::Variable, term::Literal>;

const SourceSpan& span_of(const Term& t);

struct RelationAtom {
  std::string name;
  std::vector<Term> terms;
  SourceSpan span;
};

struct HelperCall {
  std::string name;  // the whole dotted name, leading "helper" included
  std::vector<Term> arguments;
  SourceSpan span;
};

struct AtomBuiltin {
  Term observation;
  std::string predicate;
  Term value;
  SourceSpan span;
};

struct AggregateSource {
  std::string relation;
  std::vector<Term> terms;
  std::optional<std::string> value_variable;
  SourceSpan span;
};

struct AggregateExpr {
  AggregateOp op = AggregateOp::Count;
  AggregateSource source;
  SourceSpan span;
};

using Expression = std::variant<Term, HelperCall, AggregateExpr>;
using ComparisonOperand = std::variant<Term, HelperCall>;

const SourceSpan& span_of(const ComparisonOperand& o);
const SourceSpan& span_of(const Expression& e);

namespace clause {
struct Relation {
  RelationAtom atom;
};
struct AtomBuiltin {
  syntax::AtomBuiltin atom;
};
struct NegatedRelation {
  RelationAtom atom;
  SourceSpan span;
};
struct NegatedAtomBuiltin {
  syntax::AtomBuiltin atom;
  SourceSpan span;
};
struct Assignment {
  std::string variable;
  Expression expression;
  SourceSpan span;
};
struct AggregateComparison {
  AggregateExpr left;
  Comparator comparator = Comparator::Eq;
  ComparisonOperand right;
  SourceSpan span;
};
struct Comparison {
  ComparisonOperand left;
  Comparator comparator = Comparator::Eq;
  ComparisonOperand right;
  SourceSpan span;
};
}  // namespace clause
using Clause = std::variant<clause::Relation, clause::AtomBuiltin, clause::NegatedRelation, clause::NegatedAtomBuiltin,
                            clause::Assignment, clause::AggregateComparison, clause::Comparison>;

struct Rule {
  RelationAtom head;
  std::vector<Clause> body;
  SourceSpan span;
  std::optional<Mutation> mutation;
};

struct Invariant {
  std::string name;
  std::vector<std::string> parameters;
  std::vector<Clause> body;
  SourceSpan span;
};

struct Program {
  std::vector<RelationDecl> relations;
  std::vector<Rule> rules;
  std::vector<Invariant> invariants;

  // Moves the other program's relations, rules and invariants onto the ends of these
  // lists; nothing is checked, so duplicates stay.
  void append(Program other);
};

// Compact JSON writers (no spans). They append to `out`.
void append_json_string(std::string& out, std::string_view s);
void write_json(std::string& out, const Literal& l);
void write_json(std::string& out, const Term& t);
void write_json(std::string& out, const RelationAtom& a);
void write_json(std::string& out, const HelperCall& h);
void write_json(std::string& out, const AtomBuiltin& a);
void write_json(std::string& out, const AggregateSource& s);
void write_json(std::string& out, const AggregateExpr& e);
void write_json(std::string& out, const Clause& c);
std::string_view op_name(AggregateOp op);
std::string_view comparator_name(Comparator c);
std::string_view mutation_name(Mutation m);

template <typename T>
std::string to_json(const T& v) {
  std::string out;
  write_json(out, v);
  return out;
}

}  // namespace tesmar::shadow::syntax
