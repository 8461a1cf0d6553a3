#include "cli/entry/json_output.hpp"

#include <cerrno>
#include <cstring>

#include "core/text/utf8.hpp"

namespace tesmar::cli::entry {

std::expected<void, app::AppCommandError> write_json_text(std::FILE* out, std::string text) {
  if (!core::text::is_valid_utf8(text)) {
    return std::unexpected(
        app::AppCommandError{app::AppCommandError::ArtifactJsonEncoding{"a string is not valid UTF-8"}});
  }
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), out);
  if (std::fflush(out) != 0 || std::ferror(out)) {
    const int error = errno;
    return std::unexpected(app::rejected("failed to flush JSON output: " + std::string(std::strerror(error))));
  }
  return {};
}

std::expected<void, app::AppCommandError> write_json(std::FILE* out, const core::json::Value& tree) {
  return write_json_text(out, core::json::write_pretty(tree));
}

}  // namespace tesmar::cli::entry
