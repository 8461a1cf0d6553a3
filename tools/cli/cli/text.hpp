// UTF-8 checks for command-line words: text values must be UTF-8, while paths and the words
// quoted in messages may hold any bytes (shown with U+FFFD in place of a broken sequence).
#pragma once

#include <string>
#include <string_view>

namespace tesmar::cli::cli {

bool is_utf8(std::string_view bytes);
std::string display_text(std::string_view bytes);

}  // namespace tesmar::cli::cli
