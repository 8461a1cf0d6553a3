#include "shadow/parser/parser.hpp"

#include <charconv>
#include <vector>
#include "shadow/lexer/lexer.hpp"

namespace tesmar::shadow::parser {
namespace {

using diagnostics::Diagnostic;
using diagnostics::Position;
using diagnostics::SourceSpan;
using lexer::Token;
using lexer::TokenKind;
using namespace syntax;

template <typename T>
using Result = std::expected<T, Diagnostic>;

bool is_comparator(TokenKind k) { return k >= TokenKind::EqualsEquals && k <= TokenKind::GreaterEquals; }

bool is_aggregate_word(std::string_view w) { return w == "count" || w == "sum" || w == "min" || w == "max"; }

bool canonical_timestamp_shape(std::string_view s) {
  if (s.size() != 24) return false;
  for (std::size_t i = 0; i < 24; ++i) {
    const char c = s[i];
    switch (i) {
      case 4:
      case 7:
        if (c != '-') return false;
        break;
      case 10:
        if (c != 'T') return false;
        break;
      case 13:
      case 16:
        if (c != ':') return false;
        break;
      case 19:
        if (c != '.') return false;
        break;
      case 23:
        if (c != 'Z') return false;
        break;
      default:
        if (c < '0' || c > '9') return false;
    }
  }
  return true;
}

class Parser {
 public:
  Parser(std::vector<Token> tokens, std::string_view source_id) : tokens_(std::move(tokens)), source_id_(source_id) {}

  Result<Program> parse_program() {
    Program program;
    while (true) {
      const Token& t = cur();
      if (t.kind == TokenKind::Eof) return program;
      if (t.kind != TokenKind::Identifier) return fail(error_current_with_code("E1001", "expected a statement"));
      if (t.text == "invariant") {
        auto inv = parse_invariant();
        if (!inv) return fail(std::move(inv.error()));
        program.invariants.push_back(std::move(*inv));
      } else if (t.text == "relation") {
        auto decl = parse_declaration(false);
        if (!decl) return fail(std::move(decl.error()));
        program.relations.push_back(std::move(*decl));
      } else if (t.text == "atom" && at(1).kind == TokenKind::Identifier && at(1).text == "relation") {
        auto decl = parse_declaration(true);
        if (!decl) return fail(std::move(decl.error()));
        program.relations.push_back(std::move(*decl));
      } else if (t.text == "rule") {
        auto rule = parse_rule();
        if (!rule) return fail(std::move(rule.error()));
        program.rules.push_back(std::move(*rule));
      } else {
        return fail(Diagnostic::with_code(
            "E1002", t.span,
            "unexpected statement '" + t.text + "'; .dh V1 only allows atom relation, relation, rule, and invariant"));
      }
    }
  }

 private:
  // --- cursor -------------------------------------------------------------
  const Token& cur() const { return tokens_[index_]; }
  const Token& at(std::size_t ahead) const {
    const std::size_t i = index_ + ahead;
    return i < tokens_.size() ? tokens_[i] : tokens_.back();
  }
  bool is(TokenKind k) const { return cur().kind == k; }
  bool is_word(std::string_view w) const { return is(TokenKind::Identifier) && cur().text == w; }
  Token advance() {
    Token t = cur();
    if (t.kind != TokenKind::Eof) ++index_;
    return t;
  }
  template <typename T = Program>
  static std::unexpected<Diagnostic> fail(Diagnostic d) {
    return std::unexpected(std::move(d));
  }
  Diagnostic error_current(std::string_view message) const { return Diagnostic::without_code(cur().span, message); }
  Diagnostic error_current_with_code(std::string_view code, std::string_view message) const {
    return Diagnostic::with_code(code, cur().span, message);
  }
  SourceSpan join(Position start, Position end) const { return SourceSpan::join(source_id_, start, end); }
  // Consumes a token of kind `k`, else the coded diagnostic at the current token.
  Result<Token> expect(TokenKind k, std::string_view code, std::string_view message) {
    if (!is(k)) return std::unexpected(error_current_with_code(code, message));
    return advance();
  }

  // --- statements ---------------------------------------------------------
  Result<RelationDecl> parse_declaration(bool atom_keyword) {
    const Position start = cur().span.start;
    if (atom_keyword) advance();
    advance();  // "relation"
    RelationDecl decl;
    auto name = parse_relation_name();
    if (!name) return std::unexpected(std::move(name.error()));
    decl.name = std::move(*name);
    if (auto l = expect(TokenKind::LeftParen, "E1005", "expected '(' after relation name"); !l) return fail(l.error());
    if (!is(TokenKind::RightParen)) {
      while (true) {
        auto field = expect(TokenKind::Identifier, "E1007", "expected field name");
        if (!field) return fail(field.error());
        if (auto c = expect(TokenKind::Colon, "E1008", "expected ':' after field name"); !c) return fail(c.error());
        auto ty = expect(TokenKind::Identifier, "E1003", "expected a scalar type");
        if (!ty) return fail(ty.error());
        ScalarType st;
        if (ty->text == "text")
          st = ScalarType::Text;
        else if (ty->text == "int")
          st = ScalarType::Int;
        else if (ty->text == "float")
          st = ScalarType::Float;
        else if (ty->text == "bool")
          st = ScalarType::Bool;
        else if (ty->text == "timestamp")
          st = ScalarType::Timestamp;
        else
          return fail(Diagnostic::with_code("E1004", ty->span, "unsupported scalar type '" + ty->text + "'"));
        decl.fields.push_back(FieldDecl{field->text, st, join(field->span.start, ty->span.end)});
        if (!is(TokenKind::Comma)) break;
        advance();
      }
    }
    auto r = expect(TokenKind::RightParen, "E1006", "expected ')' after relation declaration");
    if (!r) return fail(r.error());
    decl.span = join(start, r->span.end);
    classify_relation(decl, atom_keyword);
    return decl;
  }

  Result<Rule> parse_rule() {
    const Position start = advance().span.start;  // "rule"
    Rule rule;
    if (is_word("retract")) {
      advance();
      rule.mutation = Mutation::Retract;
    } else if (is_word("assert")) {
      advance();
      rule.mutation = Mutation::Assert;
    }
    const Position head_start = cur().span.start;
    auto name = parse_relation_name();
    if (!name) return fail(name.error());
    rule.head.name = std::move(*name);
    if (auto l = expect(TokenKind::LeftParen, "E1025", "expected '(' after relation name"); !l) return fail(l.error());
    if (!is(TokenKind::RightParen)) {
      while (true) {
        auto t = parse_term();
        if (!t) return fail(t.error());
        if (std::holds_alternative<term::Wildcard>(*t)) {
          return fail(Diagnostic::with_code("E1024", span_of(*t), "rule heads cannot contain wildcards"));
        }
        rule.head.terms.push_back(std::move(*t));
        if (!is(TokenKind::Comma)) break;
        advance();
      }
    }
    if (!is(TokenKind::RightParen)) return fail(error_current("expected ')' after rule head"));
    rule.head.span = join(head_start, advance().span.end);
    if (auto c = expect(TokenKind::ColonDash, "E1009", "expected ':-' after rule head"); !c) return fail(c.error());
    auto body = parse_clause_list();
    if (!body) return fail(body.error());
    rule.body = std::move(*body);
    auto dot = expect(TokenKind::Dot, "E1010", "expected '.' after rule body");
    if (!dot) return fail(dot.error());
    rule.span = join(start, dot->span.end);
    return rule;
  }

  Result<Invariant> parse_invariant() {
    const Position start = advance().span.start;  // "invariant"
    Invariant inv;
    auto name = expect(TokenKind::Identifier, "E1011", "expected invariant name");
    if (!name) return fail(name.error());
    inv.name = name->text;
    if (auto l = expect(TokenKind::LeftParen, "E1012", "expected '(' after invariant name"); !l) return fail(l.error());
    if (!is(TokenKind::RightParen)) {
      while (true) {
        auto p = expect(TokenKind::Identifier, "E1013", "expected invariant parameter");
        if (!p) return fail(p.error());
        inv.parameters.push_back(p->text);
        if (!is(TokenKind::Comma)) break;
        advance();
      }
    }
    if (auto r = expect(TokenKind::RightParen, "E1014", "expected ')' after invariant head"); !r)
      return fail(r.error());
    if (auto c = expect(TokenKind::ColonDash, "E1015", "expected ':-' after invariant head"); !c)
      return fail(c.error());
    auto body = parse_clause_list();
    if (!body) return fail(body.error());
    inv.body = std::move(*body);
    auto dot = expect(TokenKind::Dot, "E1016", "expected '.' after invariant body");
    if (!dot) return fail(dot.error());
    inv.span = join(start, dot->span.end);
    return inv;
  }

  // --- clauses ------------------------------------------------------------
  Result<std::vector<Clause>> parse_clause_list() {
    std::vector<Clause> clauses;
    while (true) {
      auto c = parse_clause();
      if (!c) return fail(c.error());
      clauses.push_back(std::move(*c));
      if (!is(TokenKind::Comma)) return clauses;
      advance();
    }
  }

  bool relation_atom_ahead() const {
    std::size_t k = 0;
    if (at(k).kind != TokenKind::Identifier) return false;
    ++k;
    while (at(k).kind == TokenKind::Dot && at(k + 1).kind == TokenKind::Identifier) k += 2;
    return at(k).kind == TokenKind::LeftParen;
  }

  Comparator take_comparator() {
    const auto k = advance().kind;
    return static_cast<Comparator>(static_cast<int>(k) - static_cast<int>(TokenKind::EqualsEquals));
  }

  Result<Clause> parse_clause() {
    const Token& t0 = cur();
    const Token& t1 = at(1);
    if (t0.kind == TokenKind::Identifier && t0.text == "not") {
      const Position start = advance().span.start;
      auto atom = parse_relation_atom();
      if (!atom) return fail(atom.error());
      SourceSpan span = join(start, atom->span.end);
      return clause::NegatedRelation{std::move(*atom), std::move(span)};
    }
    if (t0.kind == TokenKind::Identifier && t1.kind == TokenKind::Equals) {
      const Token var = advance();
      advance();
      Expression expr;
      if (is_word("helper") && at(1).kind == TokenKind::Dot) {
        auto h = parse_helper_call();
        if (!h) return fail(h.error());
        expr = std::move(*h);
      } else if (at_aggregate_op()) {
        auto a = parse_aggregate_expr();
        if (!a) return fail(a.error());
        expr = std::move(*a);
      } else {
        auto term = parse_term();
        if (!term) return fail(term.error());
        expr = std::move(*term);
      }
      SourceSpan span = join(var.span.start, span_of(expr).end);
      return clause::Assignment{var.text, std::move(expr), std::move(span)};
    }
    if (at_aggregate_op()) {
      auto a = parse_aggregate_expr();
      if (!a) return fail(a.error());
      if (!is_comparator(cur().kind)) {
        return fail(
            Diagnostic::with_code("E1019", a->span, "aggregate expressions in clause position must be compared"));
      }
      const Comparator cmp = take_comparator();
      auto right = parse_comparison_operand();
      if (!right) return fail(right.error());
      SourceSpan span = join(a->span.start, span_of(*right).end);
      return clause::AggregateComparison{std::move(*a), cmp, std::move(*right), std::move(span)};
    }
    if (t0.kind == TokenKind::Identifier && t0.text == "helper" && t1.kind == TokenKind::Dot) {
      auto h = parse_helper_call();
      if (!h) return fail(h.error());
      if (!is_comparator(cur().kind)) {
        return fail(Diagnostic::with_code("E1018", h->span, "helper calls must appear in assignments or comparisons"));
      }
      const Comparator cmp = take_comparator();
      auto right = parse_comparison_operand();
      if (!right) return fail(right.error());
      SourceSpan span = join(h->span.start, span_of(*right).end);
      return clause::Comparison{ComparisonOperand(std::move(*h)), cmp, std::move(*right), std::move(span)};
    }
    if (relation_atom_ahead()) {
      auto atom = parse_relation_atom();
      if (!atom) return fail(atom.error());
      return clause::Relation{std::move(*atom)};
    }
    auto left = parse_comparison_operand();
    if (!left) return fail(left.error());
    if (!is_comparator(cur().kind)) {
      return fail(Diagnostic::with_code("E1017", span_of(*left),
                                        "expected a relation atom, assignment, or comparison in rule body"));
    }
    const Comparator cmp = take_comparator();
    auto right = parse_comparison_operand();
    if (!right) return fail(right.error());
    SourceSpan span = join(span_of(*left).start, span_of(*right).end);
    return clause::Comparison{std::move(*left), cmp, std::move(*right), std::move(span)};
  }

  Result<ComparisonOperand> parse_comparison_operand() {
    if (is_word("helper") && at(1).kind == TokenKind::Dot) {
      auto h = parse_helper_call();
      if (!h) return fail(h.error());
      return ComparisonOperand(std::move(*h));
    }
    auto t = parse_term();
    if (!t) return fail(t.error());
    return ComparisonOperand(std::move(*t));
  }

  Result<Term> parse_term() {
    const Token& t = cur();
    switch (t.kind) {
      case TokenKind::Identifier: {
        if (t.text == "_") return Term(term::Wildcard{advance().span});
        if (t.text == "true" || t.text == "false") {
          const bool v = t.text == "true";
          return Term(term::Literal{literal::Boolean{v}, advance().span});
        }
        if (t.text == "timestamp" && at(1).kind == TokenKind::LeftParen) return parse_timestamp_literal();
        Token tok = advance();
        return Term(term::Variable{std::move(tok.text), std::move(tok.span)});
      }
      case TokenKind::Integer: {
        Token tok = advance();
        std::string_view digits = tok.text;
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        std::int64_t value = 0;
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec != std::errc() || ptr != digits.data() + digits.size() || digits.empty()) {
          return fail(Diagnostic::with_code("E1039", tok.span, "invalid integer literal '" + tok.text + "'"));
        }
        return Term(term::Literal{literal::Integer{value}, std::move(tok.span)});
      }
      case TokenKind::Float: {
        Token tok = advance();
        return Term(term::Literal{literal::Float{std::move(tok.text)}, std::move(tok.span)});
      }
      case TokenKind::String: {
        Token tok = advance();
        return Term(term::Literal{literal::Text{std::move(tok.text)}, std::move(tok.span)});
      }
      default:
        return fail(error_current_with_code("E1038", "expected a term"));
    }
  }

  Result<Term> parse_timestamp_literal() {
    const Position start = advance().span.start;
    if (auto l = expect(TokenKind::LeftParen, "E1005", "expected '(' after timestamp"); !l) return fail(l.error());
    auto s =
        expect(TokenKind::String, "E1038", "timestamp literal expects a quoted canonical UTC millisecond timestamp");
    if (!s) return fail(s.error());
    if (!canonical_timestamp_shape(s->text)) {
      return fail(Diagnostic::with_code(
          "E1038", s->span,
          "timestamp '" + s->text + "' must use canonical UTC millisecond form YYYY-MM-DDTHH:MM:SS.mmmZ"));
    }
    auto r = expect(TokenKind::RightParen, "E1006", "expected ')' after timestamp literal");
    if (!r) return fail(r.error());
    return Term(term::Literal{literal::Timestamp{std::move(s->text)}, join(start, r->span.end)});
  }

  // --- relation atoms, aggregates, helper calls ----------------------------
  Result<std::string> parse_relation_name() {
    if (!is(TokenKind::Identifier)) return fail(error_current("expected relation name"));
    std::string name = advance().text;
    while (is(TokenKind::Dot)) {
      advance();
      if (!is(TokenKind::Identifier)) {
        return fail(error_current_with_code("E1037", "expected relation name segment after '.'"));
      }
      name += '.';
      name += advance().text;
    }
    return name;
  }

  // Terms up to the closing ')' after an opening '(' already consumed; `code`/`message`
  // name the failure when something else follows a term.
  Result<std::vector<Term>> parse_term_list(std::string_view code, std::string_view message, Position& end) {
    std::vector<Term> terms;
    if (is(TokenKind::RightParen)) {
      end = advance().span.end;
      return terms;
    }
    while (true) {
      auto t = parse_term();
      if (!t) return fail(t.error());
      terms.push_back(std::move(*t));
      if (is(TokenKind::Comma)) {
        advance();
        continue;
      }
      if (is(TokenKind::RightParen)) {
        end = advance().span.end;
        return terms;
      }
      return fail(error_current_with_code(code, message));
    }
  }

  Result<RelationAtom> parse_relation_atom() {
    const Position start = cur().span.start;
    auto name = parse_relation_name();
    if (!name) return fail(name.error());
    if (auto l = expect(TokenKind::LeftParen, "E1025", "expected '(' after relation name"); !l) return fail(l.error());
    Position end;
    auto terms = parse_term_list("E1026", "expected ')' after relation atom", end);
    if (!terms) return fail(terms.error());
    return RelationAtom{std::move(*name), std::move(*terms), join(start, end)};
  }

  bool at_aggregate_op() const { return is(TokenKind::Identifier) && is_aggregate_word(cur().text); }

  Result<AggregateExpr> parse_aggregate_expr() {
    const Token op_token = advance();
    AggregateOp op;
    if (op_token.kind != TokenKind::Identifier) {
      return fail(Diagnostic::with_code("E1020", op_token.span, "expected an aggregate operator"));
    }
    if (op_token.text == "count")
      op = AggregateOp::Count;
    else if (op_token.text == "sum")
      op = AggregateOp::Sum;
    else if (op_token.text == "min")
      op = AggregateOp::Min;
    else if (op_token.text == "max")
      op = AggregateOp::Max;
    else
      return fail(Diagnostic::with_code("E1020", op_token.span, "expected an aggregate operator"));
    const Position source_start = cur().span.start;
    auto name = parse_relation_name();
    if (!name) return fail(name.error());
    if (auto l = expect(TokenKind::LeftParen, "E1021", "expected '(' after aggregate relation"); !l)
      return fail(l.error());
    Position end;
    auto terms = parse_term_list("E1022", "expected ')' after aggregate source", end);
    if (!terms) return fail(terms.error());
    std::optional<std::string> value_variable;
    const TokenKind after = at(2).kind;
    const bool closes =
        after == TokenKind::RightParen || after == TokenKind::Comma || after == TokenKind::Dot || is_comparator(after);
    if (is(TokenKind::Comma) && at(1).kind == TokenKind::Identifier && closes) {
      advance();
      if (!is(TokenKind::Identifier))
        return fail(error_current_with_code("E1023", "expected aggregate value variable"));
      Token v = advance();
      end = v.span.end;
      value_variable = std::move(v.text);
    }
    AggregateSource source{std::move(*name), std::move(*terms), std::move(value_variable), join(source_start, end)};
    return AggregateExpr{op, std::move(source), join(op_token.span.start, end)};
  }

  Result<HelperCall> parse_helper_call() {
    const Position start = cur().span.start;
    if (!is(TokenKind::Identifier)) return fail(error_current("expected helper name"));
    const Token first = advance();
    if (first.text != "helper") {
      return fail(Diagnostic::with_code("E1034", first.span, "helper calls must start with 'helper.'"));
    }
    std::string name = "helper";
    while (true) {
      if (auto d = expect(TokenKind::Dot, "E1035", "expected '.' in helper name"); !d) return fail(d.error());
      auto seg = expect(TokenKind::Identifier, "E1036", "expected helper name segment");
      if (!seg) return fail(seg.error());
      name += '.';
      name += seg->text;
      if (!(is(TokenKind::Dot) && at(1).kind != TokenKind::LeftParen)) break;
    }
    if (auto l = expect(TokenKind::LeftParen, "E1032", "expected '(' after helper name"); !l) return fail(l.error());
    Position end;
    auto args = parse_term_list("E1033", "expected ')' after helper call", end);
    if (!args) return fail(args.error());
    return HelperCall{std::move(name), std::move(*args), join(start, end)};
  }

  std::vector<Token> tokens_;
  std::string_view source_id_;
  std::size_t index_ = 0;
};

}  // namespace

std::expected<syntax::Program, diagnostics::Diagnostic> parse(std::string_view source_id, std::string_view text) {
  auto tokens = lexer::lex(source_id, text);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  return Parser(std::move(*tokens), source_id).parse_program();
}

}  // namespace tesmar::shadow::parser
