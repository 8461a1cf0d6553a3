#include "cli/dev/dev_session.hpp"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "cli/app/activation.hpp"
#include "cli/app/run.hpp"
#include "cli/studio_snapshot/assembly.hpp"
#include "core/time/timestamp.hpp"
#include "shell/evaluator/shared_runtime_descriptor.hpp"
#include "shell/store/observation_store.hpp"
#include "shell/watch/file_watcher.hpp"

namespace tesmar::cli::dev {
namespace {

namespace fs = std::filesystem;
namespace inspection = shell::inspection;

void log_all(const SessionLogger& logger, const std::vector<std::string>& lines) {
  for (const auto& line : lines) logger(line);
}

std::string decimal(unsigned __int128 value) {
  if (value == 0) return "0";
  std::string out;
  while (value != 0) {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  return out;
}

// The watch thread: one turn per poll, until the stop flag is seen. A reload failure is kept
// in the state and logged; a watcher failure ends the thread (the server keeps answering).
void watch_loop(shell::watch::FileWatcher watcher, std::shared_ptr<std::atomic<bool>> stop,
                std::shared_ptr<GuardedSessionState> guarded, SessionLogger logger) {
  while (!stop->load()) {
    std::optional<shell::manifest::LoadedManifest> manifest;
    {
      std::lock_guard lock(guarded->mutex);
      manifest = guarded->state.manifest;
    }
    auto change = watcher.poll_change(*manifest, kWatchWait, kWatchWindow);
    if (!change) {
      const std::string text = shell::watch::message(change.error());
      {
        std::lock_guard lock(guarded->mutex);
        guarded->state.record_failure(text);
      }
      logger("watcher stopped: " + text);
      return;
    }
    if (!*change) continue;
    std::expected<std::vector<std::string>, app::AppCommandError> reloaded;
    {
      std::lock_guard lock(guarded->mutex);
      reloaded = guarded->state.apply_reload(**change);
      if (!reloaded) guarded->state.record_failure(app::message(reloaded.error()));
    }
    if (reloaded) {
      log_all(logger, *reloaded);
    } else {
      logger("hot-reload failed: " + app::message(reloaded.error()));
    }
  }
}

}  // namespace

SessionLogger wrap_redacting_logger(shell::redaction::RedactionPolicy policy, SessionLogger logger) {
  return
      [policy = std::move(policy), logger = std::move(logger)](std::string line) { logger(policy.redact_text(line)); };
}

SessionLogger standard_output_logger() {
  auto mutex = std::make_shared<std::mutex>();
  return [mutex](std::string line) {
    line += '\n';
    std::lock_guard lock(*mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  };
}

std::expected<std::unique_ptr<DevSession>, app::AppCommandError> DevSession::start(const fs::path& start) {
  return start_with_logger(start, standard_output_logger());
}

std::expected<std::unique_ptr<DevSession>, app::AppCommandError> DevSession::start_with_logger(const fs::path& start,
                                                                                               SessionLogger logger) {
  auto found = shell::manifest::find_app_dir(start.string());
  if (!found) return std::unexpected(app::AppCommandError{app::AppCommandError::Manifest{message(found.error())}});
  const fs::path app_dir = *found;
  auto snapshot = app::AppSnapshot::load_with_redaction_mode(app_dir, app::RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  SessionLogger session_logger = wrap_redacting_logger(snapshot->redaction_policy, std::move(logger));

  std::string lineage_id(shell::store::kDefaultLineage);
  {
    auto store = shell::store::ObservationStore::open_app(app_dir);
    if (!store) return std::unexpected(app::store_error(std::move(store.error())));
    auto selected = store->selected_activation();
    if (!selected) return std::unexpected(app::store_error(std::move(selected.error())));
    if (*selected) {
      if (auto fresh = app::assert_selected_activation_matches_snapshot(**selected, *snapshot); !fresh) {
        return std::unexpected(std::move(fresh.error()));
      }
      lineage_id = (*selected)->lineage_id;
    }
  }
  auto head = studio_snapshot::observation_count(app_dir, lineage_id);
  if (!head) return std::unexpected(std::move(head.error()));

  const std::string started_at = core::time::system_timestamp_utc_millis();
  const std::string session_id =
      "dev-" + std::to_string(static_cast<std::uint32_t>(::getpid())) + "-" + decimal(app::unix_timestamp_millis());

  auto watcher = shell::watch::FileWatcher::create(app_dir);
  if (!watcher) return std::unexpected(app::AppCommandError{app::AppCommandError::Watcher{message(watcher.error())}});

  auto guarded = std::make_shared<GuardedSessionState>();
  {
    SessionState& s = guarded->state;
    s.app_dir = app_dir;
    s.session_id = session_id;
    s.started_at = started_at;
    s.lineage_id = lineage_id;
    s.observation_count = *head;
    s.update_loaded_app(*snapshot);
  }
  inspection::InspectionProtocolContext context;
  {
    std::lock_guard lock(guarded->mutex);
    context = guarded->state.protocol_context();
  }
  auto handler = [guarded](const inspection::InspectionRequest& request) {
    std::lock_guard lock(guarded->mutex);
    return guarded->state.handle_request(request);
  };
  auto server = inspection::InspectionServer::start_with_redaction(app_dir, snapshot->manifest.manifest().app_id,
                                                                   session_id, started_at, std::move(context),
                                                                   snapshot->redaction_policy, std::move(handler));
  if (!server) return std::unexpected(app::AppCommandError{app::AppCommandError::Inspection{message(server.error())}});
  const std::string listen_addr = (*server)->descriptor().listen_addr;
  {
    std::lock_guard lock(guarded->mutex);
    guarded->state.listen_addr = listen_addr;
    guarded->state.push_event("shell_ready", "Shell ready with inspection API at " + listen_addr);
  }
  const auto runtime = shell::evaluator::local_shared_wasm_runtime_descriptor();
  session_logger("Watching " + app_dir.string() + "...");
  session_logger("Inspection API listening on " + listen_addr);
  session_logger("Shared Wasm runtime core active: " + runtime.evaluator + " with " + runtime.adapters);
  session_logger("Shell ready. Hot-reload active.");

  std::unique_ptr<DevSession> session(new DevSession());
  session->server_ = std::move(*server);
  session->state_ = guarded;
  session->logger_ = session_logger;
  session->stop_flag_ = std::make_shared<std::atomic<bool>>(false);
  try {
    session->watch_thread_ =
        std::thread(watch_loop, std::move(*watcher), session->stop_flag_, guarded, std::move(session_logger));
  } catch (const std::system_error& e) {
    // Without a watch thread there is no session: stop the server and remove the descriptor.
    session->stop_flag_->store(true);
    session->server_->stop();
    return std::unexpected(
        app::AppCommandError{app::AppCommandError::Watcher{"failed to start watcher: " + std::string(e.what())}});
  }
  return session;
}

void DevSession::stop() {
  if (!stop_flag_ || stop_flag_->exchange(true)) return;
  if (watch_thread_.joinable()) watch_thread_.join();
  if (server_) server_->stop();
  logger_("Shell stopped.");
}

}  // namespace tesmar::cli::dev
