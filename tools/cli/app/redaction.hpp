// Redaction of the one error line the engine prints: the values of the credentials that the
// app's manifest names, bearer tokens and key-like words are masked before the text reaches
// standard error.
#pragma once

#include <filesystem>
#include <string>

namespace tesmar::cli::app {

// Finds the app from `start` and returns `text` with its known secrets masked; without an app
// or a readable manifest only bearer tokens and key-like words are masked. Never fails.
std::string redact_user_error(const std::filesystem::path& start, std::string text);

}  // namespace tesmar::cli::app
