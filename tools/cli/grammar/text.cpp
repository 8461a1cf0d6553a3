#include "cli/grammar/text.hpp"

#include "core/text/utf8.hpp"

namespace tesmar::cli::grammar {

std::string display_text(std::string_view bytes) {
  std::string out;
  while (!bytes.empty()) {
    const auto length = core::text::utf8_sequence_length(bytes);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      bytes.remove_prefix(1);
    } else {
      out.append(bytes.substr(0, length));
      bytes.remove_prefix(length);
    }
  }
  return out;
}

}  // namespace tesmar::cli::grammar
