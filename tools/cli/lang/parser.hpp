// The `.dh` parser: turns one source into a rule program (relation declarations, rules and
// invariants in source order) or into the first error as a Diagnostic.
//
// The loader (validator.hpp) calls `parse` once per source; nothing here checks declarations
// against each other or rules against declarations. The grammar has no nesting (arguments are
// terms only), so parsing never recurses with the input.
#pragma once

#include <expected>
#include <string_view>

#include "cli/lang/diagnostics.hpp"
#include "cli/lang/ir.hpp"

namespace tesmar::cli::lang::parser {

std::expected<ir::Program, diagnostics::Diagnostic> parse(std::string_view source_id, std::string_view source);

}  // namespace tesmar::cli::lang::parser
