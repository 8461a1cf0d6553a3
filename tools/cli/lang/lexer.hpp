// The `.dh` lexer: turns one source text into tokens for the parser, or into the first
// lexical error (codes E0001 to E0007).
//
// It knows no keywords (every word is an Identifier; the parser decides what words mean) and
// converts no numbers. Every line feed and every carriage return starts a new line, and
// columns count Unicode scalar values. Bytes that are not valid UTF-8 are taken one at a time
// as the replacement character, so any byte string lexes without harm.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "cli/lang/diagnostics.hpp"

namespace tesmar::cli::lang::lexer {

using diagnostics::Diagnostic;
using diagnostics::Position;
using diagnostics::SourceSpan;

enum class TokenKind {
  Identifier,
  Integer,
  Float,
  String,
  LParen,
  RParen,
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
  std::string text;  // identifiers and numbers as written, strings with escapes resolved
  SourceSpan span;
};

// The tokens of `source`, the last one the only Eof, or the first lexical error.
std::expected<std::vector<Token>, Diagnostic> lex(std::string_view source_id, std::string_view source);

}  // namespace tesmar::cli::lang::lexer
