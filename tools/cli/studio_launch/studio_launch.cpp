#include "cli/studio_launch/studio_launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/text/utf8.hpp"
#include "shell/manifest/loaded_manifest.hpp"

#ifndef TESMAR_STUDIO_SOURCE_DIR
#define TESMAR_STUDIO_SOURCE_DIR ""
#endif
#ifndef TESMAR_STUDIO_BUILD_DIR
#define TESMAR_STUDIO_BUILD_DIR ""
#endif
#ifndef TESMAR_STUDIO_BUILD_TOOL
#define TESMAR_STUDIO_BUILD_TOOL ""
#endif
#ifndef TESMAR_STUDIO_BUILT_PROGRAM
#define TESMAR_STUDIO_BUILT_PROGRAM ""
#endif

extern char** environ;

namespace tesmar::cli::studio_launch {
namespace {

namespace fs = std::filesystem;
using app::AppCommandError;

std::string text_of(const fs::path& p) { return core::text::to_utf8_lossy(p.native()); }

AppCommandError launch_failed(std::string program, int error) {
  return AppCommandError{AppCommandError::LaunchFailed{std::move(program), std::strerror(error)}};
}

bool exists_following_links(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// The engine's environment, with TESMAR_STUDIO_LINEAGE set when a lineage was given.
std::vector<std::string> child_environment(const std::optional<std::string>& lineage) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (lineage && std::strncmp(*e, "TESMAR_STUDIO_LINEAGE=", 22) == 0) continue;
    env.emplace_back(*e);
  }
  if (lineage) env.push_back("TESMAR_STUDIO_LINEAGE=" + *lineage);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (auto& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

struct Spawned {
  int start_error = 0;  // errno of a failed start
  int wait_status = 0;
};

// Starts `argv` in `cwd` with `env` and the engine's standard streams, and waits for it; with
// `search_path` a bare name is looked up on PATH. With `quiet` its standard output is discarded.
Spawned spawn_and_wait(std::vector<std::string> argv, const fs::path& cwd, std::vector<std::string> env,
                       bool search_path, bool quiet = false) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto args = pointers(argv);
  auto envp = pointers(env);
  pid_t pid = -1;
  const int started = search_path ? posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data())
                                  : posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return {started, 0};
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return {0, status};
}

bool succeeded(int wait_status) { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

// Runs one candidate under the common rules: a start failure and an unsuccessful exit are reported
// with `label` as the program.
std::expected<void, AppCommandError> run_candidate(const std::string& program, const std::string& label,
                                                   const fs::path& app_dir, const StudioLaunch& launch,
                                                   bool search_path) {
  auto r = spawn_and_wait({program}, app_dir, child_environment(launch.lineage), search_path);
  if (r.start_error != 0) return std::unexpected(launch_failed(label, r.start_error));
  if (!succeeded(r.wait_status)) {
    return std::unexpected(
        AppCommandError{AppCommandError::ExitedUnsuccessfully{label, exit_status_text(r.wait_status)}});
  }
  return {};
}

bool checkout_usable(const SourceCheckout& c) {
  return !c.source_dir.empty() && !c.build_dir.empty() && !c.build_tool.empty() && !c.studio_program.empty() &&
         fs::exists(c.source_dir / "tools" / "studio" / "CMakeLists.txt") && fs::exists(c.build_dir / "CMakeCache.txt");
}

}  // namespace

SourceCheckout recorded_source_checkout() {
  return SourceCheckout{TESMAR_STUDIO_SOURCE_DIR, TESMAR_STUDIO_BUILD_DIR, TESMAR_STUDIO_BUILD_TOOL,
                        TESMAR_STUDIO_BUILT_PROGRAM};
}

std::expected<StudioLaunch, AppCommandError> current_launch(std::optional<std::string> lineage) {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec)
    return std::unexpected(AppCommandError{AppCommandError::LaunchFailed{std::string(kStudioProgram), ec.message()}});
  StudioLaunch launch{cwd, std::move(lineage), std::nullopt, recorded_source_checkout()};
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) launch.engine_path = self;
  return launch;
}

std::string exit_status_text(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    const int sig = WTERMSIG(wait_status);
    std::string text = "signal: " + std::to_string(sig);
    if (const char* name = ::sigabbrev_np(sig)) text += " (SIG" + std::string(name) + ")";
    if (WCOREDUMP(wait_status)) text += " (core dumped)";
    return text;
  }
  return "unknown wait status " + std::to_string(wait_status);
}

std::expected<void, AppCommandError> run_studio(const StudioLaunch& launch) {
  // The app folder: the nearest one holding tesmar.toml, else the working directory itself.
  fs::path app_dir = launch.working_dir;
  if (auto found = shell::manifest::find_app_dir(launch.working_dir.string())) app_dir = *found;

  // Beside the engine: this candidate's failures are final.
  if (launch.engine_path && launch.engine_path->has_parent_path()) {
    const fs::path beside = launch.engine_path->parent_path() / kStudioProgram;
    if (exists_following_links(beside)) return run_candidate(beside.string(), text_of(beside), app_dir, launch, false);
  }

  // On PATH: only "not found" falls through.
  {
    auto r = spawn_and_wait({std::string(kStudioProgram)}, app_dir, child_environment(launch.lineage), true);
    if (r.start_error == 0) {
      if (succeeded(r.wait_status)) return {};
      return std::unexpected(AppCommandError{
          AppCommandError::ExitedUnsuccessfully{std::string(kStudioProgram), exit_status_text(r.wait_status)}});
    }
    if (r.start_error != ENOENT) return std::unexpected(launch_failed(std::string(kStudioProgram), r.start_error));
  }

  // The source tree the engine was built from: build the Studio quietly, then run it.
  const SourceCheckout& c = launch.checkout;
  if (!checkout_usable(c)) {
    return std::unexpected(app::rejected(
        "could not find a tesmar-studio executable next to tesmar, on PATH, or in the current workspace"));
  }
  const std::string build_command =
      text_of(c.build_tool) + " --build " + text_of(c.build_dir) + " --target " + std::string(kStudioProgram);
  auto built =
      spawn_and_wait({c.build_tool.string(), "--build", c.build_dir.string(), "--target", std::string(kStudioProgram)},
                     c.source_dir, child_environment(std::nullopt), false, /*quiet=*/true);
  if (built.start_error != 0) return std::unexpected(launch_failed(text_of(c.build_tool), built.start_error));
  if (!succeeded(built.wait_status)) {
    return std::unexpected(
        AppCommandError{AppCommandError::ExitedUnsuccessfully{build_command, exit_status_text(built.wait_status)}});
  }
  return run_candidate(c.studio_program.string(), build_command, app_dir, launch, false);
}

}  // namespace tesmar::cli::studio_launch
