// One-line renderings of relation values for people: a tuple of a declared relation reads as a
// JSON object text whose keys are the declared field names in declaration order (not sorted),
// anything else as its canonical JSON. Pure; used by the fact and intent audits and the
// verification report's tuple previews.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/lang/ir.hpp"
#include "core/canonical/canonical_value.hpp"

namespace tesmar::cli::relation_view {

// Compact canonical JSON of the value.
std::string render_canonical_value(const core::canonical::CanonicalValue& value);
// The text as a JSON string literal.
std::string render_json_string(std::string_view text);
// "{"field":value,...}" when the first declaration of `relation` has one field per tuple
// element; the canonical JSON of the value otherwise.
std::string render_relation_value(const std::vector<lang::ir::RelationDecl>& relations, std::string_view relation,
                                  const core::canonical::CanonicalValue& value);

}  // namespace tesmar::cli::relation_view
