// The check that a timestamp literal of a rule body holds canonical UTC millisecond text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tesmar::cli::lang {

// Nothing when `text` is canonical ("YYYY-MM-DDTHH:MM:SS.mmmZ", a real date and time of day),
// otherwise the message that says why not.
std::optional<std::string> canonical_timestamp_error(std::string_view text);

}  // namespace tesmar::cli::lang
