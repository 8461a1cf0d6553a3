// Lexer: turns script text into tokens with line/column positions.
//
// The whole text is tokenised up front. Backtick strings with `${...}` interpolation
// are split into part tokens with an explicit mode stack (no recursion). Identifiers
// that the engine disabled, and reserved words, come out as error tokens so that the
// parser refuses them where they appear. Called by the parser only.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tesmar::rhai {

struct Position {
  std::uint32_t line = 0;  // 1-based; 0 means "no position"
  std::uint32_t col = 0;
  bool none() const { return line == 0; }
};

enum class Tok : std::uint8_t {
  Eof,
  Error,  // text holds the message
  Int,
  Float,
  Str,
  Char,
  Ident,
  // Backtick strings: InterpBegin (StrPart | InterpOpen tokens... InterpClose)* InterpEnd
  InterpBegin,
  StrPart,
  InterpOpen,
  InterpClose,
  InterpEnd,
  // keywords
  KwLet,
  KwConst,
  KwIf,
  KwElse,
  KwSwitch,
  KwDo,
  KwWhile,
  KwUntil,
  KwLoop,
  KwFor,
  KwIn,
  KwBreak,
  KwContinue,
  KwReturn,
  KwThrow,
  KwTry,
  KwCatch,
  KwFn,
  KwPrivate,
  KwTrue,
  KwFalse,
  KwThis,
  KwImport,
  KwExport,
  KwAs,
  KwGlobal,
  // punctuation
  LParen,
  RParen,
  LBracket,
  RBracket,
  LBrace,
  RBrace,
  MapStart /* #{ */,
  Comma,
  Semicolon,
  Colon,
  DoubleColon,
  Dot,
  QDot /* ?. */,
  QBracket /* ?[ */,
  DoubleQuestion,
  Range /* .. */,
  RangeIncl /* ..= */,
  DoubleArrow /* => */,
  Plus,
  Minus,
  Star,
  Slash,
  Percent,
  Pow,
  Shl,
  Shr,
  Amp,
  Pipe,
  Caret,
  AndAnd,
  OrOr,
  Bang,
  EqEq,
  NotEq,
  Lt,
  Le,
  Gt,
  Ge,
  Assign,
  PlusAssign,
  MinusAssign,
  StarAssign,
  SlashAssign,
  PercentAssign,
  PowAssign,
  ShlAssign,
  ShrAssign,
  AndAssign,
  OrAssign,
  XorAssign,
};

struct Token {
  Tok kind = Tok::Eof;
  Position pos;
  std::string text;  // identifier, string content, error message, doc comment
  std::int64_t i = 0;
  double f = 0;
  char32_t c = 0;
};

struct LexOptions {
  const std::set<std::string, std::less<>>* disabled = nullptr;
};

// Never fails as a whole: problems become Tok::Error tokens.
std::vector<Token> tokenize(std::string_view src, const LexOptions& opts);

std::string_view token_text(Tok t);

}  // namespace tesmar::rhai
