// The `dev` session: one app loaded and kept in memory, its folder watched and hot-reloaded,
// and its state answered over the loopback inspection API, through which other `tesmar`
// commands forward themselves to it. The session owns its inspection server (and with it the
// descriptor `.tesmar/dev-shell.json`), its watch thread and its state behind one mutex: a
// reload and a request never overlap, and no line is logged while the mutex is held. Started
// by the `dev` command (and the benchmarks), stopped by Ctrl-C or when dropped.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "cli/app/app_command_error.hpp"
#include "cli/dev/session_state.hpp"
#include "shell/inspection/server.hpp"
#include "shell/redaction/redaction_policy.hpp"

namespace tesmar::cli::dev {

inline constexpr std::chrono::milliseconds kWatchWait{200};
inline constexpr std::chrono::milliseconds kWatchWindow{60};

// Takes one line of text; called from several threads, so it must be safe for that.
using SessionLogger = std::function<void(std::string)>;

// Every line passes through `policy` before `logger` sees it.
SessionLogger wrap_redacting_logger(shell::redaction::RedactionPolicy policy, SessionLogger logger);
// One line per call on standard output, flushed at once.
SessionLogger standard_output_logger();

// The session state and the mutex that guards it, shared with the watch thread and the handler.
struct GuardedSessionState {
  std::mutex mutex;
  SessionState state;
};

class DevSession {
 public:
  static std::expected<std::unique_ptr<DevSession>, app::AppCommandError> start(const std::filesystem::path& start);
  static std::expected<std::unique_ptr<DevSession>, app::AppCommandError> start_with_logger(
      const std::filesystem::path& start, SessionLogger logger);

  DevSession(const DevSession&) = delete;
  DevSession& operator=(const DevSession&) = delete;
  ~DevSession() { stop(); }

  // Joins the watch thread, stops the server (removing the descriptor) and logs
  // "Shell stopped."; a second call does nothing.
  void stop();

  // For callers that drive reloads themselves (benchmarks): lock `mutex` around every use.
  GuardedSessionState& guarded_state() { return *state_; }
  const shell::inspection::InspectionDescriptor& descriptor() const { return server_->descriptor(); }

 private:
  DevSession() = default;
  std::unique_ptr<shell::inspection::InspectionServer> server_;
  std::shared_ptr<GuardedSessionState> state_;
  SessionLogger logger_;
  std::shared_ptr<std::atomic<bool>> stop_flag_;
  std::thread watch_thread_;
};

}  // namespace tesmar::cli::dev
