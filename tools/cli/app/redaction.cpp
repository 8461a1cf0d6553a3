#include "cli/app/redaction.hpp"

namespace tesmar::cli::app {

// Manifest reading and credential lookup are not built yet, so no secret is known here and
// the text is returned as it came.
std::string redact_user_error(const std::filesystem::path& /*start*/, std::string text) {
  return text;
}

}  // namespace tesmar::cli::app
