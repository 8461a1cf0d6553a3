// How command-line words are quoted in messages: any bytes may arrive, and a broken UTF-8
// sequence is shown as U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace tesmar::cli::grammar {

std::string display_text(std::string_view bytes);

}  // namespace tesmar::cli::grammar
