#include "rhai/lexer/lexer.hpp"

#include <gtest/gtest.h>

namespace tesmar::rhai {
namespace {

std::string kinds(std::string_view src) {
  std::string out;
  for (const auto& t : tokenize(src, LexOptions{})) {
    if (!out.empty()) out += ' ';
    switch (t.kind) {
      case Tok::Int:
        out += "I" + std::to_string(t.i);
        break;
      case Tok::Float:
        out += "F";
        break;
      case Tok::Str:
        out += "S(" + t.text + ")";
        break;
      case Tok::StrPart:
        out += "P(" + t.text + ")";
        break;
      case Tok::Ident:
        out += t.text;
        break;
      case Tok::Error:
        out += "E(" + t.text + ")";
        break;
      default:
        out += std::string(token_text(t.kind));
        break;
    }
  }
  return out;
}

struct Case {
  std::string_view src;
  std::string_view want;
};

constexpr Case kCases[] = {
    {"a..b", "a .. b end of script"},
    {"1..=5", "I1 ..= I5 end of script"},
    {"x?.y ?? z?[0]", "x ?. y ?? z ?[ I0 ] end of script"},
    {"a **= 2 >>= 1", "a **= I2 >>= I1 end of script"},
    {"#{a: 1}", "#{ a : I1 } end of script"},
    {"`a${b}c`", "` P(a) ${ b } P(c) ` end of script"},
    {"`${ #{k: 1}.k }`", "` ${ #{ k : I1 } . k } ` end of script"},
    {"`x``y`", "` P(x`y) ` end of script"},
    {"1.5e3 7.", "F I7 . end of script"},
    {"0xFF_FF 0b1_0", "I65535 I2 end of script"},
    {"\"\\x41\\u00e9\"", "S(Aé) end of script"},
    {"'ab'", "E(Invalid character literal)"},
    {"\"abc", "E(Unterminated string)"},
    {"/* open", "E(Unterminated comment)"},
    {"a @ b", "a E(Unknown character '@')"},
    {"12abc", "E(Invalid number: 12abc)"},
    {"let match = 1;", "let E('match' is a reserved keyword)"},
};

TEST(Lexer, Tokens) {
  for (const auto& c : kCases) EXPECT_EQ(kinds(c.src), c.want) << c.src;
}

TEST(Lexer, Positions) {
  auto toks = tokenize("let x =\n  `a\nb` + é", LexOptions{});
  ASSERT_GE(toks.size(), 8u);
  EXPECT_EQ(toks[0].pos.line, 1u);
  EXPECT_EQ(toks[3].pos.line, 2u);  // backtick
  EXPECT_EQ(toks[3].pos.col, 3u);
  const Token& plus = toks[6];
  EXPECT_EQ(plus.kind, Tok::Plus);
  EXPECT_EQ(plus.pos.line, 3u);
  EXPECT_EQ(plus.pos.col, 4u);
  EXPECT_EQ(toks[7].pos.col, 6u);  // columns count characters, not bytes
}

}  // namespace
}  // namespace tesmar::rhai
