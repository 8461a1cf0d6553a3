#include "cli/lang/diagnostics.hpp"

namespace tesmar::cli::lang::diagnostics {

SourceSpan SourceSpan::join(std::string_view source_id, Position start, Position end) {
  return SourceSpan{std::string(source_id), start, end};
}

Diagnostic Diagnostic::with_code(std::string_view code, SourceSpan span, std::string message) {
  return Diagnostic{std::string(code), std::move(message), std::move(span)};
}

Diagnostic Diagnostic::without_code(SourceSpan span, std::string message) {
  return Diagnostic{std::nullopt, std::move(message), std::move(span)};
}

std::string message(const Diagnostic& d) {
  std::string out = d.span.source_id;
  out += ':';
  out += std::to_string(d.span.start.line);
  out += ':';
  out += std::to_string(d.span.start.column);
  out += ": ";
  if (d.code) {
    out += *d.code;
    out += ": ";
  }
  out += d.message;
  return out;
}

}  // namespace tesmar::cli::lang::diagnostics
