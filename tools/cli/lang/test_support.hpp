// Helpers shared by the front end's tests.
#pragma once

#include <string>

#include "cli/lang/diagnostics.hpp"

namespace tesmar::cli::lang::testing {

// "E1001 3:14 message", with "-" for a diagnostic without a code.
inline std::string brief(const diagnostics::Diagnostic& d) {
  return (d.code ? *d.code : std::string("-")) + " " + std::to_string(d.span.start.line) + ":" +
         std::to_string(d.span.start.column) + " " + d.message;
}

}  // namespace tesmar::cli::lang::testing
