// Diagnostics of the rule-language front end: where something is in a `.dh` source
// (Position, SourceSpan) and what is wrong there (Diagnostic).
//
// The lexer, the parser and the validator stop at their first error and hand back exactly
// one Diagnostic; the records of the rule program carry the spans of the text they came from.
// The command layer prints a diagnostic with `message()`, the one text form users see.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tesmar::cli::lang::diagnostics {

// One point in a source text. Columns count Unicode scalar values, offsets count bytes.
// A record read back from JSON carries the empty position (all zero).
struct Position {
  std::uint64_t offset = 0;
  std::uint64_t line = 0;
  std::uint64_t column = 0;

  friend bool operator==(const Position&, const Position&) = default;
};

// A stretch of one source: `end` is the position just after the last character.
struct SourceSpan {
  std::string source_id;
  Position start;
  Position end;

  // Copies the source id; the positions are taken unchanged and not compared.
  static SourceSpan join(std::string_view source_id, Position start, Position end);
  static SourceSpan point(std::string_view source_id, Position at) { return join(source_id, at, at); }

  friend bool operator==(const SourceSpan&, const SourceSpan&) = default;
};

struct Diagnostic {
  std::optional<std::string> code;  // "E" and four digits; always one of the program's fixed codes
  std::string message;
  SourceSpan span;

  static Diagnostic with_code(std::string_view code, SourceSpan span, std::string message);
  static Diagnostic without_code(SourceSpan span, std::string message);

  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

// "{source_id}:{line}:{column}: {code}: {message}", or without the code part when it is absent.
std::string message(const Diagnostic& diagnostic);

}  // namespace tesmar::cli::lang::diagnostics
