#include "launcher/launcher.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "core/text/utf8.hpp"

#ifndef TESMAR_LAUNCHER_APP_ROOT
#define TESMAR_LAUNCHER_APP_ROOT "/opt"
#endif

extern char** environ;

namespace tesmar::launcher {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// A variable switch is on only for exactly "1": no trimming, no other spelling.
bool switch_on(const std::optional<std::string>& value) { return value.has_value() && *value == "1"; }

// The last component of a path as the user wrote it, trailing separators ignored ("a/b/" is "b").
std::optional<std::string> last_component(const fs::path& path) {
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const fs::path trimmed(text);
  const fs::path name = trimmed.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name.native();
}

bool has_execute_bit(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

bool metadata_readable(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> split_path_list(std::string_view list) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = list.find(':', start);
    entries.emplace_back(list.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return entries;
}

std::string no_bundle_message(const Environment& env) {
  return "Could not find a signed Tesmar Studio app bundle. Install Tesmar Studio at " + display(env.default_app) +
         ", then run Repair CLI.";
}

std::string several_bundles_message(const Environment& env) {
  return "Found multiple signed Tesmar Studio app bundles. Move the app you want to " + display(env.default_app) +
         " or run Repair CLI from that app. Refusing to choose between ambiguous bundles.";
}

int fail(const LauncherError& error) {
  std::cerr << "tesmar: " << error.message << '\n' << std::flush;
  return kLauncherFailure;
}

std::vector<char*> argv_of(std::vector<std::string>& words) {
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return argv;
}

// RAII for the spawn attribute and file-action objects.
struct SpawnSetup {
  posix_spawnattr_t attr{};
  posix_spawn_file_actions_t actions{};
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Runs the engine with the terminal's streams and waits for it. While it runs the launcher ignores
// the terminal's interrupt and quit signals (the engine, in the same process group, receives them
// and decides), so the engine's own status is what the shell sees.
int run_engine(const fs::path& engine, const std::vector<std::string>& args) {
  std::vector<std::string> words;
  words.push_back(engine.native());
  words.insert(words.end(), args.begin(), args.end());
  auto argv = argv_of(words);

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction old_int {
  }, old_quit{};
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);

  SpawnSetup setup;
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int started = posix_spawn(&pid, engine.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  int code = 0;
  if (started != 0) {
    code =
        fail({"Failed to execute bundled Tesmar engine at " + display(engine) + ": " + std::strerror(started) + "."});
  } else {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  return code;
}

// Starts the Studio program inside the application folder in a session of its own, its standard
// streams on /dev/null, and does not wait for it.
int open_studio(const fs::path& app, const std::vector<std::string>& extra) {
  const fs::path program = app / "Contents" / "MacOS" / "tesmar-studio";
  std::vector<std::string> words;
  words.push_back(program.native());
  words.insert(words.end(), extra.begin(), extra.end());
  auto argv = argv_of(words);

  SpawnSetup setup;
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const int started = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (started != 0) {
    return fail({"Failed to open Tesmar Studio at " + display(app) + ": " + std::strerror(started) + "."});
  }
  return 0;
}

}  // namespace

fs::path default_app_root() { return fs::path(TESMAR_LAUNCHER_APP_ROOT); }
fs::path default_app_path() { return default_app_root() / kBundleFileName; }

Environment Environment::from_process() {
  Environment env;
  env.allow_app_override = read_variable("TESMAR_CLI_SHIM_ALLOW_APP_OVERRIDE");
  env.app_path = read_variable("TESMAR_STUDIO_APP_PATH");
  env.app_candidates = read_variable("TESMAR_CLI_SHIM_APP_CANDIDATES");
  env.engine_dry_run = read_variable("TESMAR_CLI_SHIM_ENGINE_DRY_RUN");
  env.studio_open_dry_run = read_variable("TESMAR_CLI_SHIM_STUDIO_OPEN_DRY_RUN");
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && self.parent_path().filename() == "MacOS" && self.parent_path().parent_path().filename() == "Contents") {
    env.own_app = self.parent_path().parent_path().parent_path();
  }
  return env;
}

std::string display(const fs::path& path) { return core::text::to_utf8_lossy(path.native()); }

bool plist_contains_bundle_identifier(const fs::path& plist) {
  std::ifstream in(plist, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return false;
  const std::string text = buffer.str();
  if (!core::text::is_valid_utf8(text)) return false;
  const std::string identifier = "<string>" + std::string(kBundleIdentifier) + "</string>";
  return text.find("<key>CFBundleIdentifier</key>") != std::string::npos && text.find(identifier) != std::string::npos;
}

std::variant<fs::path, LauncherError> validated_engine(const fs::path& app) {
  const fs::path engine = app / "Contents" / "MacOS" / "tesmar";
  if (has_execute_bit(engine)) return engine;
  return LauncherError{
      "Configured Tesmar Studio app is missing its bundled tesmar engine, moved, unsigned, or invalid at " +
      display(app) + ". " + std::string(kRepairHint)};
}

bool validated_app(const fs::path& app) {
  const auto name = last_component(app);
  if (!name || *name != kBundleFileName) return false;
  std::error_code ec;
  if (!fs::is_directory(app, ec)) return false;
  const fs::path plist = app / "Contents" / "Info.plist";
  if (metadata_readable(plist) && !plist_contains_bundle_identifier(plist)) return false;
  return std::holds_alternative<fs::path>(validated_engine(app));
}

std::variant<fs::path, LauncherError> locate_app(const Environment& env) {
  if (switch_on(env.allow_app_override) && env.app_path && core::text::is_valid_utf8(*env.app_path)) {
    const std::string trimmed(core::text::trim(*env.app_path));
    if (!trimmed.empty()) {
      if (validated_app(trimmed)) return fs::path(trimmed);
      return LauncherError{"Configured Tesmar Studio app is missing, moved, renamed, unsigned, or invalid at " +
                           trimmed + ". " + std::string(kRepairHint)};
    }
  }
  // The candidate list replaces the desktop search. This platform has none: without the list the
  // only candidate is the application folder the launcher itself runs from.
  std::vector<fs::path> passing;
  if (env.app_candidates) {
    if (core::text::is_valid_utf8(*env.app_candidates)) {
      for (const auto& entry : split_path_list(*env.app_candidates)) {
        if (validated_app(entry)) passing.emplace_back(entry);
      }
    }
  } else if (env.own_app && validated_app(*env.own_app)) {
    passing.push_back(*env.own_app);
  }
  if (!env.app_candidates && validated_app(env.default_app)) return env.default_app;
  if (passing.empty()) return LauncherError{no_bundle_message(env)};
  if (passing.size() > 1) return LauncherError{several_bundles_message(env)};
  return passing.front();
}

std::string shellish_quote(std::string_view argument) {
  const auto safe = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '/' || c == ':' || c == '=' || c == '_';
  };
  bool plain = true;
  for (unsigned char c : argument) plain = plain && safe(c);
  if (plain) return std::string(argument);
  std::string quoted = "'";
  for (char c : argument) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += "'";
  return quoted;
}

int run_launcher(const std::vector<std::string>& args, const Environment& env) {
  if (!args.empty() && args.front() == kIdentityFlag) {
    std::cout << kIdentityLine << '\n' << std::flush;
    return 0;
  }
  auto located = locate_app(env);
  if (auto* error = std::get_if<LauncherError>(&located)) return fail(*error);
  const fs::path app = std::get<fs::path>(located);

  if (!args.empty() && args.front() == "studio") {
    if (switch_on(env.studio_open_dry_run)) {
      std::cout << "tesmar: would open " << display(app) << '\n' << std::flush;
      return 0;
    }
    return open_studio(app, std::vector<std::string>(args.begin() + 1, args.end()));
  }

  auto engine = validated_engine(app);
  if (auto* error = std::get_if<LauncherError>(&engine)) return fail(*error);
  const fs::path engine_path = std::get<fs::path>(engine);
  if (switch_on(env.engine_dry_run)) {
    std::string line = "tesmar: would execute " + display(engine_path);
    for (const auto& a : args) line += " " + shellish_quote(core::text::to_utf8_lossy(a));
    std::cout << line << '\n' << std::flush;
    return 0;
  }
  std::cout.flush();
  return run_engine(engine_path, args);
}

}  // namespace tesmar::launcher
