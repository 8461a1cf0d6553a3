#include "shadow/lexer/lexer.hpp"

#include <gtest/gtest.h>

namespace tesmar::shadow::lexer {
namespace {

std::string kinds(std::string_view text) {
  auto tokens = lex("t.dh", text);
  if (!tokens) return "error: " + diagnostics::to_string(tokens.error());
  std::string out;
  for (const auto& t : *tokens) {
    if (!out.empty()) out += ' ';
    out += std::to_string(static_cast<int>(t.kind));
    if (!t.text.empty()) out += "(" + t.text + ")";
  }
  return out;
}

struct Case {
  std::string_view input;
  std::string_view want;
};

TEST(ShadowLexer, TokenSequences) {
  const Case cases[] = {
      {"", "17"},
      {"  -- only a comment\n", "17"},
      {"x-5", "0(x) 1(-5) 17"},
      {"x --5", "0(x) 17"},
      {"1.", "1(1) 7 17"},
      {"1.5.2", "2(1.5) 7 1(2) 17"},
      {":-5", "9 1(5) 17"},
      {"a == b != c <= d >= e < f > g = h : i",
       "0(a) 11 0(b) 12 0(c) 14 0(d) 16 0(e) 13 0(f) 15 0(g) 10 0(h) 8 0(i) 17"},
      {"\"a\\\"b\\\\c\\n\\t\\r\"", "3(a\"b\\c\n\t\r) 17"},
      {"_ ( ) ,", "0(_) 4 5 6 17"},
  };
  for (const auto& c : cases) EXPECT_EQ(kinds(c.input), c.want) << c.input;
}

TEST(ShadowLexer, Diagnostics) {
  const Case cases[] = {
      {"!", "error: t.dh:1:1: E0001: unexpected '!'; .dh V1 only supports '!=' as a comparator"},
      {"a ! b", "error: t.dh:1:3: E0001: unexpected '!'; .dh V1 only supports '!=' as a comparator"},
      {"x\n  \xC3\xA9", "error: t.dh:2:3: E0002: unexpected character '\\u{e9}'"},
      {"\x0c", "error: t.dh:1:1: E0002: unexpected character '\\u{c}'"},
      {"'", "error: t.dh:1:1: E0002: unexpected character '\\''"},
      {"x - 5", "error: t.dh:1:3: E0003: unexpected '-'; negative literals must be followed by digits"},
      {"-", "error: t.dh:1:1: E0003: unexpected '-'; negative literals must be followed by digits"},
      {"  \"abc", "error: t.dh:1:3: E0004: unterminated string literal"},
      {"\"ab\\", "error: t.dh:1:1: E0005: unterminated escape sequence"},
      {"\"a\\'\"", "error: t.dh:1:4: E0006: unsupported escape sequence '\\''"},
      {"\"a\nb\"", "error: t.dh:1:3: E0007: newline is not allowed inside a string literal"},
  };
  for (const auto& c : cases) EXPECT_EQ(kinds(c.input), c.want) << c.input;
}

TEST(ShadowLexer, PositionsCountCharactersAndLineBreaks) {
  auto tokens = lex("t.dh", "\"\xC3\xA9\" x\r\ny");
  ASSERT_TRUE(tokens);
  EXPECT_EQ((*tokens)[0].span.end.offset, 4u);
  EXPECT_EQ((*tokens)[0].span.end.column, 4u);
  EXPECT_EQ((*tokens)[1].span.start.column, 5u);
  // CR LF counts as two line breaks.
  EXPECT_EQ((*tokens)[2].span.start.line, 3u);
  EXPECT_EQ((*tokens)[3].kind, TokenKind::Eof);
  EXPECT_EQ((*tokens)[3].span.start.offset, 9u);
}

}  // namespace
}  // namespace tesmar::shadow::lexer
