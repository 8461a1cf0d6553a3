// The session's answers to inspection requests and forwarded commands. Every answer reflects
// the app's files on disk at the time of the request: whatever loads the app again also
// refreshes the session's view of it, and the lineage head is read again from the store.
#include <variant>

#include "cli/app/activation.hpp"
#include "cli/app/contradictions.hpp"
#include "cli/app/provenance.hpp"
#include "cli/app/reconcile.hpp"
#include "cli/app/verify_command.hpp"
#include "cli/dev/session_state.hpp"
#include "cli/dev/studio_snapshot.hpp"
#include "shell/ledger/attempt_reports.hpp"
#include "shell/ledger/fact_plane.hpp"
#include "shell/ledger/intent_plane.hpp"
#include "shell/ledger/ledger.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::dev {
namespace {

namespace inspection = shell::inspection;
namespace rq = inspection::inspection_request;
namespace rs = inspection::inspection_response;
namespace sc = inspection::shell_command;

template <typename Record>
core::json::Value to_value(const Record& record) {
  auto w = core::json::Writer::tree();
  record.write_json(w);
  return w.take_value();
}

template <typename Record>
std::vector<core::json::Value> to_values(const std::vector<Record>& records) {
  std::vector<core::json::Value> out;
  out.reserve(records.size());
  for (const auto& r : records) out.push_back(to_value(r));
  return out;
}

using Answer = std::expected<inspection::InspectionResponse, app::AppCommandError>;
using Done = std::expected<inspection::CommandResponse, app::AppCommandError>;

app::AppCommandError store_failure(shell::store::ObservationStoreError e) { return app::store_error(std::move(e)); }

}  // namespace

std::pair<inspection::InspectionProtocolContext, inspection::InspectionResponse> SessionState::handle_request(
    const inspection::InspectionRequest& request) {
  const auto answer = [&]() -> Answer {
    if (std::holds_alternative<rq::Status>(request)) {
      // A status shows the head as the store has it now; a read failure keeps the last one.
      (void)refresh_observation_count();
      return rs::Status{status()};
    }
    if (std::holds_alternative<rq::StudioLiveSnapshot>(request)) {
      auto snapshot = load_studio_snapshot(*this);
      if (!snapshot) return std::unexpected(std::move(snapshot.error()));
      return rs::StudioLiveSnapshot{std::move(*snapshot)};
    }
    if (const auto* command = std::get_if<rq::Command>(&request)) return rs::Command{handle_command(command->command)};

    auto snapshot = load_app();
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    update_loaded_app(*snapshot);
    if (auto head = refresh_observation_count(); !head) return std::unexpected(std::move(head.error()));
    auto store = shell::store::ObservationStore::open_app(app_dir);
    if (!store) return std::unexpected(store_failure(std::move(store.error())));
    if (auto lineage = store->lineage(lineage_id); !lineage) return std::unexpected(store_failure(lineage.error()));
    if (std::holds_alternative<rq::AttemptReports>(request)) {
      auto reports = shell::ledger::list_attempt_reports(*store, lineage_id, evaluator_digest);
      if (!reports) return std::unexpected(store_failure(std::move(reports.error())));
      return rs::AttemptReports{to_values(*reports)};
    }
    if (const auto* range = std::get_if<rq::FactPlane>(&request)) {
      auto entries =
          shell::ledger::read_fact_plane(*store, lineage_id, evaluator_digest, range->from_head, range->to_head);
      if (!entries) return std::unexpected(store_failure(std::move(entries.error())));
      return rs::FactPlane{to_values(*entries)};
    }
    const auto& range = std::get<rq::IntentPlane>(request);
    auto entries =
        shell::ledger::read_intent_plane(*store, lineage_id, evaluator_digest, range.from_head, range.to_head);
    if (!entries) return std::unexpected(store_failure(std::move(entries.error())));
    return rs::IntentPlane{to_values(*entries)};
  }();
  if (answer) return {protocol_context(), *answer};
  const std::string text = app::message(answer.error());
  record_failure(text);
  return {protocol_context(), rs::Error{text}};
}

inspection::CommandResponse SessionState::handle_command(const inspection::ShellCommand& command) {
  const auto done = std::visit(
      [&](const auto& c) -> Done {
        using C = std::decay_t<decltype(c)>;
        inspection::CommandResponse r;
        r.ok = true;
        if constexpr (std::is_same_v<C, sc::Replay>) {
          auto snapshot = load_app();
          if (!snapshot) return std::unexpected(std::move(snapshot.error()));
          auto summary = snapshot->replay_fixture(c.fixture, lineage_id);
          if (!summary) return std::unexpected(std::move(summary.error()));
          update_loaded_app(*snapshot);
          observation_count = summary->observation_count;
          active_fixture = c.fixture;
          last_replay = *summary;
          push_event("replay", "Replayed " + summary->fixture + " with " + std::to_string(summary->observation_count) +
                                   " observations");
          r.message = "Replayed " + summary->fixture + ": " + std::to_string(summary->observation_count) +
                      " observations, " + std::to_string(summary->atom_count) + " atoms";
          r.replay = std::move(*summary);
        } else if constexpr (std::is_same_v<C, sc::Verify>) {
          auto snapshot = load_app();
          if (!snapshot) return std::unexpected(std::move(snapshot.error()));
          auto run = snapshot->verify(c.fixture, c.composition_report);
          if (!run) return std::unexpected(std::move(run.error()));
          r.ok = run->passed;
          r.message = app::verify_command_message(*snapshot, *run);
          update_loaded_app(*snapshot);
          last_verify = run->summary;
          push_event("verify", std::string(run->passed ? "verified" : "verification failed for") + " " +
                                   std::to_string(run->summary.fixture_count) + " fixture(s) across " +
                                   std::to_string(run->summary.observation_count) + " observations");
          r.verify = std::move(run->summary);
        } else if constexpr (std::is_same_v<C, sc::LoadStudioSnapshot>) {
          auto snapshot = load_studio_snapshot(*this);
          if (!snapshot) return std::unexpected(std::move(snapshot.error()));
          r.message = "Loaded Studio snapshot for lineage " + studio_snapshot_lineage(*snapshot);
          r.studio_snapshot = std::move(*snapshot);
        } else if constexpr (std::is_same_v<C, sc::ForkLineage>) {
          // Forked at the head the store has now: appends by other processes count.
          if (auto head = refresh_observation_count(); !head) return std::unexpected(std::move(head.error()));
          auto fork = app::fork_active_lineage(app_dir, lineage_id, observation_count);
          if (!fork) return std::unexpected(std::move(fork.error()));
          const std::string head = std::to_string(fork->fork_head_observation_id);
          push_event("lineage_fork",
                     "Forked " + fork->lineage_id + " from " + fork->parent_lineage_id + " at head " + head);
          r.message = "Forked lineage " + fork->lineage_id + " from " + fork->parent_lineage_id + " at head " + head;
          r.lineage_fork =
              inspection::LineageForkSummary{fork->parent_lineage_id, fork->lineage_id, fork->fork_head_observation_id};
        } else if constexpr (std::is_same_v<C, sc::ExtractProvenanceNeighborhood>) {
          auto snapshot = load_app();
          if (!snapshot) return std::unexpected(std::move(snapshot.error()));
          update_loaded_app(*snapshot);
          if (auto head = refresh_observation_count(); !head) return std::unexpected(std::move(head.error()));
          auto neighborhood = app::extract_provenance_neighborhood(*snapshot, lineage_id, c.seed, c.radius);
          if (!neighborhood) return std::unexpected(std::move(neighborhood.error()));
          r.message = "Extracted provenance neighborhood for " + c.seed.id;
          r.provenance_neighborhood = neighborhood->to_json_value();
        } else if constexpr (std::is_same_v<C, sc::ListReconcileAttempts>) {
          auto store = shell::store::ObservationStore::open_app(app_dir);
          if (!store) return std::unexpected(store_failure(std::move(store.error())));
          auto attempts = shell::ledger::list_reconcile_required_effect_attempts(*store);
          if (!attempts) return std::unexpected(store_failure(std::move(attempts.error())));
          for (auto& item : *attempts)
            r.reconcile_attempts.push_back(inspection::reconcile_attempt_summary_from(std::move(item)));
          const std::string count = std::to_string(r.reconcile_attempts.size());
          push_event("reconcile_inspect", "Listed " + count + " reconcile-required attempt(s)");
          r.message = "Found " + count + " reconcile-required attempt(s)";
        } else if constexpr (std::is_same_v<C, sc::CommitReconcileResolution>) {
          const auto resolution = shell::ledger::parse_reconcile_resolution(c.resolution);
          if (!resolution) {
            return std::unexpected(app::rejected("unknown reconcile resolution '" + c.resolution + "'"));
          }
          auto commit = app::commit_reconcile_resolution(app_dir, c.attempt_id, *resolution);
          if (!commit) return std::unexpected(std::move(commit.error()));
          if (auto head = refresh_observation_count(); !head) return std::unexpected(std::move(head.error()));
          const auto& stored = commit->stored_observation;
          const std::string address = stored.find("lineage_id")->as_string() + "#" +
                                      std::to_string(stored.find("observation_id")->as_u64().value_or(0));
          push_event("reconcile_commit", "Resolved " + c.attempt_id + " as " + c.resolution);
          r.message = "Appended reconcile resolution observation " + address;
          r.reconcile_commit = std::move(*commit);
        } else if constexpr (std::is_same_v<C, sc::ListContradictions>) {
          auto snapshot = load_app();
          if (!snapshot) return std::unexpected(std::move(snapshot.error()));
          auto listed = app::list_contradictions(*snapshot, lineage_id);
          if (!listed) return std::unexpected(std::move(listed.error()));
          update_loaded_app(*snapshot);
          for (const auto& item : *listed) r.contradictions.push_back(app::contradiction_json(item));
          const std::string count = std::to_string(listed->size());
          push_event("contradictions_listed", "Listed " + count + " contradiction(s) on " + lineage_id);
          r.message = "Found " + count + " contradiction(s)";
        } else if constexpr (std::is_same_v<C, sc::PreviewContradictionResolution> ||
                             std::is_same_v<C, sc::CommitContradictionResolution>) {
          if (!app::contradiction_decision_label(c.decision)) {
            return std::unexpected(app::rejected("unknown contradiction decision '" + c.decision + "'"));
          }
          auto snapshot = load_app();
          if (!snapshot) return std::unexpected(std::move(snapshot.error()));
          if constexpr (std::is_same_v<C, sc::PreviewContradictionResolution>) {
            auto preview =
                app::preview_contradiction_resolution(*snapshot, lineage_id, c.contradiction_id, c.decision, c.note);
            if (!preview) return std::unexpected(std::move(preview.error()));
            update_loaded_app(*snapshot);
            push_event("contradiction_preview", "Previewed " + c.decision + " for contradiction " + c.contradiction_id);
            r.message = "Previewed contradiction resolution for " + c.contradiction_id;
            r.contradiction_preview = std::move(*preview);
          } else {
            auto commit =
                app::commit_contradiction_resolution(*snapshot, lineage_id, c.contradiction_id, c.decision, c.note);
            if (!commit) return std::unexpected(std::move(commit.error()));
            update_loaded_app(*snapshot);
            if (auto head = refresh_observation_count(); !head) return std::unexpected(std::move(head.error()));
            const auto& stored = commit->stored_observation;
            const std::string address = stored.find("lineage_id")->as_string() + "#" +
                                        std::to_string(stored.find("observation_id")->as_u64().value_or(0));
            push_event("contradiction_committed",
                       "Appended " + c.decision + " for contradiction " + c.contradiction_id);
            r.message = "Appended contradiction resolution observation " + address;
            r.contradiction_commit = std::move(*commit);
          }
        } else {
          return std::unexpected(
              app::rejected(std::string(inspection::shell_command_kind(command)) + " is not available yet"));
        }
        return r;
      },
      command);
  if (done) return *done;
  const std::string text = app::message(done.error());
  record_failure(text);
  return inspection::CommandResponse::failure(text);
}

}  // namespace tesmar::cli::dev
