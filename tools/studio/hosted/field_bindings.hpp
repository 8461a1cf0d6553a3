// The binding texts of a fact of a hosted worldview: for each declared field of the fact's
// relation that the fact's object value holds, the field name, "=" and the value's display text
// (no blanks, no quotes); fields the object lacks give nothing. Also the display text of a
// canonical value that the bindings use.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/canonical/canonical_value.hpp"

namespace tesmar::studio::hosted {

// null, true/false, numbers in decimal, texts unquoted, arrays as their items joined by ", ",
// objects as "key=value" entries in key order joined by ", "; past 64 bytes the text is cut
// (never inside a character) and followed by "…".
std::string canonical_value_display(const core::canonical::CanonicalValue& value);

// "{field}={display text}" when the object holds `field` (exact key), else none.
std::optional<std::string> declared_field_binding(const core::canonical::CanonicalValue::Object& object,
                                                  std::string_view field);

// The bindings of the declared fields, in the order given, skipping the absent ones.
std::vector<std::string> declared_field_bindings(const core::canonical::CanonicalValue::Object& object,
                                                 const std::vector<std::string>& declared_fields);

}  // namespace tesmar::studio::hosted
