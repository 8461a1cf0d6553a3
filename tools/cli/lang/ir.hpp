// The typed rule program: what loading an app's `.dh` sources produces and what everything
// that reasons about rules reads (the evaluator lowering, digests, analyses, the Studio).
//
// Plain value records with deep copy. Every record parsed from source carries the span of its
// text; spans never appear in the JSON form (ir_json.hpp) and are empty after reading.
// Tagged unions are std::variant whose alternatives stand in the order of their tag words.
//
// Reading order of the module: this header, lexer.hpp and parser.hpp (one source to a program),
// validator.hpp (an app's sources checked together), ir_json.hpp (the JSON form).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/lang/diagnostics.hpp"

namespace tesmar::cli::lang::ir {

using diagnostics::SourceSpan;

enum class ScalarType { Text, Int, Float, Bool, Timestamp };
enum class RelationOrigin { Atom, Derived };
enum class RelationTrust { Committed, Provisional };
enum class RelationFunction { Fact, Action };
enum class Mutation { Assert, Retract };
enum class Comparator { Eq, NotEq, Lt, LtEq, Gt, GtEq };
enum class AggregateOp { Count, Sum, Min, Max };
enum class LiteralKind { Text, Integer, Float, Boolean, Timestamp };

// The lower-case words of the JSON form and of messages.
std::string_view word(ScalarType v);
std::string_view word(RelationOrigin v);
std::string_view word(RelationTrust v);
std::string_view word(RelationFunction v);
std::string_view word(Mutation v);
std::string_view word(Comparator v);
std::string_view word(AggregateOp v);
std::string_view word(LiteralKind v);

// A constant. `text` holds the value of text, float (as written) and timestamp literals.
struct Literal {
  LiteralKind kind = LiteralKind::Text;
  std::string text;
  std::int64_t integer = 0;
  bool boolean = false;

  static Literal of_text(std::string v) { return {LiteralKind::Text, std::move(v), 0, false}; }
  static Literal of_integer(std::int64_t v) { return {LiteralKind::Integer, {}, v, false}; }
  static Literal of_float(std::string v) { return {LiteralKind::Float, std::move(v), 0, false}; }
  static Literal of_boolean(bool v) { return {LiteralKind::Boolean, {}, 0, v}; }
  static Literal of_timestamp(std::string v) { return {LiteralKind::Timestamp, std::move(v), 0, false}; }

  friend bool operator==(const Literal&, const Literal&) = default;
};

// The scalar type that a literal of this kind stands for.
ScalarType literal_type(LiteralKind kind);

enum class TermKind { Wildcard, Variable, Literal };

struct Term {
  TermKind kind = TermKind::Wildcard;
  std::string name;  // variable
  Literal value;     // literal
  SourceSpan span;

  static Term wildcard(SourceSpan span = {}) { return {TermKind::Wildcard, {}, {}, std::move(span)}; }
  static Term variable(std::string name, SourceSpan span = {}) {
    return {TermKind::Variable, std::move(name), {}, std::move(span)};
  }
  static Term literal(Literal value, SourceSpan span = {}) {
    return {TermKind::Literal, {}, std::move(value), std::move(span)};
  }

  friend bool operator==(const Term&, const Term&) = default;
};

struct RelationAtom {
  std::string name;
  std::vector<Term> terms;
  SourceSpan span;
  friend bool operator==(const RelationAtom&, const RelationAtom&) = default;
};

// One field of one mapper atom; only programs read from JSON hold it.
struct AtomBuiltin {
  Term observation;
  std::string predicate;
  Term value;
  SourceSpan span;
  friend bool operator==(const AtomBuiltin&, const AtomBuiltin&) = default;
};

struct AggregateSource {
  std::string relation;
  std::vector<Term> terms;
  std::optional<std::string> value_variable;
  SourceSpan span;
  friend bool operator==(const AggregateSource&, const AggregateSource&) = default;
};

struct AggregateExpr {
  AggregateOp op = AggregateOp::Count;
  AggregateSource source;
  SourceSpan span;
  friend bool operator==(const AggregateExpr&, const AggregateExpr&) = default;
};

struct HelperCall {
  std::string name;  // "helper" and at least one more segment, joined with "."
  std::vector<Term> arguments;
  SourceSpan span;
  friend bool operator==(const HelperCall&, const HelperCall&) = default;
};

using ComparisonOperand = std::variant<Term, HelperCall>;
using Expression = std::variant<Term, HelperCall, AggregateExpr>;

struct NegatedRelation {
  RelationAtom atom;
  SourceSpan span;
  friend bool operator==(const NegatedRelation&, const NegatedRelation&) = default;
};

struct NegatedAtomBuiltin {
  AtomBuiltin atom;
  SourceSpan span;
  friend bool operator==(const NegatedAtomBuiltin&, const NegatedAtomBuiltin&) = default;
};

struct Assignment {
  std::string variable;
  Expression expression;
  SourceSpan span;
  friend bool operator==(const Assignment&, const Assignment&) = default;
};

struct AggregateComparison {
  AggregateExpr left;
  Comparator comparator = Comparator::Eq;
  ComparisonOperand right;
  SourceSpan span;
  friend bool operator==(const AggregateComparison&, const AggregateComparison&) = default;
};

struct Comparison {
  ComparisonOperand left;
  Comparator comparator = Comparator::Eq;
  ComparisonOperand right;
  SourceSpan span;
  friend bool operator==(const Comparison&, const Comparison&) = default;
};

// Alternatives in the order of the clause kinds: relation, atom_builtin, negated_relation,
// negated_atom_builtin, assignment, aggregate_comparison, comparison.
using Clause = std::variant<RelationAtom, AtomBuiltin, NegatedRelation, NegatedAtomBuiltin, Assignment,
                            AggregateComparison, Comparison>;

const SourceSpan& clause_span(const Clause& clause);
const SourceSpan& operand_span(const ComparisonOperand& operand);

struct FieldDecl {
  std::string name;
  ScalarType ty = ScalarType::Text;
  SourceSpan span;
  friend bool operator==(const FieldDecl&, const FieldDecl&) = default;
};

struct RelationDecl {
  std::string name;
  RelationOrigin origin = RelationOrigin::Derived;
  RelationTrust trust = RelationTrust::Committed;
  RelationFunction function = RelationFunction::Fact;
  bool mapper_populated = false;
  bool runtime_metadata = false;
  std::vector<FieldDecl> fields;
  SourceSpan span;
  friend bool operator==(const RelationDecl&, const RelationDecl&) = default;
};

// Sets origin, trust, function and the two flags from the declaration form and the name's
// family prefix. Only the parser calls it; a program read from JSON keeps its flags as written.
void classify(RelationDecl& decl, bool declared_as_atom);

struct Rule {
  std::optional<Mutation> mutation;
  RelationAtom head;
  std::vector<Clause> body;
  SourceSpan span;
  friend bool operator==(const Rule&, const Rule&) = default;
};

struct Invariant {
  std::string name;
  std::vector<std::string> parameters;
  std::vector<Clause> body;
  SourceSpan span;
  friend bool operator==(const Invariant&, const Invariant&) = default;
};

struct Program {
  std::vector<RelationDecl> relations;
  std::vector<Rule> rules;
  std::vector<Invariant> invariants;
  friend bool operator==(const Program&, const Program&) = default;
};

}  // namespace tesmar::cli::lang::ir
