// Positions, spans and coded diagnostics of the shadow rule-language front end.
//
// Every failure of lexing or parsing a `.dh` source is one Diagnostic: a message, an
// optional five-character code ("E" and four digits) and the span it points at. The
// first diagnostic ends a run; there are no warnings and no recovery.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tesmar::shadow::diagnostics {

struct Position {
  std::uint64_t offset = 0;  // UTF-8 bytes before the position
  std::uint64_t line = 1;
  std::uint64_t column = 1;  // counted in characters
  bool operator==(const Position&) const = default;
};

struct SourceSpan {
  std::string source_id;
  Position start;
  Position end;
  static SourceSpan join(std::string_view source_id, Position start, Position end) {
    return SourceSpan{std::string(source_id), start, end};
  }
  bool operator==(const SourceSpan&) const = default;
};

struct Diagnostic {
  SourceSpan span;
  std::string message;
  std::optional<std::string> code;

  static Diagnostic with_code(std::string_view code, SourceSpan span, std::string_view message) {
    return Diagnostic{std::move(span), std::string(message), std::string(code)};
  }
  static Diagnostic without_code(SourceSpan span, std::string_view message) {
    return Diagnostic{std::move(span), std::string(message), std::nullopt};
  }
  bool operator==(const Diagnostic&) const = default;
};

// "{source}:{line}:{column}: [CODE: ]message"; the end position is never shown.
std::string to_string(const Diagnostic& d);

}  // namespace tesmar::shadow::diagnostics
