// The shadow lexer: one `.dh` source text into tokens ending with the single Eof token.
//
// Words are all Identifier tokens (the parser knows them by their text); digits, letters
// and layout are ASCII only. The first error is returned as a coded Diagnostic (E0001 to
// E0007) and no tokens. Called by the shadow parser only.
#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <vector>
#include "shadow/diagnostics/diagnostics.hpp"

namespace tesmar::shadow::lexer {

using diagnostics::Diagnostic;
using diagnostics::Position;
using diagnostics::SourceSpan;

// The six comparison kinds follow EqualsEquals in the order of the parser's Comparator.
enum class TokenKind {
  Identifier,
  Integer,
  Float,
  String,
  LeftParen,
  RightParen,
  Comma,
  Dot,
  Colon,
  ColonDash,
  Equals,
  EqualsEquals,
  NotEquals,
  Less,
  LessEquals,
  Greater,
  GreaterEquals,
  Eof,
};

struct Token {
  TokenKind kind = TokenKind::Eof;
  std::string text;  // Identifier, Integer, Float and String only
  SourceSpan span;
};

std::expected<std::vector<Token>, Diagnostic> lex(std::string_view source_id, std::string_view text);

}  // namespace tesmar::shadow::lexer
