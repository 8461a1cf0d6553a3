#include "cli/entry/json_output.hpp"

#include <cerrno>
#include <cstring>
#include <string>

namespace tesmar::cli::entry {

std::expected<void, app::AppCommandError> write_json(std::FILE* out,
                                                     const nlohmann::ordered_json& record) {
  std::string text;
  try {
    text = record.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(
        app::AppCommandError{app::AppCommandError::ArtifactJsonEncoding{e.what()}});
  }
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), out);
  if (std::fflush(out) != 0 || std::ferror(out)) {
    const int error = errno;
    return std::unexpected(
        app::rejected("failed to flush JSON output: " + std::string(std::strerror(error))));
  }
  return {};
}

}  // namespace tesmar::cli::entry
