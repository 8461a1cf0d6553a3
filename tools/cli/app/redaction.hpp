// Redaction of the one error line the engine prints: the values of the credentials that the
// app's manifest names are removed before the text reaches standard error.
#pragma once

#include <filesystem>
#include <string>

namespace tesmar::cli::app {

// Finds the app from `start` and returns `text` with its known secrets removed; the text
// comes back unchanged when no app or manifest is found. Never fails.
std::string redact_user_error(const std::filesystem::path& start, std::string text);

}  // namespace tesmar::cli::app
