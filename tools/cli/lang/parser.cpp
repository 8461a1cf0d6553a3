#include "cli/lang/parser.hpp"

#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "cli/lang/lexer.hpp"
#include "core/time/timestamp.hpp"

namespace tesmar::cli::lang::parser {
namespace {

using diagnostics::Diagnostic;
using diagnostics::Position;
using diagnostics::SourceSpan;
using lexer::Token;
using lexer::TokenKind;

template <typename T>
using Result = std::expected<T, Diagnostic>;

bool is_comparator(TokenKind kind) {
  switch (kind) {
    case TokenKind::EqualsEquals:
    case TokenKind::NotEquals:
    case TokenKind::Less:
    case TokenKind::LessEquals:
    case TokenKind::Greater:
    case TokenKind::GreaterEquals:
      return true;
    default:
      return false;
  }
}

class Parser {
 public:
  Parser(std::string_view source_id, std::vector<Token> tokens) : source_id_(source_id), tokens_(std::move(tokens)) {}

  Result<ir::Program> parse_program();

 private:
  // --- token access -------------------------------------------------------------------
  const Token& at(std::size_t ahead = 0) const {
    const std::size_t i = index_ + ahead;
    return i < tokens_.size() ? tokens_[i] : tokens_.back();
  }
  const Token& current() const { return at(0); }
  bool current_is(TokenKind kind) const { return current().kind == kind; }
  bool is_word(const Token& t, std::string_view word) const {
    return t.kind == TokenKind::Identifier && t.text == word;
  }
  Token consume() {
    Token t = current();
    if (t.kind != TokenKind::Eof) ++index_;
    return t;
  }
  // The end of the token consumed last.
  Position last_end() const { return tokens_[index_ == 0 ? 0 : index_ - 1].span.end; }
  SourceSpan span_from(Position start) const { return SourceSpan::join(source_id_, start, last_end()); }

  Diagnostic error_here(std::optional<std::string_view> code, std::string message) const {
    if (code) return Diagnostic::with_code(*code, current().span, std::move(message));
    return Diagnostic::without_code(current().span, std::move(message));
  }
  Result<Token> expect(TokenKind kind, std::optional<std::string_view> code, std::string_view message) {
    if (!current_is(kind)) return std::unexpected(error_here(code, std::string(message)));
    return consume();
  }
  void consume_comma() {
    if (current_is(TokenKind::Comma)) consume();
  }

  // --- statements ---------------------------------------------------------------------
  Result<ir::RelationDecl> parse_relation_decl(bool atom_form);
  Result<std::string> parse_relation_name();
  Result<ir::Rule> parse_rule();
  Result<ir::Invariant> parse_invariant();

  // --- bodies -------------------------------------------------------------------------
  Result<std::vector<ir::Clause>> parse_clause_list();
  Result<ir::Clause> parse_clause();
  Result<ir::Term> parse_term();
  Result<ir::Term> parse_timestamp_literal();
  Result<std::vector<ir::Term>> parse_argument_list(std::string_view close_code, std::string_view close_message);
  Result<ir::RelationAtom> parse_relation_atom();
  Result<ir::HelperCall> parse_helper_call();
  Result<ir::AggregateExpr> parse_aggregate_expr();
  Result<ir::ComparisonOperand> parse_comparison_operand();
  Result<ir::Expression> parse_expression();
  bool at_aggregate_op() const;
  bool at_helper_call() const { return is_word(current(), "helper") && at(1).kind == TokenKind::Dot; }
  bool at_relation_atom() const;
  bool value_variable_follows() const;
  std::optional<ir::Comparator> consume_comparator();

  std::string_view source_id_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
};

// ---------------------------------------------------------------------------------------
// Statements

Result<ir::Program> Parser::parse_program() {
  ir::Program program;
  while (true) {
    const Token& t = current();
    if (t.kind == TokenKind::Eof) return program;
    if (is_word(t, "atom") && is_word(at(1), "relation")) {
      auto decl = parse_relation_decl(true);
      if (!decl) return std::unexpected(std::move(decl.error()));
      program.relations.push_back(std::move(*decl));
      continue;
    }
    if (t.kind != TokenKind::Identifier) return std::unexpected(error_here("E1001", "expected a statement"));
    if (t.text == "relation") {
      auto decl = parse_relation_decl(false);
      if (!decl) return std::unexpected(std::move(decl.error()));
      program.relations.push_back(std::move(*decl));
    } else if (t.text == "rule") {
      auto rule = parse_rule();
      if (!rule) return std::unexpected(std::move(rule.error()));
      program.rules.push_back(std::move(*rule));
    } else if (t.text == "invariant") {
      auto invariant = parse_invariant();
      if (!invariant) return std::unexpected(std::move(invariant.error()));
      program.invariants.push_back(std::move(*invariant));
    } else {
      return std::unexpected(error_here(
          "E1002",
          "unexpected statement '" + t.text + "'; .dh V1 only allows atom relation, relation, rule, and invariant"));
    }
  }
}

Result<std::string> Parser::parse_relation_name() {
  if (!current_is(TokenKind::Identifier)) return std::unexpected(error_here(std::nullopt, "expected relation name"));
  std::string name = consume().text;
  while (current_is(TokenKind::Dot)) {
    consume();
    auto segment = expect(TokenKind::Identifier, "E1037", "expected relation name segment after '.'");
    if (!segment) return std::unexpected(std::move(segment.error()));
    name += '.';
    name += segment->text;
  }
  return name;
}

Result<ir::RelationDecl> Parser::parse_relation_decl(bool atom_form) {
  const Position start = current().span.start;
  if (atom_form) consume();
  consume();  // "relation"
  auto name = parse_relation_name();
  if (!name) return std::unexpected(std::move(name.error()));
  ir::RelationDecl decl;
  decl.name = std::move(*name);
  if (auto open = expect(TokenKind::LParen, "E1005", "expected '(' after relation name"); !open) {
    return std::unexpected(std::move(open.error()));
  }
  if (current_is(TokenKind::RParen)) {
    consume();
  } else {
    while (true) {
      auto field_name = expect(TokenKind::Identifier, "E1007", "expected field name");
      if (!field_name) return std::unexpected(std::move(field_name.error()));
      if (auto colon = expect(TokenKind::Colon, "E1008", "expected ':' after field name"); !colon) {
        return std::unexpected(std::move(colon.error()));
      }
      auto type_word = expect(TokenKind::Identifier, "E1003", "expected a scalar type");
      if (!type_word) return std::unexpected(std::move(type_word.error()));
      ir::FieldDecl field;
      field.name = field_name->text;
      const std::string& w = type_word->text;
      if (w == "text") {
        field.ty = ir::ScalarType::Text;
      } else if (w == "int") {
        field.ty = ir::ScalarType::Int;
      } else if (w == "float") {
        field.ty = ir::ScalarType::Float;
      } else if (w == "bool") {
        field.ty = ir::ScalarType::Bool;
      } else if (w == "timestamp") {
        field.ty = ir::ScalarType::Timestamp;
      } else {
        return std::unexpected(Diagnostic::with_code("E1004", type_word->span, "unsupported scalar type '" + w + "'"));
      }
      field.span = SourceSpan::join(source_id_, field_name->span.start, type_word->span.end);
      decl.fields.push_back(std::move(field));
      if (current_is(TokenKind::Comma)) {
        consume();
        continue;
      }
      if (auto close = expect(TokenKind::RParen, "E1006", "expected ')' after relation declaration"); !close) {
        return std::unexpected(std::move(close.error()));
      }
      break;
    }
  }
  decl.span = span_from(start);
  ir::classify(decl, atom_form);
  return decl;
}

Result<ir::Rule> Parser::parse_rule() {
  ir::Rule rule;
  const Position start = consume().span.start;  // "rule"
  if (is_word(current(), "assert")) {
    consume();
    rule.mutation = ir::Mutation::Assert;
  } else if (is_word(current(), "retract")) {
    consume();
    rule.mutation = ir::Mutation::Retract;
  }
  const Position head_start = current().span.start;
  auto name = parse_relation_name();
  if (!name) return std::unexpected(std::move(name.error()));
  rule.head.name = std::move(*name);
  if (auto open = expect(TokenKind::LParen, "E1025", "expected '(' after relation name"); !open) {
    return std::unexpected(std::move(open.error()));
  }
  if (!current_is(TokenKind::RParen)) {
    while (true) {
      auto term = parse_term();
      if (!term) return std::unexpected(std::move(term.error()));
      if (term->kind == ir::TermKind::Wildcard) {
        return std::unexpected(Diagnostic::with_code("E1024", term->span, "rule heads cannot contain wildcards"));
      }
      rule.head.terms.push_back(std::move(*term));
      if (!current_is(TokenKind::Comma)) break;
      consume();
    }
  }
  if (auto close = expect(TokenKind::RParen, std::nullopt, "expected ')' after rule head"); !close) {
    return std::unexpected(std::move(close.error()));
  }
  rule.head.span = span_from(head_start);
  if (auto arrow = expect(TokenKind::ColonDash, "E1009", "expected ':-' after rule head"); !arrow) {
    return std::unexpected(std::move(arrow.error()));
  }
  auto body = parse_clause_list();
  if (!body) return std::unexpected(std::move(body.error()));
  rule.body = std::move(*body);
  if (auto dot = expect(TokenKind::Dot, "E1010", "expected '.' after rule body"); !dot) {
    return std::unexpected(std::move(dot.error()));
  }
  rule.span = span_from(start);
  return rule;
}

Result<ir::Invariant> Parser::parse_invariant() {
  ir::Invariant invariant;
  const Position start = consume().span.start;  // "invariant"
  auto name = expect(TokenKind::Identifier, "E1011", "expected invariant name");
  if (!name) return std::unexpected(std::move(name.error()));
  invariant.name = name->text;
  if (auto open = expect(TokenKind::LParen, "E1012", "expected '(' after invariant name"); !open) {
    return std::unexpected(std::move(open.error()));
  }
  if (!current_is(TokenKind::RParen)) {
    while (true) {
      auto parameter = expect(TokenKind::Identifier, "E1013", "expected invariant parameter");
      if (!parameter) return std::unexpected(std::move(parameter.error()));
      invariant.parameters.push_back(parameter->text);
      if (!current_is(TokenKind::Comma)) break;
      consume();
    }
  }
  if (auto close = expect(TokenKind::RParen, "E1014", "expected ')' after invariant head"); !close) {
    return std::unexpected(std::move(close.error()));
  }
  if (auto arrow = expect(TokenKind::ColonDash, "E1015", "expected ':-' after invariant head"); !arrow) {
    return std::unexpected(std::move(arrow.error()));
  }
  auto body = parse_clause_list();
  if (!body) return std::unexpected(std::move(body.error()));
  invariant.body = std::move(*body);
  if (auto dot = expect(TokenKind::Dot, "E1016", "expected '.' after invariant body"); !dot) {
    return std::unexpected(std::move(dot.error()));
  }
  invariant.span = span_from(start);
  return invariant;
}

// ---------------------------------------------------------------------------------------
// Bodies

Result<std::vector<ir::Clause>> Parser::parse_clause_list() {
  std::vector<ir::Clause> clauses;
  while (true) {
    auto clause = parse_clause();
    if (!clause) return std::unexpected(std::move(clause.error()));
    clauses.push_back(std::move(*clause));
    if (!current_is(TokenKind::Comma)) return clauses;
    consume();
  }
}

bool Parser::at_aggregate_op() const {
  const Token& t = current();
  return t.kind == TokenKind::Identifier &&
         (t.text == "count" || t.text == "sum" || t.text == "min" || t.text == "max");
}

bool Parser::at_relation_atom() const {
  if (!current_is(TokenKind::Identifier)) return false;
  std::size_t ahead = 1;
  while (at(ahead).kind == TokenKind::Dot && at(ahead + 1).kind == TokenKind::Identifier) ahead += 2;
  return at(ahead).kind == TokenKind::LParen;
}

std::optional<ir::Comparator> Parser::consume_comparator() {
  std::optional<ir::Comparator> c;
  switch (current().kind) {
    case TokenKind::EqualsEquals:
      c = ir::Comparator::Eq;
      break;
    case TokenKind::NotEquals:
      c = ir::Comparator::NotEq;
      break;
    case TokenKind::Less:
      c = ir::Comparator::Lt;
      break;
    case TokenKind::LessEquals:
      c = ir::Comparator::LtEq;
      break;
    case TokenKind::Greater:
      c = ir::Comparator::Gt;
      break;
    case TokenKind::GreaterEquals:
      c = ir::Comparator::GtEq;
      break;
    default:
      return std::nullopt;
  }
  consume();
  return c;
}

Result<ir::Clause> Parser::parse_clause() {
  const Position start = current().span.start;
  // 1. negation
  if (is_word(current(), "not")) {
    consume();
    auto atom = parse_relation_atom();
    if (!atom) return std::unexpected(std::move(atom.error()));
    return ir::Clause{ir::NegatedRelation{std::move(*atom), span_from(start)}};
  }
  // 2. assignment
  if (current_is(TokenKind::Identifier) && at(1).kind == TokenKind::Equals) {
    std::string variable = consume().text;
    consume();
    auto expression = parse_expression();
    if (!expression) return std::unexpected(std::move(expression.error()));
    return ir::Clause{ir::Assignment{std::move(variable), std::move(*expression), span_from(start)}};
  }
  // 3. aggregate comparison
  if (at_aggregate_op()) {
    auto aggregate = parse_aggregate_expr();
    if (!aggregate) return std::unexpected(std::move(aggregate.error()));
    const auto comparator = consume_comparator();
    if (!comparator) {
      return std::unexpected(
          Diagnostic::with_code("E1019", aggregate->span, "aggregate expressions in clause position must be compared"));
    }
    auto right = parse_comparison_operand();
    if (!right) return std::unexpected(std::move(right.error()));
    return ir::Clause{ir::AggregateComparison{std::move(*aggregate), *comparator, std::move(*right), span_from(start)}};
  }
  // 4. helper call in clause position
  if (at_helper_call()) {
    auto call = parse_helper_call();
    if (!call) return std::unexpected(std::move(call.error()));
    const auto comparator = consume_comparator();
    if (!comparator) {
      return std::unexpected(
          Diagnostic::with_code("E1018", call->span, "helper calls must appear in assignments or comparisons"));
    }
    auto right = parse_comparison_operand();
    if (!right) return std::unexpected(std::move(right.error()));
    return ir::Clause{
        ir::Comparison{ir::ComparisonOperand{std::move(*call)}, *comparator, std::move(*right), span_from(start)}};
  }
  // 5. relation atom
  if (at_relation_atom()) {
    auto atom = parse_relation_atom();
    if (!atom) return std::unexpected(std::move(atom.error()));
    return ir::Clause{std::move(*atom)};
  }
  // 6. comparison
  auto left = parse_comparison_operand();
  if (!left) return std::unexpected(std::move(left.error()));
  const auto comparator = consume_comparator();
  if (!comparator) {
    return std::unexpected(Diagnostic::with_code("E1017", ir::operand_span(*left),
                                                 "expected a relation atom, assignment, or comparison in rule body"));
  }
  auto right = parse_comparison_operand();
  if (!right) return std::unexpected(std::move(right.error()));
  return ir::Clause{ir::Comparison{std::move(*left), *comparator, std::move(*right), span_from(start)}};
}

Result<ir::Expression> Parser::parse_expression() {
  if (at_helper_call()) {
    auto call = parse_helper_call();
    if (!call) return std::unexpected(std::move(call.error()));
    return ir::Expression{std::move(*call)};
  }
  if (at_aggregate_op()) {
    auto aggregate = parse_aggregate_expr();
    if (!aggregate) return std::unexpected(std::move(aggregate.error()));
    return ir::Expression{std::move(*aggregate)};
  }
  auto term = parse_term();
  if (!term) return std::unexpected(std::move(term.error()));
  return ir::Expression{std::move(*term)};
}

Result<ir::ComparisonOperand> Parser::parse_comparison_operand() {
  if (at_helper_call()) {
    auto call = parse_helper_call();
    if (!call) return std::unexpected(std::move(call.error()));
    return ir::ComparisonOperand{std::move(*call)};
  }
  auto term = parse_term();
  if (!term) return std::unexpected(std::move(term.error()));
  return ir::ComparisonOperand{std::move(*term)};
}

Result<std::vector<ir::Term>> Parser::parse_argument_list(std::string_view close_code, std::string_view close_message) {
  // The caller has consumed "(".
  std::vector<ir::Term> terms;
  if (!current_is(TokenKind::RParen)) {
    while (true) {
      auto term = parse_term();
      if (!term) return std::unexpected(std::move(term.error()));
      terms.push_back(std::move(*term));
      if (!current_is(TokenKind::Comma)) break;
      consume();
    }
  }
  if (auto close = expect(TokenKind::RParen, close_code, close_message); !close) {
    return std::unexpected(std::move(close.error()));
  }
  return terms;
}

Result<ir::RelationAtom> Parser::parse_relation_atom() {
  const Position start = current().span.start;
  auto name = parse_relation_name();
  if (!name) return std::unexpected(std::move(name.error()));
  if (auto open = expect(TokenKind::LParen, "E1025", "expected '(' after relation name"); !open) {
    return std::unexpected(std::move(open.error()));
  }
  auto terms = parse_argument_list("E1026", "expected ')' after relation atom");
  if (!terms) return std::unexpected(std::move(terms.error()));
  return ir::RelationAtom{std::move(*name), std::move(*terms), span_from(start)};
}

Result<ir::HelperCall> Parser::parse_helper_call() {
  const Position start = current().span.start;
  if (!current_is(TokenKind::Identifier)) return std::unexpected(error_here(std::nullopt, "expected helper name"));
  if (current().text != "helper") {
    return std::unexpected(error_here("E1034", "helper calls must start with 'helper.'"));
  }
  std::string name = consume().text;
  do {
    if (auto dot = expect(TokenKind::Dot, "E1035", "expected '.' in helper name"); !dot) {
      return std::unexpected(std::move(dot.error()));
    }
    auto segment = expect(TokenKind::Identifier, "E1036", "expected helper name segment");
    if (!segment) return std::unexpected(std::move(segment.error()));
    name += '.';
    name += segment->text;
  } while (current_is(TokenKind::Dot) && at(1).kind != TokenKind::LParen);
  if (auto open = expect(TokenKind::LParen, "E1032", "expected '(' after helper name"); !open) {
    return std::unexpected(std::move(open.error()));
  }
  auto arguments = parse_argument_list("E1033", "expected ')' after helper call");
  if (!arguments) return std::unexpected(std::move(arguments.error()));
  return ir::HelperCall{std::move(name), std::move(*arguments), span_from(start)};
}

// The aggregate's ", v" is its value variable only when what follows v cannot begin the next
// clause: a closing parenthesis, a comma, a comparator, the end, or a "." that does not start
// a dotted relation name or a call.
bool Parser::value_variable_follows() const {
  if (!current_is(TokenKind::Comma) || at(1).kind != TokenKind::Identifier) return false;
  const Token& after = at(2);
  switch (after.kind) {
    case TokenKind::RParen:
    case TokenKind::Comma:
    case TokenKind::Eof:
      return true;
    case TokenKind::Dot: {
      const bool name_follows =
          at(3).kind == TokenKind::Identifier && (at(4).kind == TokenKind::LParen || at(4).kind == TokenKind::Dot);
      return !name_follows;
    }
    default:
      return is_comparator(after.kind);
  }
}

Result<ir::AggregateExpr> Parser::parse_aggregate_expr() {
  const Position start = current().span.start;
  const Token op_token = current();
  ir::AggregateExpr aggregate;
  if (is_word(op_token, "count")) {
    aggregate.op = ir::AggregateOp::Count;
  } else if (is_word(op_token, "sum")) {
    aggregate.op = ir::AggregateOp::Sum;
  } else if (is_word(op_token, "min")) {
    aggregate.op = ir::AggregateOp::Min;
  } else if (is_word(op_token, "max")) {
    aggregate.op = ir::AggregateOp::Max;
  } else {
    return std::unexpected(error_here("E1020", "expected an aggregate operator"));
  }
  consume();
  const Position source_start = current().span.start;
  auto relation = parse_relation_name();
  if (!relation) return std::unexpected(std::move(relation.error()));
  aggregate.source.relation = std::move(*relation);
  if (auto open = expect(TokenKind::LParen, "E1021", "expected '(' after aggregate relation"); !open) {
    return std::unexpected(std::move(open.error()));
  }
  auto terms = parse_argument_list("E1022", "expected ')' after aggregate source");
  if (!terms) return std::unexpected(std::move(terms.error()));
  aggregate.source.terms = std::move(*terms);
  if (value_variable_follows()) {
    consume_comma();
    auto variable = expect(TokenKind::Identifier, "E1023", "expected aggregate value variable");
    if (!variable) return std::unexpected(std::move(variable.error()));
    aggregate.source.value_variable = variable->text;
  }
  aggregate.source.span = span_from(source_start);
  aggregate.span = span_from(start);
  return aggregate;
}

Result<ir::Term> Parser::parse_term() {
  const Token& t = current();
  switch (t.kind) {
    case TokenKind::Identifier: {
      if (t.text == "_") return ir::Term::wildcard(consume().span);
      if (t.text == "true" || t.text == "false") {
        const bool value = t.text == "true";
        return ir::Term::literal(ir::Literal::of_boolean(value), consume().span);
      }
      if (t.text == "timestamp" && at(1).kind == TokenKind::LParen) return parse_timestamp_literal();
      Token word = consume();
      return ir::Term::variable(std::move(word.text), std::move(word.span));
    }
    case TokenKind::Integer: {
      std::int64_t value = 0;
      const char* first = t.text.data();
      const char* last = first + t.text.size();
      const auto [ptr, ec] = std::from_chars(first, last, value);
      if (ec != std::errc() || ptr != last || t.text.empty()) {
        return std::unexpected(error_here("E1039", "invalid integer literal '" + t.text + "'"));
      }
      return ir::Term::literal(ir::Literal::of_integer(value), consume().span);
    }
    case TokenKind::Float: {
      Token number = consume();
      return ir::Term::literal(ir::Literal::of_float(std::move(number.text)), std::move(number.span));
    }
    case TokenKind::String: {
      Token text = consume();
      return ir::Term::literal(ir::Literal::of_text(std::move(text.text)), std::move(text.span));
    }
    default:
      return std::unexpected(error_here("E1038", "expected a term"));
  }
}

Result<ir::Term> Parser::parse_timestamp_literal() {
  const Position start = consume().span.start;  // "timestamp"
  if (auto open = expect(TokenKind::LParen, "E1005", "expected '(' after timestamp"); !open) {
    return std::unexpected(std::move(open.error()));
  }
  if (!current_is(TokenKind::String)) {
    return std::unexpected(
        error_here("E1038", "timestamp literal expects a quoted canonical UTC millisecond timestamp"));
  }
  Token text = consume();
  if (auto canonical = core::time::validate_canonical_timestamp(text.text); !canonical) {
    return std::unexpected(Diagnostic::with_code("E1038", text.span, core::time::message(canonical.error())));
  }
  if (auto close = expect(TokenKind::RParen, "E1006", "expected ')' after timestamp literal"); !close) {
    return std::unexpected(std::move(close.error()));
  }
  return ir::Term::literal(ir::Literal::of_timestamp(std::move(text.text)), span_from(start));
}

}  // namespace

std::expected<ir::Program, diagnostics::Diagnostic> parse(std::string_view source_id, std::string_view source) {
  auto tokens = lexer::lex(source_id, source);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  return Parser(source_id, std::move(*tokens)).parse_program();
}

}  // namespace tesmar::cli::lang::parser
