// The state of a running `dev` session: the session's identity, the app as last loaded (its
// manifest, file counts and digests), the lineage it works on with that lineage's head, the
// outcome of the last reload, replay, verification and failure, and its 20 newest events. The
// watch thread changes it through `apply_reload`, the inspection handler through
// `handle_request`. It lives behind the session's one mutex: every operation here runs with it
// held, and none of them logs (the caller logs the returned lines after unlocking).
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/app/app_command_error.hpp"
#include "cli/app/snapshot.hpp"
#include "shell/inspection/commands.hpp"
#include "shell/inspection/status.hpp"
#include "shell/inspection/wire.hpp"
#include "shell/manifest/loaded_manifest.hpp"
#include "shell/watch/file_watcher.hpp"

namespace tesmar::cli::dev {

inline constexpr std::size_t kRecentEventLimit = 20;
inline constexpr std::uint32_t kSessionApiVersion = 2;

// The identity and file counts of a loaded manifest, as a status shows them.
struct AppStatusSummary {
  std::string app_id;
  std::string manifest_path;
  std::uint64_t ontology_file_count = 0;
  std::uint64_t mapper_file_count = 0;
  std::uint64_t helper_file_count = 0;
  std::uint64_t prompt_file_count = 0;
  std::uint64_t schema_file_count = 0;
  std::uint64_t fixture_file_count = 0;
  static AppStatusSummary from_manifest(const shell::manifest::LoadedManifest& manifest);
};

// "{source}:{line}:{column} {head}(...) unconstrained — consider a guard variable".
std::string rule_shape_warning(const rule_shape::RuleShapeClassification& rule);

struct SessionState {
  std::filesystem::path app_dir;
  std::string session_id;
  std::string started_at;
  std::string listen_addr;
  shell::manifest::LoadedManifest manifest;
  AppStatusSummary app_summary;
  std::string evaluator_digest;
  std::string package_digest;
  std::string lineage_id;
  std::deque<shell::inspection::StatusEvent> recent_events;  // newest first
  shell::inspection::RuleShapeLintSummary rule_shape_summary;
  std::optional<std::string> prompt_bundle_digest;
  std::optional<std::string> active_fixture;
  std::optional<shell::inspection::ReloadEvent> last_reload;
  std::optional<shell::inspection::ReplaySummary> last_replay;
  std::optional<shell::inspection::VerifySummary> last_verify;
  std::optional<std::string> last_error;
  std::uint64_t observation_count = 0;  // the session lineage's head, as last read or advanced
  bool llm_complete_active = false;

  void push_event(std::string kind, std::string summary);
  // Sets `last_error` and records an "error" event with the same text.
  void record_failure(const std::string& text);
  // Takes over the loaded app: manifest, file counts, digests and rule-shape summary. The
  // lineage, its head and the last results stay.
  void update_loaded_app(const app::AppSnapshot& snapshot);
  // Reads the lineage head again: other processes may have appended since it was last read.
  std::expected<void, app::AppCommandError> refresh_observation_count();

  // Reloads what `change` needs and replays the lineage when it holds observations; the lines
  // to log, or the failure (the state then keeps what the steps before it changed).
  std::expected<std::vector<std::string>, app::AppCommandError> apply_reload(const shell::watch::WatchedChange& change);

  shell::inspection::InspectionStatus status() const;
  shell::inspection::InspectionProtocolContext protocol_context() const;

  // One inspection request (session_handler.cpp): the context after it, and its answer.
  std::pair<shell::inspection::InspectionProtocolContext, shell::inspection::InspectionResponse> handle_request(
      const shell::inspection::InspectionRequest& request);
  // One forwarded command; a failure is an answer with `ok` false, recorded as the last error.
  shell::inspection::CommandResponse handle_command(const shell::inspection::ShellCommand& command);

  // The app as on disk now, in the mode a session loads it (credentials resolved).
  std::expected<app::AppSnapshot, app::AppCommandError> load_app() const;
};

}  // namespace tesmar::cli::dev
