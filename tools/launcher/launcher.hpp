// The command-line launcher `tesmar-shim`, installed on the PATH as `tesmar` by the Studio. It
// finds the installed Studio application folder ("Tesmar Studio.app"), checks it, and either runs
// the engine inside it with the user's arguments (passing its exit status back) or, for
// `tesmar studio`, starts the Studio program detached. It also answers the identity probe with
// which the Studio's installer recognises it. No configuration file and no state: its only inputs
// are its arguments and five environment variables. Its own failures are one "tesmar: …" line on
// standard error and status 69. Called only by tools/launcher/main.cpp (and its tests).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tesmar::launcher {

inline constexpr std::string_view kIdentityFlag = "--tesmar-shim-info";
inline constexpr std::string_view kIdentityLine = "tesmar-cli-shim com.tesmar.studio v1";
inline constexpr std::string_view kBundleFileName = "Tesmar Studio.app";
inline constexpr std::string_view kBundleIdentifier = "com.tesmar.studio";
inline constexpr std::string_view kRepairHint = "Open Tesmar Studio from its current location and choose Repair CLI.";
inline constexpr int kLauncherFailure = 69;

// The folder the application is installed in when nothing else is said (the install prefix the
// launcher was built for).
std::filesystem::path default_app_root();
// The default application folder: the default root joined with the bundle file name.
std::filesystem::path default_app_path();

// The five variables the launcher reads, as raw bytes (unset when absent).
struct Environment {
  std::optional<std::string> allow_app_override;   // TESMAR_CLI_SHIM_ALLOW_APP_OVERRIDE
  std::optional<std::string> app_path;             // TESMAR_STUDIO_APP_PATH
  std::optional<std::string> app_candidates;       // TESMAR_CLI_SHIM_APP_CANDIDATES
  std::optional<std::string> engine_dry_run;       // TESMAR_CLI_SHIM_ENGINE_DRY_RUN
  std::optional<std::string> studio_open_dry_run;  // TESMAR_CLI_SHIM_STUDIO_OPEN_DRY_RUN
  // Where the application is looked for last; `default_app_path()` unless a test says otherwise.
  std::filesystem::path default_app = default_app_path();
  // The application folder the running launcher sits in (".../Tesmar Studio.app/Contents/MacOS/"),
  // if it does: the candidate when no list is given, as this platform has no desktop search.
  std::optional<std::filesystem::path> own_app;

  static Environment from_process();
};

// A failure of the launcher itself: the text after "tesmar: ".
struct LauncherError {
  std::string message;
};

// The path as text, sequences that are not UTF-8 replaced.
std::string display(const std::filesystem::path& path);

// Whether the property list names the Studio's bundle identifier (plain text search; a binary or
// unreadable list fails).
bool plist_contains_bundle_identifier(const std::filesystem::path& plist);
// The engine inside an application folder, or the "missing its bundled tesmar engine" failure.
std::variant<std::filesystem::path, LauncherError> validated_engine(const std::filesystem::path& app);
// Whether the path is an acceptable application folder.
bool validated_app(const std::filesystem::path& app);
// The application folder to use, or the failure that ends the run.
std::variant<std::filesystem::path, LauncherError> locate_app(const Environment& env);

// An argument as the dry-run line shows it: unchanged when made only of safe characters, else in
// single quotes.
std::string shellish_quote(std::string_view argument);

// Runs the launcher: `args` are the arguments after the program name. Writes to standard output
// and error as the program does and returns the status the program exits with.
int run_launcher(const std::vector<std::string>& args, const Environment& env);

}  // namespace tesmar::launcher
