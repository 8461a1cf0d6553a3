#include "cli/lang/ir_json.hpp"

#include <array>

#include "cli/lang/relay.hpp"
#include "core/error/try.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"

namespace tesmar::cli::lang::ir {
namespace {

using json::Error;
using json::RecordReader;
using json::Value;
using json::Writer;

template <typename T>
using Read = std::expected<T, Error>;

// --- writing ------------------------------------------------------------------------------

void write_literal(Writer& w, const Literal& literal) {
  w.begin_object();
  w.member("kind", word(literal.kind));
  w.key("value");
  switch (literal.kind) {
    case LiteralKind::Integer:
      w.integer(literal.integer);
      break;
    case LiteralKind::Boolean:
      w.boolean(literal.boolean);
      break;
    default:
      w.string(literal.text);
  }
  w.end_object();
}

void term_members(Writer& w, const Term& term) {
  switch (term.kind) {
    case TermKind::Wildcard:
      w.member("kind", "wildcard");
      break;
    case TermKind::Variable:
      w.member("kind", "variable");
      w.member("name", term.name);
      break;
    case TermKind::Literal:
      w.member("kind", "literal");
      w.key("value");
      write_literal(w, term.value);
      break;
  }
}

void write_term(Writer& w, const Term& term) {
  w.begin_object();
  term_members(w, term);
  w.end_object();
}

void write_terms(Writer& w, std::string_view key, const std::vector<Term>& terms) {
  w.key(key);
  w.begin_array();
  for (const auto& t : terms) write_term(w, t);
  w.end_array();
}

void atom_members(Writer& w, const RelationAtom& atom) {
  w.member("name", atom.name);
  write_terms(w, "terms", atom.terms);
}

void write_atom(Writer& w, const RelationAtom& atom) {
  w.begin_object();
  atom_members(w, atom);
  w.end_object();
}

void builtin_members(Writer& w, const AtomBuiltin& builtin) {
  w.key("observation");
  write_term(w, builtin.observation);
  w.member("predicate", builtin.predicate);
  w.key("value");
  write_term(w, builtin.value);
}

void aggregate_members(Writer& w, const AggregateExpr& aggregate) {
  w.member("op", word(aggregate.op));
  w.key("source");
  w.begin_object();
  w.member("relation", aggregate.source.relation);
  write_terms(w, "terms", aggregate.source.terms);
  w.key("value_variable");
  if (aggregate.source.value_variable) {
    w.string(*aggregate.source.value_variable);
  } else {
    w.null();
  }
  w.end_object();
}

void helper_members(Writer& w, const HelperCall& call) {
  w.member("name", call.name);
  write_terms(w, "arguments", call.arguments);
}

void write_operand(Writer& w, const ComparisonOperand& operand) {
  w.begin_object();
  if (const auto* term = std::get_if<Term>(&operand)) {
    w.member("operand_kind", "term");
    term_members(w, *term);
  } else {
    w.member("operand_kind", "helper_call");
    helper_members(w, std::get<HelperCall>(operand));
  }
  w.end_object();
}

void write_expression(Writer& w, const Expression& expression) {
  w.begin_object();
  if (const auto* term = std::get_if<Term>(&expression)) {
    w.member("expression_kind", "term");
    term_members(w, *term);
  } else if (const auto* call = std::get_if<HelperCall>(&expression)) {
    w.member("expression_kind", "helper_call");
    helper_members(w, *call);
  } else {
    w.member("expression_kind", "aggregate");
    aggregate_members(w, std::get<AggregateExpr>(expression));
  }
  w.end_object();
}

void write_body(Writer& w, const std::vector<Clause>& body) {
  w.key("body");
  w.begin_array();
  for (const auto& clause : body) write_json(w, clause);
  w.end_array();
}

// --- reading ------------------------------------------------------------------------------

// The index of `found` among `words`, or the unknown-variant error listing them in order.
template <std::size_t N>
Read<std::size_t> choose(const std::string& found, const std::array<std::string_view, N>& words) {
  for (std::size_t i = 0; i < N; ++i) {
    if (words[i] == found) return i;
  }
  Error error;
  switch (N) {
    case 2:
      error = json::unknown_variant(found, {words[0], words[1]});
      break;
    case 3:
      error = json::unknown_variant(found, {words[0], words[1], words[2]});
      break;
    case 4:
      error = json::unknown_variant(found, {words[0], words[1], words[2], words[3]});
      break;
    case 5:
      error = json::unknown_variant(found, {words[0], words[1], words[2], words[3], words[4]});
      break;
    case 6:
      error = json::unknown_variant(found, {words[0], words[1], words[2], words[3], words[4], words[5]});
      break;
    default:
      error = json::unknown_variant(found, {words[0], words[1], words[2], words[3], words[4], words[5], words[6]});
  }
  return std::unexpected(std::move(error));
}

template <std::size_t N>
Read<std::size_t> read_word(const RecordReader& r, std::string_view key, const std::array<std::string_view, N>& words) {
  auto text = TESMAR_TRY(r.string(key));
  return choose(text, words);
}

constexpr std::array<std::string_view, 5> kLiteralKinds = {"text", "integer", "float", "boolean", "timestamp"};
constexpr std::array<std::string_view, 3> kTermKinds = {"wildcard", "variable", "literal"};
constexpr std::array<std::string_view, 4> kAggregateOps = {"count", "sum", "min", "max"};
constexpr std::array<std::string_view, 6> kComparators = {"eq", "not_eq", "lt", "lt_eq", "gt", "gt_eq"};
constexpr std::array<std::string_view, 2> kOperandKinds = {"term", "helper_call"};
constexpr std::array<std::string_view, 3> kExpressionKinds = {"term", "helper_call", "aggregate"};
constexpr std::array<std::string_view, 7> kClauseKinds = {
    "relation",   "atom_builtin",         "negated_relation", "negated_atom_builtin",
    "assignment", "aggregate_comparison", "comparison"};
constexpr std::array<std::string_view, 5> kScalarTypes = {"text", "int", "float", "bool", "timestamp"};
constexpr std::array<std::string_view, 2> kOrigins = {"atom", "derived"};
constexpr std::array<std::string_view, 2> kTrusts = {"committed", "provisional"};
constexpr std::array<std::string_view, 2> kFunctions = {"fact", "action"};
constexpr std::array<std::string_view, 2> kMutations = {"assert", "retract"};

Read<Literal> read_literal(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct Literal"));
  auto kind = TESMAR_TRY(read_word(r, "kind", kLiteralKinds));
  auto value = TESMAR_TRY(r.required("value"));
  Literal literal;
  literal.kind = static_cast<LiteralKind>(kind);
  switch (literal.kind) {
    case LiteralKind::Integer: {
      auto i = TESMAR_TRY(json::read_i64(*value));
      literal.integer = i;
      break;
    }
    case LiteralKind::Boolean:
      if (!value->is_bool()) return std::unexpected(json::invalid_type(*value, "a boolean"));
      literal.boolean = value->as_bool();
      break;
    default: {
      auto s = TESMAR_TRY(json::read_string(*value));
      literal.text = std::move(s);
    }
  }
  return literal;
}

// The term whose keys stand in the object `r` reads (a term object, or tagged inline content).
Read<Term> term_members(const RecordReader& r) {
  auto kind = TESMAR_TRY(read_word(r, "kind", kTermKinds));
  switch (static_cast<TermKind>(kind)) {
    case TermKind::Wildcard:
      return Term::wildcard();
    case TermKind::Variable: {
      auto name = TESMAR_TRY(r.string("name"));
      return Term::variable(std::move(name));
    }
    case TermKind::Literal: {
      auto value = TESMAR_TRY(r.required("value"));
      auto literal = TESMAR_TRY(read_literal(*value));
      return Term::literal(std::move(literal));
    }
  }
  return Term::wildcard();
}

Read<Term> read_term(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "internally tagged enum Term"));
  return term_members(r);
}

Read<Term> read_term_key(const RecordReader& r, std::string_view key) {
  auto v = TESMAR_TRY(r.required(key));
  return read_term(*v);
}

Read<std::vector<Term>> read_terms(const RecordReader& r, std::string_view key) {
  auto array = TESMAR_TRY(r.array(key));
  std::vector<Term> terms;
  terms.reserve(array->size());
  for (const auto& item : *array) {
    auto term = TESMAR_TRY(read_term(item));
    terms.push_back(std::move(term));
  }
  return terms;
}

Read<RelationAtom> atom_members(const RecordReader& r) {
  auto name = TESMAR_TRY(r.string("name"));
  auto terms = TESMAR_TRY(read_terms(r, "terms"));
  return RelationAtom{std::move(name), std::move(terms), {}};
}

Read<RelationAtom> read_atom(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct RelationAtom"));
  return atom_members(r);
}

Read<AtomBuiltin> builtin_members(const RecordReader& r) {
  auto observation = TESMAR_TRY(read_term_key(r, "observation"));
  auto predicate = TESMAR_TRY(r.string("predicate"));
  auto value = TESMAR_TRY(read_term_key(r, "value"));
  return AtomBuiltin{std::move(observation), std::move(predicate), std::move(value), {}};
}

Read<AggregateExpr> aggregate_members(const RecordReader& r) {
  auto op = TESMAR_TRY(read_word(r, "op", kAggregateOps));
  auto source_value = TESMAR_TRY(r.required("source"));
  auto s = TESMAR_TRY(RecordReader::open(*source_value, "struct AggregateSource"));
  auto relation = TESMAR_TRY(s.string("relation"));
  auto terms = TESMAR_TRY(read_terms(s, "terms"));
  auto value_variable = TESMAR_TRY(s.optional_string("value_variable"));
  AggregateExpr aggregate;
  aggregate.op = static_cast<AggregateOp>(op);
  aggregate.source = AggregateSource{std::move(relation), std::move(terms), std::move(value_variable), {}};
  return aggregate;
}

Read<AggregateExpr> read_aggregate(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct AggregateExpr"));
  return aggregate_members(r);
}

Read<HelperCall> helper_members(const RecordReader& r) {
  auto name = TESMAR_TRY(r.string("name"));
  auto arguments = TESMAR_TRY(read_terms(r, "arguments"));
  return HelperCall{std::move(name), std::move(arguments), {}};
}

Read<ComparisonOperand> read_operand(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "internally tagged enum ComparisonOperand"));
  auto kind = TESMAR_TRY(read_word(r, "operand_kind", kOperandKinds));
  if (kind == 0) {
    auto term = TESMAR_TRY(term_members(r));
    return ComparisonOperand{std::move(term)};
  }
  auto call = TESMAR_TRY(helper_members(r));
  return ComparisonOperand{std::move(call)};
}

Read<Expression> read_expression(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "internally tagged enum Expression"));
  auto kind = TESMAR_TRY(read_word(r, "expression_kind", kExpressionKinds));
  switch (kind) {
    case 0: {
      auto term = TESMAR_TRY(term_members(r));
      return Expression{std::move(term)};
    }
    case 1: {
      auto call = TESMAR_TRY(helper_members(r));
      return Expression{std::move(call)};
    }
    default: {
      auto aggregate = TESMAR_TRY(aggregate_members(r));
      return Expression{std::move(aggregate)};
    }
  }
}

Read<Comparator> read_comparator(const RecordReader& r) {
  auto index = TESMAR_TRY(read_word(r, "comparator", kComparators));
  return static_cast<Comparator>(index);
}

Read<Clause> read_clause(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "internally tagged enum Clause"));
  auto kind = TESMAR_TRY(read_word(r, "kind", kClauseKinds));
  switch (kind) {
    case 0: {
      auto atom = TESMAR_TRY(atom_members(r));
      return Clause{std::move(atom)};
    }
    case 1: {
      auto builtin = TESMAR_TRY(builtin_members(r));
      return Clause{std::move(builtin)};
    }
    case 2: {
      auto atom_value = TESMAR_TRY(r.required("atom"));
      auto atom = TESMAR_TRY(read_atom(*atom_value));
      return Clause{NegatedRelation{std::move(atom), {}}};
    }
    case 3: {
      auto atom_value = TESMAR_TRY(r.required("atom"));
      auto a = TESMAR_TRY(RecordReader::open(*atom_value, "struct AtomBuiltin"));
      auto builtin = TESMAR_TRY(builtin_members(a));
      return Clause{NegatedAtomBuiltin{std::move(builtin), {}}};
    }
    case 4: {
      auto variable = TESMAR_TRY(r.string("variable"));
      auto expression_value = TESMAR_TRY(r.required("expression"));
      auto expression = TESMAR_TRY(read_expression(*expression_value));
      return Clause{Assignment{std::move(variable), std::move(expression), {}}};
    }
    case 5: {
      auto left_value = TESMAR_TRY(r.required("left"));
      auto left = TESMAR_TRY(read_aggregate(*left_value));
      auto comparator = TESMAR_TRY(read_comparator(r));
      auto right_value = TESMAR_TRY(r.required("right"));
      auto right = TESMAR_TRY(read_operand(*right_value));
      return Clause{AggregateComparison{std::move(left), comparator, std::move(right), {}}};
    }
    default: {
      auto left_value = TESMAR_TRY(r.required("left"));
      auto left = TESMAR_TRY(read_operand(*left_value));
      auto comparator = TESMAR_TRY(read_comparator(r));
      auto right_value = TESMAR_TRY(r.required("right"));
      auto right = TESMAR_TRY(read_operand(*right_value));
      return Clause{Comparison{std::move(left), comparator, std::move(right), {}}};
    }
  }
}

Read<std::vector<Clause>> read_body(const RecordReader& r) {
  auto array = TESMAR_TRY(r.array("body"));
  std::vector<Clause> body;
  body.reserve(array->size());
  for (const auto& item : *array) {
    auto clause = TESMAR_TRY(read_clause(item));
    body.push_back(std::move(clause));
  }
  return body;
}

Read<RelationDecl> read_relation(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct RelationDecl"));
  RelationDecl decl;
  auto name = TESMAR_TRY(r.string("name"));
  auto origin = TESMAR_TRY(read_word(r, "origin", kOrigins));
  auto trust = TESMAR_TRY(read_word(r, "trust", kTrusts));
  auto function = TESMAR_TRY(read_word(r, "function", kFunctions));
  auto mapper_populated = TESMAR_TRY(r.boolean("mapper_populated"));
  auto runtime_metadata = TESMAR_TRY(r.boolean("runtime_metadata"));
  auto fields = TESMAR_TRY(r.array("fields"));
  decl.name = std::move(name);
  decl.origin = static_cast<RelationOrigin>(origin);
  decl.trust = static_cast<RelationTrust>(trust);
  decl.function = static_cast<RelationFunction>(function);
  decl.mapper_populated = mapper_populated;
  decl.runtime_metadata = runtime_metadata;
  for (const auto& item : *fields) {
    auto f = TESMAR_TRY(RecordReader::open(item, "struct FieldDecl"));
    auto field_name = TESMAR_TRY(f.string("name"));
    auto ty = TESMAR_TRY(read_word(f, "ty", kScalarTypes));
    decl.fields.push_back(FieldDecl{std::move(field_name), static_cast<ScalarType>(ty), {}});
  }
  return decl;
}

Read<Rule> read_rule(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct Rule"));
  Rule rule;
  if (const Value* mutation = r.find("mutation"); mutation && !mutation->is_null()) {
    auto text = TESMAR_TRY(json::read_string(*mutation));
    auto index = TESMAR_TRY(choose(text, kMutations));
    rule.mutation = static_cast<Mutation>(index);
  }
  auto head_value = TESMAR_TRY(r.required("head"));
  auto head = TESMAR_TRY(read_atom(*head_value));
  auto body = TESMAR_TRY(read_body(r));
  rule.head = std::move(head);
  rule.body = std::move(body);
  return rule;
}

Read<Invariant> read_invariant(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct Invariant"));
  Invariant invariant;
  auto name = TESMAR_TRY(r.string("name"));
  auto parameters = TESMAR_TRY(r.array("parameters"));
  for (const auto& item : *parameters) {
    auto parameter = TESMAR_TRY(json::read_string(item));
    invariant.parameters.push_back(std::move(parameter));
  }
  auto body = TESMAR_TRY(read_body(r));
  invariant.name = std::move(name);
  invariant.body = std::move(body);
  return invariant;
}

template <typename T, typename ReadOne>
Read<std::vector<T>> read_list(const RecordReader& r, std::string_view key, ReadOne read_one) {
  auto array = TESMAR_TRY(r.array(key));
  std::vector<T> items;
  items.reserve(array->size());
  for (const auto& item : *array) {
    auto one = TESMAR_TRY(read_one(item));
    items.push_back(std::move(one));
  }
  return items;
}

json::ReadOptions strict() {
  json::ReadOptions options;
  options.duplicates = json::DuplicateKeys::Refuse;
  return options;
}

}  // namespace

void write_json(Writer& w, const Term& term) { write_term(w, term); }

void write_json(Writer& w, const Clause& clause) {
  w.begin_object();
  switch (clause.index()) {
    case 0:
      w.member("kind", "relation");
      atom_members(w, std::get<RelationAtom>(clause));
      break;
    case 1:
      w.member("kind", "atom_builtin");
      builtin_members(w, std::get<AtomBuiltin>(clause));
      break;
    case 2:
      w.member("kind", "negated_relation");
      w.key("atom");
      write_atom(w, std::get<NegatedRelation>(clause).atom);
      break;
    case 3:
      w.member("kind", "negated_atom_builtin");
      w.key("atom");
      w.begin_object();
      builtin_members(w, std::get<NegatedAtomBuiltin>(clause).atom);
      w.end_object();
      break;
    case 4: {
      const auto& assignment = std::get<Assignment>(clause);
      w.member("kind", "assignment");
      w.member("variable", assignment.variable);
      w.key("expression");
      write_expression(w, assignment.expression);
      break;
    }
    case 5: {
      const auto& comparison = std::get<AggregateComparison>(clause);
      w.member("kind", "aggregate_comparison");
      w.key("left");
      w.begin_object();
      aggregate_members(w, comparison.left);
      w.end_object();
      w.member("comparator", word(comparison.comparator));
      w.key("right");
      write_operand(w, comparison.right);
      break;
    }
    default: {
      const auto& comparison = std::get<Comparison>(clause);
      w.member("kind", "comparison");
      w.key("left");
      write_operand(w, comparison.left);
      w.member("comparator", word(comparison.comparator));
      w.key("right");
      write_operand(w, comparison.right);
    }
  }
  w.end_object();
}

void write_json(Writer& w, const RelationDecl& relation) {
  w.begin_object();
  w.member("name", relation.name);
  w.member("origin", word(relation.origin));
  w.member("trust", word(relation.trust));
  w.member("function", word(relation.function));
  w.key("mapper_populated");
  w.boolean(relation.mapper_populated);
  w.key("runtime_metadata");
  w.boolean(relation.runtime_metadata);
  w.key("fields");
  w.begin_array();
  for (const auto& field : relation.fields) {
    w.begin_object();
    w.member("name", field.name);
    w.member("ty", word(field.ty));
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

void write_json(Writer& w, const Rule& rule) {
  w.begin_object();
  w.key("mutation");
  if (rule.mutation) {
    w.string(word(*rule.mutation));
  } else {
    w.null();
  }
  w.key("head");
  write_atom(w, rule.head);
  write_body(w, rule.body);
  w.end_object();
}

void write_json(Writer& w, const Invariant& invariant) {
  w.begin_object();
  w.member("name", invariant.name);
  w.key("parameters");
  w.begin_array();
  for (const auto& p : invariant.parameters) w.string(p);
  w.end_array();
  write_body(w, invariant.body);
  w.end_object();
}

void write_json(Writer& w, const Program& program) {
  w.begin_object();
  w.key("relations");
  w.begin_array();
  for (const auto& r : program.relations) write_json(w, r);
  w.end_array();
  w.key("rules");
  w.begin_array();
  for (const auto& r : program.rules) write_json(w, r);
  w.end_array();
  w.key("invariants");
  w.begin_array();
  for (const auto& i : program.invariants) write_json(w, i);
  w.end_array();
  w.end_object();
}

std::string to_json(const Program& program, json::Layout layout) {
  Writer w(layout);
  write_json(w, program);
  return w.take_text();
}

json::Value to_json_value(const Program& program) {
  Writer w = Writer::tree();
  write_json(w, program);
  return w.take_value();
}

std::string to_json(const Clause& clause) {
  Writer w(json::Layout::Compact);
  write_json(w, clause);
  return w.take_text();
}

std::expected<Program, Error> program_from_json_value(const Value& value) {
  auto r = TESMAR_TRY(RecordReader::open(value, "struct Program"));
  auto relations = TESMAR_TRY(read_list<RelationDecl>(r, "relations", read_relation));
  auto rules = TESMAR_TRY(read_list<Rule>(r, "rules", read_rule));
  auto invariants = TESMAR_TRY(read_list<Invariant>(r, "invariants", read_invariant));
  return Program{std::move(relations), std::move(rules), std::move(invariants)};
}

std::expected<Program, Error> program_from_json(std::string_view text) {
  auto value = TESMAR_TRY(json::parse(text, strict()));
  return program_from_json_value(value);
}

std::expected<Clause, Error> clause_from_json_value(const Value& value) { return read_clause(value); }

std::expected<Clause, Error> clause_from_json(std::string_view text) {
  auto value = TESMAR_TRY(json::parse(text, strict()));
  return read_clause(value);
}

}  // namespace tesmar::cli::lang::ir

namespace tesmar::cli::lang::diagnostics {

void write_json(core::json::Writer& w, const Position& position) {
  w.begin_object();
  w.key("offset");
  w.unsigned_integer(position.offset);
  w.key("line");
  w.unsigned_integer(position.line);
  w.key("column");
  w.unsigned_integer(position.column);
  w.end_object();
}

void write_json(core::json::Writer& w, const SourceSpan& span) {
  w.begin_object();
  w.member("source_id", span.source_id);
  w.key("start");
  write_json(w, span.start);
  w.key("end");
  write_json(w, span.end);
  w.end_object();
}

std::expected<Position, core::json::Error> position_from_json_value(const core::json::Value& value) {
  auto r = TESMAR_TRY(core::json::RecordReader::open(value, "struct Position"));
  auto offset = TESMAR_TRY(r.u64("offset"));
  auto line = TESMAR_TRY(r.u64("line"));
  auto column = TESMAR_TRY(r.u64("column"));
  return Position{offset, line, column};
}

std::expected<SourceSpan, core::json::Error> span_from_json_value(const core::json::Value& value) {
  auto r = TESMAR_TRY(core::json::RecordReader::open(value, "struct SourceSpan"));
  auto source_id = TESMAR_TRY(r.string("source_id"));
  auto start_value = TESMAR_TRY(r.required("start"));
  auto start = TESMAR_TRY(position_from_json_value(*start_value));
  auto end_value = TESMAR_TRY(r.required("end"));
  auto end = TESMAR_TRY(position_from_json_value(*end_value));
  return SourceSpan{std::move(source_id), start, end};
}

}  // namespace tesmar::cli::lang::diagnostics

namespace tesmar::cli::lang::validator {

void write_json(core::json::Writer& w, const MapperAcceptanceClass& acceptance_class) {
  w.begin_object();
  w.member("observation_class", acceptance_class.observation_class);
  w.key("predicate_prefixes");
  w.begin_array();
  for (const auto& prefix : acceptance_class.predicate_prefixes) w.string(prefix);
  w.end_array();
  w.member("relay_namespace", core::canonical::relay_namespace_name(acceptance_class.relay_namespace));
  w.end_object();
}

std::string to_json(const MapperAcceptanceClass& acceptance_class, core::json::Layout layout) {
  core::json::Writer w(layout);
  write_json(w, acceptance_class);
  return w.take_text();
}

}  // namespace tesmar::cli::lang::validator
