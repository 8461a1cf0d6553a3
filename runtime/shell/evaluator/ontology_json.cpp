#include "shell/evaluator/ontology_json.hpp"

#include <array>

#include "core/error/try.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"

namespace tesmar::shell::evaluator {
namespace {

using json::Error;
using json::RecordReader;
using json::Value;
using json::Writer;

template <typename T>
using Read = std::expected<T, Error>;

// --- writing ------------------------------------------------------------------------------

void write_literal(Writer& w, const OntologyLiteral& literal) {
  w.begin_object();
  w.member("kind", word(literal.kind));
  w.key("value");
  switch (literal.kind) {
    case OntologyLiteralKind::Integer:
      w.integer(literal.integer);
      break;
    case OntologyLiteralKind::Boolean:
      w.boolean(literal.boolean);
      break;
    default:
      w.string(literal.text);
  }
  w.end_object();
}

void term_members(Writer& w, const OntologyTerm& term) {
  switch (term.kind) {
    case OntologyTermKind::Wildcard:
      w.member("kind", "wildcard");
      break;
    case OntologyTermKind::Variable:
      w.member("kind", "variable");
      w.member("name", term.name);
      break;
    case OntologyTermKind::Literal:
      w.member("kind", "literal");
      w.key("value");
      write_literal(w, term.value);
      break;
  }
}

void write_term(Writer& w, const OntologyTerm& term) {
  w.begin_object();
  term_members(w, term);
  w.end_object();
}

void write_terms(Writer& w, std::string_view key, const std::vector<OntologyTerm>& terms) {
  w.key(key);
  w.begin_array();
  for (const auto& t : terms) write_term(w, t);
  w.end_array();
}

void atom_members(Writer& w, const OntologyRelationAtom& atom) {
  w.member("name", atom.name);
  write_terms(w, "terms", atom.terms);
}

void write_atom(Writer& w, const OntologyRelationAtom& atom) {
  w.begin_object();
  atom_members(w, atom);
  w.end_object();
}

void builtin_members(Writer& w, const OntologyAtomBuiltin& builtin) {
  w.key("observation");
  write_term(w, builtin.observation);
  w.member("predicate", builtin.predicate);
  w.key("value");
  write_term(w, builtin.value);
}

void source_members(Writer& w, const OntologyAggregateSource& source) {
  w.member("relation", source.relation);
  write_terms(w, "terms", source.terms);
  w.key("value_variable");
  if (source.value_variable) {
    w.string(*source.value_variable);
  } else {
    w.null();
  }
}

void aggregate_members(Writer& w, const OntologyAggregateExpr& aggregate) {
  w.member("op", word(aggregate.op));
  w.key("source");
  w.begin_object();
  source_members(w, aggregate.source);
  w.end_object();
}

void helper_members(Writer& w, const OntologyHelperCall& call) {
  w.member("name", call.name);
  write_terms(w, "arguments", call.arguments);
}

void write_operand(Writer& w, const OntologyComparisonOperand& operand) {
  w.begin_object();
  if (const auto* term = std::get_if<OntologyTerm>(&operand)) {
    w.member("operand_kind", "term");
    term_members(w, *term);
  } else {
    w.member("operand_kind", "helper_call");
    helper_members(w, std::get<OntologyHelperCall>(operand));
  }
  w.end_object();
}

void write_expression(Writer& w, const OntologyExpression& expression) {
  w.begin_object();
  if (const auto* term = std::get_if<OntologyTerm>(&expression)) {
    w.member("expression_kind", "term");
    term_members(w, *term);
  } else if (const auto* call = std::get_if<OntologyHelperCall>(&expression)) {
    w.member("expression_kind", "helper_call");
    helper_members(w, *call);
  } else {
    w.member("expression_kind", "aggregate");
    aggregate_members(w, std::get<OntologyAggregateExpr>(expression));
  }
  w.end_object();
}

void write_body(Writer& w, const std::vector<OntologyClause>& body) {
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

Read<OntologyLiteral> read_literal(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "adjacently tagged enum OntologyLiteral"));
  auto kind = TESMAR_TRY(read_word(r, "kind", kLiteralKinds));
  auto value = TESMAR_TRY(r.required("value"));
  OntologyLiteral literal;
  literal.kind = static_cast<OntologyLiteralKind>(kind);
  switch (literal.kind) {
    case OntologyLiteralKind::Integer: {
      auto i = TESMAR_TRY(json::read_i64(*value));
      literal.integer = i;
      break;
    }
    case OntologyLiteralKind::Boolean:
      if (!(value)->is_bool()) return std::unexpected(json::invalid_type(*value, "a boolean"));
      literal.boolean = (value)->as_bool();
      break;
    default: {
      auto s = TESMAR_TRY(json::read_string(*value));
      literal.text = std::move(s);
    }
  }
  return literal;
}

// The term whose keys stand in the object `r` reads (a term object, or tagged inline content).
Read<OntologyTerm> term_members(const RecordReader& r) {
  auto kind = TESMAR_TRY(read_word(r, "kind", kTermKinds));
  switch (static_cast<OntologyTermKind>(kind)) {
    case OntologyTermKind::Wildcard:
      return OntologyTerm::wildcard();
    case OntologyTermKind::Variable: {
      auto name = TESMAR_TRY(r.string("name"));
      return OntologyTerm::variable(std::move(name));
    }
    case OntologyTermKind::Literal: {
      auto value = TESMAR_TRY(r.required("value"));
      auto literal = TESMAR_TRY(read_literal(*value));
      return OntologyTerm::literal(std::move(literal));
    }
  }
  return OntologyTerm::wildcard();
}

Read<OntologyTerm> read_term(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "internally tagged enum OntologyTerm"));
  return term_members(r);
}

Read<OntologyTerm> read_term_key(const RecordReader& r, std::string_view key) {
  auto v = TESMAR_TRY(r.required(key));
  return read_term(*v);
}

Read<std::vector<OntologyTerm>> read_terms(const RecordReader& r, std::string_view key) {
  auto array = TESMAR_TRY(r.array(key));
  std::vector<OntologyTerm> terms;
  terms.reserve((array)->size());
  for (const auto& item : *array) {
    auto term = TESMAR_TRY(read_term(item));
    terms.push_back(std::move(term));
  }
  return terms;
}

Read<OntologyRelationAtom> atom_members(const RecordReader& r) {
  auto name = TESMAR_TRY(r.string("name"));
  auto terms = TESMAR_TRY(read_terms(r, "terms"));
  return OntologyRelationAtom{std::move(name), std::move(terms)};
}

Read<OntologyRelationAtom> read_atom(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct OntologyRelationAtom"));
  return atom_members(r);
}

Read<OntologyAtomBuiltin> builtin_members(const RecordReader& r) {
  auto observation = TESMAR_TRY(read_term_key(r, "observation"));
  auto predicate = TESMAR_TRY(r.string("predicate"));
  auto value = TESMAR_TRY(read_term_key(r, "value"));
  return OntologyAtomBuiltin{std::move(observation), std::move(predicate), std::move(value)};
}

Read<OntologyAggregateExpr> aggregate_members(const RecordReader& r) {
  auto op = TESMAR_TRY(read_word(r, "op", kAggregateOps));
  auto source_value = TESMAR_TRY(r.required("source"));
  auto s = TESMAR_TRY(RecordReader::open(*source_value, "struct OntologyAggregateSource"));
  auto relation = TESMAR_TRY(s.string("relation"));
  auto terms = TESMAR_TRY(read_terms(s, "terms"));
  auto value_variable = TESMAR_TRY(s.optional_string("value_variable"));
  OntologyAggregateExpr aggregate;
  aggregate.op = static_cast<OntologyAggregateOp>(op);
  aggregate.source = OntologyAggregateSource{std::move(relation), std::move(terms), std::move(value_variable)};
  return aggregate;
}

Read<OntologyAggregateExpr> read_aggregate(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct OntologyAggregateExpr"));
  return aggregate_members(r);
}

Read<OntologyHelperCall> helper_members(const RecordReader& r) {
  auto name = TESMAR_TRY(r.string("name"));
  auto arguments = TESMAR_TRY(read_terms(r, "arguments"));
  return OntologyHelperCall{std::move(name), std::move(arguments)};
}

Read<OntologyComparisonOperand> read_operand(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "internally tagged enum OntologyComparisonOperand"));
  auto kind = TESMAR_TRY(read_word(r, "operand_kind", kOperandKinds));
  if (kind == 0) {
    auto term = TESMAR_TRY(term_members(r));
    return OntologyComparisonOperand{std::move(term)};
  }
  auto call = TESMAR_TRY(helper_members(r));
  return OntologyComparisonOperand{std::move(call)};
}

Read<OntologyExpression> read_expression(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "internally tagged enum OntologyExpression"));
  auto kind = TESMAR_TRY(read_word(r, "expression_kind", kExpressionKinds));
  switch (kind) {
    case 0: {
      auto term = TESMAR_TRY(term_members(r));
      return OntologyExpression{std::move(term)};
    }
    case 1: {
      auto call = TESMAR_TRY(helper_members(r));
      return OntologyExpression{std::move(call)};
    }
    default: {
      auto aggregate = TESMAR_TRY(aggregate_members(r));
      return OntologyExpression{std::move(aggregate)};
    }
  }
}

Read<OntologyComparator> read_comparator(const RecordReader& r) {
  auto index = TESMAR_TRY(read_word(r, "comparator", kComparators));
  return static_cast<OntologyComparator>(index);
}

Read<OntologyClause> read_clause(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "internally tagged enum OntologyClause"));
  auto kind = TESMAR_TRY(read_word(r, "kind", kClauseKinds));
  switch (kind) {
    case 0: {
      auto atom = TESMAR_TRY(atom_members(r));
      return OntologyClause{std::move(atom)};
    }
    case 1: {
      auto builtin = TESMAR_TRY(builtin_members(r));
      return OntologyClause{std::move(builtin)};
    }
    case 2: {
      auto atom_value = TESMAR_TRY(r.required("atom"));
      auto atom = TESMAR_TRY(read_atom(*atom_value));
      return OntologyClause{OntologyNegatedRelation{std::move(atom)}};
    }
    case 3: {
      auto atom_value = TESMAR_TRY(r.required("atom"));
      auto a = TESMAR_TRY(RecordReader::open(*atom_value, "struct OntologyAtomBuiltin"));
      auto builtin = TESMAR_TRY(builtin_members(a));
      return OntologyClause{OntologyNegatedAtomBuiltin{std::move(builtin)}};
    }
    case 4: {
      auto variable = TESMAR_TRY(r.string("variable"));
      auto expression_value = TESMAR_TRY(r.required("expression"));
      auto expression = TESMAR_TRY(read_expression(*expression_value));
      return OntologyClause{OntologyAssignment{std::move(variable), std::move(expression)}};
    }
    case 5: {
      auto left_value = TESMAR_TRY(r.required("left"));
      auto left = TESMAR_TRY(read_aggregate(*left_value));
      auto comparator = TESMAR_TRY(read_comparator(r));
      auto right_value = TESMAR_TRY(r.required("right"));
      auto right = TESMAR_TRY(read_operand(*right_value));
      return OntologyClause{OntologyAggregateComparison{std::move(left), comparator, std::move(right)}};
    }
    default: {
      auto left_value = TESMAR_TRY(r.required("left"));
      auto left = TESMAR_TRY(read_operand(*left_value));
      auto comparator = TESMAR_TRY(read_comparator(r));
      auto right_value = TESMAR_TRY(r.required("right"));
      auto right = TESMAR_TRY(read_operand(*right_value));
      return OntologyClause{OntologyComparison{std::move(left), comparator, std::move(right)}};
    }
  }
}

Read<std::vector<OntologyClause>> read_body(const RecordReader& r) {
  auto array = TESMAR_TRY(r.array("body"));
  std::vector<OntologyClause> body;
  body.reserve((array)->size());
  for (const auto& item : *array) {
    auto clause = TESMAR_TRY(read_clause(item));
    body.push_back(std::move(clause));
  }
  return body;
}

Read<OntologyRelationDecl> read_relation(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct OntologyRelationDecl"));
  OntologyRelationDecl decl;
  auto name = TESMAR_TRY(r.string("name"));
  auto origin = TESMAR_TRY(read_word(r, "origin", kOrigins));
  auto trust = TESMAR_TRY(read_word(r, "trust", kTrusts));
  auto function = TESMAR_TRY(read_word(r, "function", kFunctions));
  auto mapper_populated = TESMAR_TRY(r.boolean("mapper_populated"));
  auto runtime_metadata = TESMAR_TRY(r.boolean("runtime_metadata"));
  auto fields = TESMAR_TRY(r.array("fields"));
  decl.name = std::move(name);
  decl.origin = static_cast<OntologyRelationOrigin>(origin);
  decl.trust = static_cast<OntologyRelationTrust>(trust);
  decl.function = static_cast<OntologyRelationFunction>(function);
  decl.mapper_populated = mapper_populated;
  decl.runtime_metadata = runtime_metadata;
  for (const auto& item : *fields) {
    auto f = TESMAR_TRY(RecordReader::open(item, "struct OntologyFieldDecl"));
    auto field_name = TESMAR_TRY(f.string("name"));
    auto ty = TESMAR_TRY(read_word(f, "ty", kScalarTypes));
    decl.fields.push_back(OntologyFieldDecl{std::move(field_name), static_cast<OntologyScalarType>(ty)});
  }
  return decl;
}

Read<OntologyRule> read_rule(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct OntologyRule"));
  OntologyRule rule;
  if (const Value* mutation = r.find("mutation"); mutation && !mutation->is_null()) {
    auto text = TESMAR_TRY(json::read_string(*mutation));
    auto index = TESMAR_TRY(choose(text, kMutations));
    rule.mutation = static_cast<OntologyMutation>(index);
  }
  auto head_value = TESMAR_TRY(r.required("head"));
  auto head = TESMAR_TRY(read_atom(*head_value));
  auto body = TESMAR_TRY(read_body(r));
  rule.head = std::move(head);
  rule.body = std::move(body);
  return rule;
}

Read<OntologyInvariant> read_invariant(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct OntologyInvariant"));
  OntologyInvariant invariant;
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
  items.reserve((array)->size());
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

void write_json(Writer& w, const OntologyTerm& term) { write_term(w, term); }

void write_json(Writer& w, const OntologyClause& clause) {
  w.begin_object();
  switch (clause.index()) {
    case 0:
      w.member("kind", "relation");
      atom_members(w, std::get<OntologyRelationAtom>(clause));
      break;
    case 1:
      w.member("kind", "atom_builtin");
      builtin_members(w, std::get<OntologyAtomBuiltin>(clause));
      break;
    case 2:
      w.member("kind", "negated_relation");
      w.key("atom");
      write_atom(w, std::get<OntologyNegatedRelation>(clause).atom);
      break;
    case 3:
      w.member("kind", "negated_atom_builtin");
      w.key("atom");
      w.begin_object();
      builtin_members(w, std::get<OntologyNegatedAtomBuiltin>(clause).atom);
      w.end_object();
      break;
    case 4: {
      const auto& assignment = std::get<OntologyAssignment>(clause);
      w.member("kind", "assignment");
      w.member("variable", assignment.variable);
      w.key("expression");
      write_expression(w, assignment.expression);
      break;
    }
    case 5: {
      const auto& comparison = std::get<OntologyAggregateComparison>(clause);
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
      const auto& comparison = std::get<OntologyComparison>(clause);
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

static void write_relation(Writer& w, const OntologyRelationDecl& relation) {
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

static void write_rule(Writer& w, const OntologyRule& rule) {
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

static void write_invariant(Writer& w, const OntologyInvariant& invariant) {
  w.begin_object();
  w.member("name", invariant.name);
  w.key("parameters");
  w.begin_array();
  for (const auto& p : invariant.parameters) w.string(p);
  w.end_array();
  write_body(w, invariant.body);
  w.end_object();
}

void write_json(Writer& w, const OntologyProgram& program) {
  w.begin_object();
  w.key("relations");
  w.begin_array();
  for (const auto& r : program.relations) write_relation(w, r);
  w.end_array();
  w.key("rules");
  w.begin_array();
  for (const auto& r : program.rules) write_rule(w, r);
  w.end_array();
  w.key("invariants");
  w.begin_array();
  for (const auto& i : program.invariants) write_invariant(w, i);
  w.end_array();
  w.end_object();
}

void write_json(Writer& w, const OntologyLiteral& literal) { write_literal(w, literal); }
void write_json(Writer& w, const OntologyRelationAtom& atom) { write_atom(w, atom); }

void write_json(Writer& w, const OntologyAtomBuiltin& builtin) {
  w.begin_object();
  builtin_members(w, builtin);
  w.end_object();
}

void write_json(Writer& w, const OntologyAggregateExpr& aggregate) {
  w.begin_object();
  aggregate_members(w, aggregate);
  w.end_object();
}

void write_json(Writer& w, const OntologyAggregateSource& source) {
  w.begin_object();
  source_members(w, source);
  w.end_object();
}

void write_json(Writer& w, const OntologyComparisonOperand& operand) { write_operand(w, operand); }
void write_json(Writer& w, const OntologyExpression& expression) { write_expression(w, expression); }

std::string to_json(OntologyComparator comparator) { return json::quote(word(comparator)); }
std::string to_json(OntologyAggregateOp op) { return json::quote(word(op)); }

std::expected<OntologyProgram, Error> program_from_json_value(const Value& value) {
  auto r = TESMAR_TRY(RecordReader::open(value, "struct OntologyProgram"));
  auto relations = TESMAR_TRY(read_list<OntologyRelationDecl>(r, "relations", read_relation));
  auto rules = TESMAR_TRY(read_list<OntologyRule>(r, "rules", read_rule));
  auto invariants = TESMAR_TRY(read_list<OntologyInvariant>(r, "invariants", read_invariant));
  return OntologyProgram{std::move(relations), std::move(rules), std::move(invariants)};
}

std::expected<OntologyProgram, Error> program_from_json(std::string_view text) {
  auto value = TESMAR_TRY(json::parse(text, strict()));
  return program_from_json_value(value);
}

std::expected<OntologyClause, Error> clause_from_json_value(const Value& value) { return read_clause(value); }

std::expected<OntologyClause, Error> clause_from_json(std::string_view text) {
  auto value = TESMAR_TRY(json::parse(text, strict()));
  return read_clause(value);
}

std::expected<OntologyTerm, Error> term_from_json_value(const Value& value) { return read_term(value); }

std::expected<OntologyMutation, Error> mutation_from_json_value(const Value& value) {
  auto text = TESMAR_TRY(json::read_string(value));
  auto index = TESMAR_TRY(choose(text, kMutations));
  return static_cast<OntologyMutation>(index);
}

std::expected<OntologyAggregateOp, Error> aggregate_op_from_json_value(const Value& value) {
  auto text = TESMAR_TRY(json::read_string(value));
  auto index = TESMAR_TRY(choose(text, kAggregateOps));
  return static_cast<OntologyAggregateOp>(index);
}

}  // namespace tesmar::shell::evaluator
