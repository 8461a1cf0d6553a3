#include "cli/lang/lexer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tesmar::cli::lang::lexer {
namespace {

using diagnostics::Diagnostic;
using diagnostics::Position;
using diagnostics::SourceSpan;

std::string kind_name(TokenKind k) {
  static constexpr const char* kNames[] = {
      "Identifier", "Integer", "Float",        "String",    "LParen", "RParen",     "Comma",   "Dot",           "Colon",
      "ColonDash",  "Equals",  "EqualsEquals", "NotEquals", "Less",   "LessEquals", "Greater", "GreaterEquals", "Eof"};
  return kNames[static_cast<int>(k)];
}

// "Kind(text) Kind ..." without the final Eof, or "code@line:col message".
std::string lex_text(std::string_view source) {
  auto tokens = lex("t.dh", source);
  if (!tokens) {
    const Diagnostic& d = tokens.error();
    return *d.code + "@" + std::to_string(d.span.start.line) + ":" + std::to_string(d.span.start.column) + " " +
           d.message;
  }
  std::string out;
  for (const auto& t : *tokens) {
    if (t.kind == TokenKind::Eof) break;
    if (!out.empty()) out += ' ';
    out += kind_name(t.kind);
    if (!t.text.empty()) out += "(" + t.text + ")";
  }
  return out;
}

struct Case {
  std::string_view input;
  std::string_view want;
};

const Case kCases[] = {
    {"", ""},
    {"x-1", "Identifier(x) Integer(-1)"},
    {"1-2", "Integer(1) Integer(-2)"},
    {"a--b", "Identifier(a)"},
    {"1. ", "Integer(1) Dot"},
    {"1.5.2", "Float(1.5) Dot Integer(2)"},
    {"007", "Integer(007)"},
    {"-0.50", "Float(-0.50)"},
    {"12ab", "Integer(12) Identifier(ab)"},
    {"a.b", "Identifier(a) Dot Identifier(b)"},
    {"a. b", "Identifier(a) Dot Identifier(b)"},
    {"::-", "Colon ColonDash"},
    {":=", "Colon Equals"},
    {"=<", "Equals Less"},
    {"== != <= >= < > =", "EqualsEquals NotEquals LessEquals GreaterEquals Less Greater Equals"},
    {"( ) , .", "LParen RParen Comma Dot"},
    {"_ _x x_1", "Identifier(_) Identifier(_x) Identifier(x_1)"},
    {"\"a\tb\"", "String(a\tb)"},
    {"\"a\\tb\"", "String(a\tb)"},
    {"\"a\\\"b\"", "String(a\"b)"},
    {"\"\\\\ \\n \\r\"", "String(\\ \n \r)"},
    {"\"é\"", "String(é)"},
    {"-x", "E0003@1:1 unexpected '-'; negative literals must be followed by digits"},
    {"a -", "E0003@1:3 unexpected '-'; negative literals must be followed by digits"},
    {"! ", "E0001@1:1 unexpected '!'; .dh V1 only supports '!=' as a comparator"},
    {"é", "E0002@1:1 unexpected character '\\u{e9}'"},
    {"#", "E0002@1:1 unexpected character '#'"},
    {"'", "E0002@1:1 unexpected character '\\''"},
    {"\\", "E0002@1:1 unexpected character '\\\\'"},
    {"ab\x01", "E0002@1:3 unexpected character '\\u{1}'"},
    {"x \"abc", "E0004@1:3 unterminated string literal"},
    {"x \"ab\\", "E0005@1:3 unterminated escape sequence"},
    {"\"a\\q\"", "E0006@1:4 unsupported escape sequence '\\q'"},
    {"\"a\\\nb\"", "E0006@1:4 unsupported escape sequence '\\\n'"},
    {"\"ab\ncd\"", "E0007@1:4 newline is not allowed inside a string literal"},
    {"\"ab\rcd\"", "E0007@1:4 newline is not allowed inside a string literal"},
    {"\xff", "E0002@1:1 unexpected character '\\u{fffd}'"},
};

TEST(Lexer, TokensAndErrors) {
  for (const auto& c : kCases) EXPECT_EQ(lex_text(c.input), c.want) << c.input;
}

Position eof_position(std::string_view source) {
  auto tokens = lex("t.dh", source);
  EXPECT_TRUE(tokens.has_value());
  if (!tokens) return {};
  EXPECT_EQ(tokens->back().kind, TokenKind::Eof);
  EXPECT_EQ(tokens->back().span.start, tokens->back().span.end);
  return tokens->back().span.start;
}

TEST(Lexer, EofPositions) {
  EXPECT_EQ(eof_position(""), (Position{0, 1, 1}));
  EXPECT_EQ(eof_position("-- note"), (Position{7, 1, 8}));
  // A lone carriage return does not end a comment but still starts a line.
  EXPECT_EQ(eof_position("-- x\ry"), (Position{6, 2, 2}));
  EXPECT_EQ(eof_position("-- x\r\n"), (Position{6, 3, 1}));
}

TEST(Lexer, CarriageReturnAndLineFeedEachStartALine) {
  auto tokens = lex("t.dh", "a\r\nb");
  ASSERT_TRUE(tokens.has_value());
  ASSERT_EQ(tokens->size(), 3u);
  EXPECT_EQ((*tokens)[1].span.start, (Position{3, 3, 1}));
}

TEST(Lexer, SpansCountCharactersNotBytes) {
  auto tokens = lex("src.dh", "\"ab\" \"é\" x");
  ASSERT_TRUE(tokens.has_value());
  EXPECT_EQ((*tokens)[0].span, SourceSpan::join("src.dh", Position{0, 1, 1}, Position{4, 1, 5}));
  EXPECT_EQ((*tokens)[1].span, SourceSpan::join("src.dh", Position{5, 1, 6}, Position{9, 1, 9}));
  EXPECT_EQ((*tokens)[2].span.start, (Position{10, 1, 10}));
  EXPECT_EQ((*tokens)[2].span.end, (Position{11, 1, 11}));
}

TEST(Lexer, OperatorSpansCoverBothCharacters) {
  auto tokens = lex("t.dh", "a :- b");
  ASSERT_TRUE(tokens.has_value());
  EXPECT_EQ((*tokens)[1].span.start.column, 3u);
  EXPECT_EQ((*tokens)[1].span.end.column, 5u);
}

TEST(Diagnostics, TextForm) {
  const SourceSpan span = SourceSpan::join("ontology/rules.dh", Position{40, 3, 14}, Position{41, 5, 2});
  const auto coded = Diagnostic::with_code("E1010", span, "expected '.' after rule body");
  EXPECT_EQ(diagnostics::message(coded), "ontology/rules.dh:3:14: E1010: expected '.' after rule body");
  const auto plain = Diagnostic::without_code(span, "expected '.' after rule body");
  EXPECT_EQ(diagnostics::message(plain), "ontology/rules.dh:3:14: expected '.' after rule body");
  const auto empty = Diagnostic::without_code(SourceSpan{}, "m");
  EXPECT_EQ(diagnostics::message(empty), ":0:0: m");
}

}  // namespace
}  // namespace tesmar::cli::lang::lexer
