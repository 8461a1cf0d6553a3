// The shadow parser: one `.dh` source into a syntax::Program, or its first Diagnostic.
//
// A hand-written recursive-descent parser over the complete token list; it never
// backtracks and nests no deeper than a fixed grammar depth (terms do not nest), so the
// input cannot drive its recursion. Codes E1001 to E1039 (E1027 to E1031 unused).
#pragma once
#include <expected>
#include <string_view>
#include "shadow/diagnostics/diagnostics.hpp"
#include "shadow/syntax/syntax.hpp"

namespace tesmar::shadow::parser {

std::expected<syntax::Program, diagnostics::Diagnostic> parse(std::string_view source_id, std::string_view text);

}  // namespace tesmar::shadow::parser
