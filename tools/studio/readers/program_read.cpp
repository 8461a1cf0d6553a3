#include "studio/readers/program_read.hpp"

#include <array>

namespace tesmar::studio::readers {
namespace {

namespace ev = shell::evaluator;
namespace json = core::json;
using json_read::ArrayRules;
using json_read::boolean;
using json_read::list_of;
using json_read::RecordRead;
using json_read::text;
using json_read::texts;
using json_read::unit_variant;
using json_read::variant_named;
using json_read::VariantName;

// Every reader takes `seq`: whether an over-long array names the record's field count, which
// holds inside tagged choices and everywhere in the buffered envelope.
ArrayRules rules(bool seq) { return ArrayRules{.every_position = true, .count_in_sequence = seq}; }

constexpr std::array<VariantName<ev::OntologyMutation>, 2> kMutations{{
    {"assert", ev::OntologyMutation::Assert},
    {"retract", ev::OntologyMutation::Retract},
}};
constexpr std::array<VariantName<ev::OntologyScalarType>, 5> kScalarTypes{{
    {"text", ev::OntologyScalarType::Text},
    {"int", ev::OntologyScalarType::Int},
    {"float", ev::OntologyScalarType::Float},
    {"bool", ev::OntologyScalarType::Bool},
    {"timestamp", ev::OntologyScalarType::Timestamp},
}};
constexpr std::array<VariantName<ev::OntologyRelationOrigin>, 2> kOrigins{{
    {"atom", ev::OntologyRelationOrigin::Atom},
    {"derived", ev::OntologyRelationOrigin::Derived},
}};
constexpr std::array<VariantName<ev::OntologyRelationTrust>, 2> kTrusts{{
    {"committed", ev::OntologyRelationTrust::Committed},
    {"provisional", ev::OntologyRelationTrust::Provisional},
}};
constexpr std::array<VariantName<ev::OntologyRelationFunction>, 2> kFunctions{{
    {"fact", ev::OntologyRelationFunction::Fact},
    {"action", ev::OntologyRelationFunction::Action},
}};
constexpr std::array<VariantName<ev::OntologyComparator>, 6> kComparators{{
    {"eq", ev::OntologyComparator::Eq},
    {"not_eq", ev::OntologyComparator::NotEq},
    {"lt", ev::OntologyComparator::Lt},
    {"lt_eq", ev::OntologyComparator::LtEq},
    {"gt", ev::OntologyComparator::Gt},
    {"gt_eq", ev::OntologyComparator::GtEq},
}};
constexpr std::array<VariantName<ev::OntologyAggregateOp>, 4> kAggregateOps{{
    {"count", ev::OntologyAggregateOp::Count},
    {"sum", ev::OntologyAggregateOp::Sum},
    {"min", ev::OntologyAggregateOp::Min},
    {"max", ev::OntologyAggregateOp::Max},
}};
constexpr std::array<VariantName<ev::OntologyLiteralKind>, 5> kLiteralKinds{{
    {"text", ev::OntologyLiteralKind::Text},
    {"integer", ev::OntologyLiteralKind::Integer},
    {"float", ev::OntologyLiteralKind::Float},
    {"boolean", ev::OntologyLiteralKind::Boolean},
    {"timestamp", ev::OntologyLiteralKind::Timestamp},
}};

enum class TermTag { Wildcard, Variable, Literal };
constexpr std::array<VariantName<TermTag>, 3> kTermTags{{
    {"wildcard", TermTag::Wildcard},
    {"variable", TermTag::Variable},
    {"literal", TermTag::Literal},
}};
enum class ClauseTag {
  Relation,
  AtomBuiltin,
  NegatedRelation,
  NegatedAtomBuiltin,
  Assignment,
  AggregateComparison,
  Comparison
};
constexpr std::array<VariantName<ClauseTag>, 7> kClauseTags{{
    {"relation", ClauseTag::Relation},
    {"atom_builtin", ClauseTag::AtomBuiltin},
    {"negated_relation", ClauseTag::NegatedRelation},
    {"negated_atom_builtin", ClauseTag::NegatedAtomBuiltin},
    {"assignment", ClauseTag::Assignment},
    {"aggregate_comparison", ClauseTag::AggregateComparison},
    {"comparison", ClauseTag::Comparison},
}};
enum class ExpressionTag { Term, HelperCall, Aggregate };
constexpr std::array<VariantName<ExpressionTag>, 3> kExpressionTags{{
    {"term", ExpressionTag::Term},
    {"helper_call", ExpressionTag::HelperCall},
    {"aggregate", ExpressionTag::Aggregate},
}};
enum class OperandTag { Term, HelperCall };
constexpr std::array<VariantName<OperandTag>, 2> kOperandTags{{
    {"term", OperandTag::Term},
    {"helper_call", OperandTag::HelperCall},
}};

// Binds `seq` into a reader of one value, for the field readers of RecordRead.
template <class F>
auto with_seq(F read, bool seq) {
  return [read, seq](const Value& v) { return read(v, seq); };
}

Read<std::int64_t> i64(const Value& v) { return json::read_i64(v); }

Read<ev::OntologyLiteralKind> literal_kind_from_json(const Value& v) { return unit_variant(v, kLiteralKinds); }

Read<ev::OntologyLiteral> literal_content(ev::OntologyLiteralKind kind, const Value& v) {
  switch (kind) {
    case ev::OntologyLiteralKind::Integer: {
      auto i = i64(v);
      if (!i) return std::unexpected(std::move(i.error()));
      return ev::OntologyLiteral::of_integer(*i);
    }
    case ev::OntologyLiteralKind::Boolean: {
      auto b = boolean(v);
      if (!b) return std::unexpected(std::move(b.error()));
      return ev::OntologyLiteral::of_boolean(*b);
    }
    case ev::OntologyLiteralKind::Text:
    case ev::OntologyLiteralKind::Float:
    case ev::OntologyLiteralKind::Timestamp: {
      auto t = text(v);
      if (!t) return std::unexpected(std::move(t.error()));
      return ev::OntologyLiteral{kind, std::move(*t), 0, false};
    }
  }
  return std::unexpected(json::Error{"unreachable literal kind"});
}

// Adjacently tagged: `kind` names the variant and `value` holds its content.
Read<ev::OntologyLiteral> literal_from_json(const Value& v) {
  constexpr std::string_view kExpected = "adjacently tagged enum Literal";
  if (v.is_object()) {
    const Value* kind = v.find("kind");
    if (kind == nullptr) return std::unexpected(json::missing_field("kind"));
    auto k = literal_kind_from_json(*kind);
    if (!k) return std::unexpected(std::move(k.error()));
    const Value* value = v.find("value");
    if (value == nullptr) return std::unexpected(json::missing_field("value"));
    return literal_content(*k, *value);
  }
  if (v.is_array()) {
    const auto& items = v.as_array();
    if (items.size() < 2) {
      return std::unexpected(
          json::Error{"invalid length " + std::to_string(items.size()) + ", expected " + std::string(kExpected)});
    }
    auto k = literal_kind_from_json(items[0]);
    if (!k) return std::unexpected(std::move(k.error()));
    auto literal = literal_content(*k, items[1]);
    if (literal && items.size() > 2) {
      return std::unexpected(
          json::Error{"invalid length " + std::to_string(items.size()) + ", expected 2 elements in sequence"});
    }
    return literal;
  }
  return std::unexpected(json::invalid_type(v, kExpected));
}

Read<ev::OntologyTerm> term_from_json(const Value& v, bool /*seq*/) {
  auto tagged = json_read::internally_tagged(v, "kind", "internally tagged enum Term", kTermTags);
  if (!tagged) return std::unexpected(std::move(tagged.error()));
  switch (tagged->tag) {
    case TermTag::Wildcard:
      return ev::OntologyTerm::wildcard();
    case TermTag::Variable: {
      RecordRead r(tagged->rest, "struct variant Term::Variable", 1, rules(true));
      std::string name;
      r.required("name", name, text);
      auto done = r.finish(std::move(name));
      if (!done) return std::unexpected(std::move(done.error()));
      return ev::OntologyTerm::variable(std::move(*done));
    }
    case TermTag::Literal: {
      RecordRead r(tagged->rest, "struct variant Term::Literal", 1, rules(true));
      ev::OntologyLiteral literal;
      r.required("value", literal, literal_from_json);
      auto done = r.finish(std::move(literal));
      if (!done) return std::unexpected(std::move(done.error()));
      return ev::OntologyTerm::literal(std::move(*done));
    }
  }
  return std::unexpected(json::Error{"unreachable term kind"});
}

auto terms(bool seq) { return list_of(with_seq(term_from_json, seq)); }

Read<ev::OntologyRelationAtom> relation_atom_from_json(const Value& v, bool seq) {
  RecordRead r(v, "struct RelationAtom", 2, rules(seq));
  ev::OntologyRelationAtom x;
  r.required("name", x.name, text);
  r.required("terms", x.terms, terms(seq));
  return r.finish(std::move(x));
}

Read<ev::OntologyAtomBuiltin> atom_builtin_from_json(const Value& v, bool seq) {
  RecordRead r(v, "struct AtomBuiltin", 3, rules(seq));
  ev::OntologyAtomBuiltin x;
  r.required("observation", x.observation, with_seq(term_from_json, seq));
  r.required("predicate", x.predicate, text);
  r.required("value", x.value, with_seq(term_from_json, seq));
  return r.finish(std::move(x));
}

Read<ev::OntologyHelperCall> helper_call_from_json(const Value& v, bool seq) {
  RecordRead r(v, "struct HelperCall", 2, rules(seq));
  ev::OntologyHelperCall x;
  r.required("name", x.name, text);
  r.required("arguments", x.arguments, terms(seq));
  return r.finish(std::move(x));
}

Read<ev::OntologyAggregateSource> aggregate_source_from_json(const Value& v, bool seq) {
  RecordRead r(v, "struct AggregateSource", 3, rules(seq));
  ev::OntologyAggregateSource x;
  r.required("relation", x.relation, text);
  r.required("terms", x.terms, terms(seq));
  r.optional("value_variable", x.value_variable, text);
  return r.finish(std::move(x));
}

Read<ev::OntologyAggregateExpr> aggregate_expr_from_json(const Value& v, bool seq) {
  RecordRead r(v, "struct AggregateExpr", 2, rules(seq));
  ev::OntologyAggregateExpr x;
  r.required("op", x.op, [](const Value& op) { return unit_variant(op, kAggregateOps); });
  r.required("source", x.source, with_seq(aggregate_source_from_json, seq));
  return r.finish(std::move(x));
}

Read<ev::OntologyComparator> comparator_from_json(const Value& v) { return unit_variant(v, kComparators); }

Read<ev::OntologyExpression> expression_from_json(const Value& v, bool /*seq*/) {
  auto tagged =
      json_read::internally_tagged(v, "expression_kind", "internally tagged enum Expression", kExpressionTags);
  if (!tagged) return std::unexpected(std::move(tagged.error()));
  auto wrap = [](auto read) -> Read<ev::OntologyExpression> {
    if (!read) return std::unexpected(std::move(read.error()));
    return ev::OntologyExpression(std::move(*read));
  };
  switch (tagged->tag) {
    case ExpressionTag::Term:
      return wrap(term_from_json(tagged->rest, true));
    case ExpressionTag::HelperCall:
      return wrap(helper_call_from_json(tagged->rest, true));
    case ExpressionTag::Aggregate:
      return wrap(aggregate_expr_from_json(tagged->rest, true));
  }
  return std::unexpected(json::Error{"unreachable expression kind"});
}

Read<ev::OntologyComparisonOperand> operand_from_json(const Value& v, bool /*seq*/) {
  auto tagged =
      json_read::internally_tagged(v, "operand_kind", "internally tagged enum ComparisonOperand", kOperandTags);
  if (!tagged) return std::unexpected(std::move(tagged.error()));
  auto wrap = [](auto read) -> Read<ev::OntologyComparisonOperand> {
    if (!read) return std::unexpected(std::move(read.error()));
    return ev::OntologyComparisonOperand(std::move(*read));
  };
  if (tagged->tag == OperandTag::Term) return wrap(term_from_json(tagged->rest, true));
  return wrap(helper_call_from_json(tagged->rest, true));
}

// Clause variants: each is its record's content beside the tag, read as buffered content.
Read<ev::OntologyClause> clause_from_json(const Value& v, bool /*seq*/) {
  auto tagged = json_read::internally_tagged(v, "kind", "internally tagged enum Clause", kClauseTags);
  if (!tagged) return std::unexpected(std::move(tagged.error()));
  const Value& rest = tagged->rest;
  auto wrap = [](auto read) -> Read<ev::OntologyClause> {
    if (!read) return std::unexpected(std::move(read.error()));
    return ev::OntologyClause(std::move(*read));
  };
  switch (tagged->tag) {
    case ClauseTag::Relation:
      return wrap(relation_atom_from_json(rest, true));
    case ClauseTag::AtomBuiltin:
      return wrap(atom_builtin_from_json(rest, true));
    case ClauseTag::NegatedRelation: {
      RecordRead r(rest, "struct NegatedRelation", 1, rules(true));
      ev::OntologyNegatedRelation x;
      r.required("atom", x.atom, with_seq(relation_atom_from_json, true));
      return wrap(r.finish(std::move(x)));
    }
    case ClauseTag::NegatedAtomBuiltin: {
      RecordRead r(rest, "struct NegatedAtomBuiltin", 1, rules(true));
      ev::OntologyNegatedAtomBuiltin x;
      r.required("atom", x.atom, with_seq(atom_builtin_from_json, true));
      return wrap(r.finish(std::move(x)));
    }
    case ClauseTag::Assignment: {
      RecordRead r(rest, "struct Assignment", 2, rules(true));
      ev::OntologyAssignment x;
      r.required("variable", x.variable, text);
      r.required("expression", x.expression, with_seq(expression_from_json, true));
      return wrap(r.finish(std::move(x)));
    }
    case ClauseTag::AggregateComparison: {
      RecordRead r(rest, "struct AggregateComparison", 3, rules(true));
      ev::OntologyAggregateComparison x;
      r.required("left", x.left, with_seq(aggregate_expr_from_json, true));
      r.required("comparator", x.comparator, comparator_from_json);
      r.required("right", x.right, with_seq(operand_from_json, true));
      return wrap(r.finish(std::move(x)));
    }
    case ClauseTag::Comparison: {
      RecordRead r(rest, "struct Comparison", 3, rules(true));
      ev::OntologyComparison x;
      r.required("left", x.left, with_seq(operand_from_json, true));
      r.required("comparator", x.comparator, comparator_from_json);
      r.required("right", x.right, with_seq(operand_from_json, true));
      return wrap(r.finish(std::move(x)));
    }
  }
  return std::unexpected(json::Error{"unreachable clause kind"});
}

auto clauses(bool seq) { return list_of(with_seq(clause_from_json, seq)); }

Read<ev::OntologyFieldDecl> field_decl_from_json(const Value& v, bool seq) {
  RecordRead r(v, "struct FieldDecl", 2, rules(seq));
  ev::OntologyFieldDecl x;
  r.required("name", x.name, text);
  r.required("ty", x.ty, [](const Value& t) { return unit_variant(t, kScalarTypes); });
  return r.finish(std::move(x));
}

Read<ev::OntologyRelationDecl> relation_decl_from_json(const Value& v, bool seq) {
  RecordRead r(v, "struct RelationDecl", 7, rules(seq));
  ev::OntologyRelationDecl x;
  r.required("name", x.name, text);
  r.required("origin", x.origin, [](const Value& o) { return unit_variant(o, kOrigins); });
  r.required("trust", x.trust, [](const Value& t) { return unit_variant(t, kTrusts); });
  r.required("function", x.function, [](const Value& f) { return unit_variant(f, kFunctions); });
  r.required("mapper_populated", x.mapper_populated, boolean);
  r.required("runtime_metadata", x.runtime_metadata, boolean);
  r.required("fields", x.fields, list_of(with_seq(field_decl_from_json, seq)));
  return r.finish(std::move(x));
}

Read<ev::OntologyRule> rule_from_json(const Value& v, bool seq) {
  RecordRead r(v, "struct Rule", 3, rules(seq));
  ev::OntologyRule x;
  r.optional("mutation", x.mutation, mutation_from_json);
  r.required("head", x.head, with_seq(relation_atom_from_json, seq));
  r.required("body", x.body, clauses(seq));
  return r.finish(std::move(x));
}

Read<ev::OntologyInvariant> invariant_from_json(const Value& v, bool seq) {
  RecordRead r(v, "struct Invariant", 3, rules(seq));
  ev::OntologyInvariant x;
  r.required("name", x.name, text);
  r.required("parameters", x.parameters, texts);
  r.required("body", x.body, clauses(seq));
  return r.finish(std::move(x));
}

}  // namespace

json_read::ArrayRules array_rules(SnapshotSource source) { return rules(source == SnapshotSource::BufferedEnvelope); }

Read<ev::OntologyMutation> mutation_from_json(const Value& v) { return unit_variant(v, kMutations); }

Read<ev::OntologyProgram> program_from_json(const Value& v, SnapshotSource source) {
  const bool seq = source == SnapshotSource::BufferedEnvelope;
  RecordRead r(v, "struct Program", 3, rules(seq));
  ev::OntologyProgram x;
  r.required("relations", x.relations, list_of(with_seq(relation_decl_from_json, seq)));
  r.required("rules", x.rules, list_of(with_seq(rule_from_json, seq)));
  r.required("invariants", x.invariants, list_of(with_seq(invariant_from_json, seq)));
  return r.finish(std::move(x));
}

}  // namespace tesmar::studio::readers
