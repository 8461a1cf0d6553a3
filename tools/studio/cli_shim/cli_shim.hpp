// The launcher installer: the Studio carries a copy of the command-line launcher ("tesmar-shim")
// beside its own executable and installs it on the PATH as /usr/local/bin/tesmar (or the path in
// TESMAR_CLI_SHIM_PATH), repairs it, removes it, and reports whether the file there is the
// launcher, something else, or missing. A file is replaced or deleted only after it answered the
// launcher's identity flag. Where the default location needs administrator rights the copy runs
// through `pkexec` when it is installed; nothing downloaded is ever run. Blocking calls, no state:
// the application runs them on worker threads.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace tesmar::studio::cli_shim {

enum class CLIShimState : std::uint8_t { NotInstalled, Installed, DifferentExecutable };
enum class CLIShimAction : std::uint8_t { Install, Repair, Uninstall };

struct CLIShimStatus {
  std::string target_path;
  CLIShimState state = CLIShimState::NotInstalled;
  friend bool operator==(const CLIShimStatus&, const CLIShimStatus&) = default;
};

struct CLIShimError {
  enum class Kind : std::uint8_t {
    SourceShimMissing,
    SourceShimNotExecutable,
    TargetNotShim,
    UninstallTargetNotShim,
    AdministratorRequired,
    AdministratorFailed,
    Io,
  };
  Kind kind = Kind::Io;
  std::string detail;  // a path or a message
  friend bool operator==(const CLIShimError&, const CLIShimError&) = default;
};
std::string message(const CLIShimError& e);

inline constexpr std::string_view kDefaultTarget = "/usr/local/bin/tesmar";
inline constexpr std::string_view kTargetOverride = "TESMAR_CLI_SHIM_PATH";
inline constexpr std::string_view kShimFileName = "tesmar-shim";
inline constexpr std::string_view kIdentityFlag = "--tesmar-shim-info";
inline constexpr std::string_view kIdentityLine = "tesmar-cli-shim com.tesmar.studio v1";

// Runs a privileged shell command; the default asks through pkexec.
using PrivilegedRunner = std::function<std::expected<void, CLIShimError>(const std::string& command)>;

std::filesystem::path default_target_path();
std::expected<std::filesystem::path, CLIShimError> bundled_shim_path();
bool is_tesmar_shim(const std::filesystem::path& path);
std::expected<void, CLIShimError> validate_source_shim(const std::filesystem::path& path);
CLIShimStatus status();
std::expected<void, CLIShimError> install_shim(const std::filesystem::path& source,
                                               const std::filesystem::path& target);
CLIShimError install_error(const std::filesystem::path& target, const std::error_code& error);
std::expected<void, CLIShimError> install_with_administrator_authorization(const CLIShimError& error,
                                                                           const std::filesystem::path& source,
                                                                           const std::filesystem::path& target,
                                                                           const PrivilegedRunner& runner);
// pkexec /bin/sh -c COMMAND; without pkexec the outcome is AdministratorRequired.
std::expected<void, CLIShimError> run_privileged_shell(const std::string& command);
std::string shell_quoted(std::string_view text);

struct ActionSuccess {
  CLIShimStatus status;
  std::string text;
};
// Either the new status and the success text, or the failure text.
using ActionResult = std::variant<ActionSuccess, std::string>;

ActionResult perform_action(CLIShimAction action, const PrivilegedRunner& runner = run_privileged_shell);
// The same with the launcher copy given (for tests and packaged layouts).
ActionResult perform_action_with_source(CLIShimAction action, const std::filesystem::path& source,
                                        const PrivilegedRunner& runner);

std::string_view state_label(CLIShimState state);

}  // namespace tesmar::studio::cli_shim
