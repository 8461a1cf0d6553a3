#include "shadow/diagnostics/diagnostics.hpp"

namespace tesmar::shadow::diagnostics {

std::string to_string(const Diagnostic& d) {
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

}  // namespace tesmar::shadow::diagnostics
