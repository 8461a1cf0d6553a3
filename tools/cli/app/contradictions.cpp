#include "cli/app/contradictions.hpp"

#include <algorithm>

#include "cli/app/remote.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/time/timestamp.hpp"
#include "shell/manifest/loaded_manifest.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::app {
namespace {

namespace evaluator = shell::evaluator;
namespace inspection = shell::inspection;
namespace sc = shell::inspection::shell_command;

constexpr std::string_view kLocalLineage = "default";

std::uint64_t unix_millis_or_zero() {
  const std::int64_t ms = core::time::system_unix_millis();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void mutation_ids(core::json::Writer& w, std::string_view key, const std::vector<evaluator::MutationRecord>& records) {
  w.key(key);
  w.begin_array();
  for (const auto& r : records) w.string(r.mutation_id);
  w.end_array();
}

void strings(core::json::Writer& w, std::string_view key, const std::vector<std::string>& items) {
  w.key(key);
  w.begin_array();
  for (const auto& s : items) w.string(s);
  w.end_array();
}

// The payload keys are written in ascending byte order, whatever order they were gathered in.
std::string resolution_payload(const evaluator::MaterializedContradiction& c, const std::string& decision,
                               const std::optional<std::string>& note) {
  core::json::Writer w;
  w.begin_object();
  mutation_ids(w, "assertion_mutation_ids", c.assertions);
  w.member("contradiction_id", c.contradiction_id);
  w.member("decision", decision);
  w.key("note");
  if (note) {
    w.string(*note);
  } else {
    w.null();
  }
  strings(w, "observation_refs", c.observation_refs);
  w.member("relation", c.relation);
  mutation_ids(w, "retraction_mutation_ids", c.retractions);
  strings(w, "rule_ids", c.rule_ids);
  w.key("value");
  c.value.write_json(w);
  w.end_object();
  return w.take_text();
}

std::expected<std::string, AppCommandError> local_app_dir(const std::filesystem::path& start) {
  auto found = shell::manifest::find_app_dir(start.string());
  if (!found)
    return std::unexpected(AppCommandError{AppCommandError::Manifest{shell::manifest::message(found.error())}});
  return std::move(*found);
}

// Offers the command to a running session; otherwise loads the app and runs `local` on the
// lineage "default". A session that has a descriptor but did not answer is named in the message.
template <class Local>
std::expected<CommandExecution, AppCommandError> offer_then_run(const std::filesystem::path& start,
                                                                const inspection::ShellCommand& command, Local local) {
  auto app_dir = local_app_dir(start);
  if (!app_dir) return std::unexpected(std::move(app_dir.error()));
  auto remote = try_remote_command(*app_dir, command);
  if (!remote) return std::unexpected(std::move(remote.error()));
  if (*remote) return command_execution_from_response(std::move(**remote));
  auto snapshot = AppSnapshot::load_with_redaction_mode(*app_dir, RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  CommandExecution execution;
  if (auto done = local(*snapshot, execution); !done) return std::unexpected(std::move(done.error()));
  execution.ok = true;
  if (session_descriptor_exists(*app_dir)) {
    execution.local_fallback_lineage = std::string(kLocalLineage);
    execution.message +=
        " (no running dev session answered; ran locally on lineage " + std::string(kLocalLineage) + ")";
  }
  return execution;
}

}  // namespace

std::optional<std::string> contradiction_decision_label(std::string_view decision) {
  if (decision == "accept_assertion" || decision == "accept_retraction" || decision == "defer") {
    return std::string(decision);
  }
  return std::nullopt;
}

core::json::Value contradiction_json(const evaluator::MaterializedContradiction& contradiction) {
  auto w = core::json::Writer::tree();
  evaluator::write_json(w, contradiction);
  return w.take_value();
}

std::expected<std::vector<evaluator::MaterializedContradiction>, AppCommandError> list_contradictions(
    const AppSnapshot& snapshot, const std::string& lineage_id) {
  auto replayed = snapshot.replay_lineage_result(lineage_id, lineage_id);
  if (!replayed) return std::unexpected(std::move(replayed.error()));
  return std::move(replayed->state.contradictions);
}

std::expected<inspection::ContradictionResolutionPreview, AppCommandError> preview_contradiction_resolution(
    const AppSnapshot& snapshot, const std::string& lineage_id, const std::string& contradiction_id,
    const std::string& decision, const std::optional<std::string>& note) {
  auto contradictions = list_contradictions(snapshot, lineage_id);
  if (!contradictions) return std::unexpected(std::move(contradictions.error()));
  const auto found =
      std::ranges::find(*contradictions, contradiction_id, &evaluator::MaterializedContradiction::contradiction_id);
  if (found == contradictions->end()) {
    return std::unexpected(AppCommandError{AppCommandError::ContradictionNotFound{contradiction_id}});
  }
  core::canonical::Observation observation;
  observation.kind = std::string(kContradictionResolutionKind);
  observation.observed_at = core::time::system_timestamp_utc_millis();
  observation.payload = resolution_payload(*found, decision, note);
  observation.ref = std::string(kContradictionResolutionKind) + ":" + contradiction_id + ":" + decision + ":" +
                    std::to_string(unix_millis_or_zero());
  observation.source = std::string(kManualAppendSource);
  return inspection::ContradictionResolutionPreview{lineage_id, contradiction_id, decision, note,
                                                    observation.to_json_value()};
}

std::expected<inspection::ContradictionResolutionCommit, AppCommandError> commit_contradiction_resolution(
    const AppSnapshot& snapshot, const std::string& lineage_id, const std::string& contradiction_id,
    const std::string& decision, const std::optional<std::string>& note) {
  auto preview = preview_contradiction_resolution(snapshot, lineage_id, contradiction_id, decision, note);
  if (!preview) return std::unexpected(std::move(preview.error()));
  auto observation = core::canonical::Observation::from_json_value(preview->observation);
  if (!observation) {
    return std::unexpected(
        AppCommandError{AppCommandError::EncodeContradictionResolution{contradiction_id, observation.error().text}});
  }
  auto store = shell::store::ObservationStore::open_app(snapshot.manifest.app_dir());
  if (!store) return std::unexpected(store_error(std::move(store.error())));
  auto stored = store->append_observations(lineage_id, {*observation});
  if (!stored) return std::unexpected(store_error(std::move(stored.error())));
  if (stored->empty()) {
    return std::unexpected(AppCommandError{AppCommandError::AppendContradictionResolution{contradiction_id}});
  }
  auto stored_json = core::json::parse(shell::store::to_json(stored->front()));
  if (!stored_json)
    return std::unexpected(AppCommandError{AppCommandError::ArtifactJsonEncoding{stored_json.error().text}});
  return inspection::ContradictionResolutionCommit{lineage_id, contradiction_id, decision, note,
                                                   std::move(*stored_json)};
}

std::expected<CommandExecution, AppCommandError> execute_list_contradictions_command(
    const std::filesystem::path& start) {
  return offer_then_run(start, sc::ListContradictions{},
                        [](const AppSnapshot& snapshot, CommandExecution& out) -> std::expected<void, AppCommandError> {
                          auto listed = list_contradictions(snapshot, std::string(kLocalLineage));
                          if (!listed) return std::unexpected(std::move(listed.error()));
                          for (const auto& c : *listed) out.contradictions.push_back(contradiction_json(c));
                          out.message = "Found " + std::to_string(listed->size()) + " contradiction(s)";
                          return {};
                        });
}

std::expected<CommandExecution, AppCommandError> execute_preview_contradiction_resolution_command(
    const std::filesystem::path& start, const std::string& contradiction_id, const std::string& decision,
    const std::optional<std::string>& note) {
  return offer_then_run(
      start, sc::PreviewContradictionResolution{contradiction_id, decision, note},
      [&](const AppSnapshot& snapshot, CommandExecution& out) -> std::expected<void, AppCommandError> {
        auto preview =
            preview_contradiction_resolution(snapshot, std::string(kLocalLineage), contradiction_id, decision, note);
        if (!preview) return std::unexpected(std::move(preview.error()));
        out.contradiction_preview = std::move(*preview);
        out.message = "Previewed contradiction resolution for " + contradiction_id;
        return {};
      });
}

std::expected<CommandExecution, AppCommandError> execute_commit_contradiction_resolution_command(
    const std::filesystem::path& start, const std::string& contradiction_id, const std::string& decision,
    const std::optional<std::string>& note) {
  return offer_then_run(
      start, sc::CommitContradictionResolution{contradiction_id, decision, note},
      [&](const AppSnapshot& snapshot, CommandExecution& out) -> std::expected<void, AppCommandError> {
        auto commit =
            commit_contradiction_resolution(snapshot, std::string(kLocalLineage), contradiction_id, decision, note);
        if (!commit) return std::unexpected(std::move(commit.error()));
        const auto& stored = commit->stored_observation;
        out.message = "Appended contradiction resolution observation " + stored.find("lineage_id")->as_string() + "#" +
                      std::to_string(stored.find("observation_id")->as_u64().value_or(0));
        out.contradiction_commit = std::move(*commit);
        return {};
      });
}

}  // namespace tesmar::cli::app
