#include "cli/studio_snapshot/assembly.hpp"

#include <map>
#include <variant>

#include "cli/analysis/reduct_analysis.hpp"
#include "cli/analysis/rule_shape.hpp"
#include "cli/app/activation.hpp"
#include "cli/app/remote.hpp"
#include "cli/lang/ir_json.hpp"
#include "core/error/try.hpp"
#include "core/json/reader.hpp"
#include "core/text/utf8.hpp"
#include "shell/inspection/descriptor.hpp"
#include "shell/ledger/attempt_reports.hpp"
#include "shell/ledger/effect_record_json.hpp"
#include "shell/ledger/fact_plane.hpp"
#include "shell/ledger/intent_plane.hpp"
#include "shell/ledger/ledger.hpp"
#include "shell/llm/response_records.hpp"
#include "shell/manifest/manifest.hpp"

namespace tesmar::cli::studio_snapshot {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;
namespace inspection = shell::inspection;
namespace ledger = shell::ledger;
using app::AppCommandError;
using json::Value;

template <typename T>
using Result = std::expected<T, AppCommandError>;

// Store results as the command layer's errors.
template <typename T>
Result<T> stored(shell::store::StoreResult<T> r) {
  if (!r) return std::unexpected(app::store_error(std::move(r.error())));
  return std::move(*r);
}

template <typename F>
Value tree(F write) {
  auto w = json::Writer::tree();
  write(w);
  return w.take_value();
}

template <typename Record>
Value member_value(const Record& r) {
  return tree([&](json::Writer& w) { r.write_json(w); });
}

template <typename Record>
Value free_value(const Record& r) {
  return tree([&](json::Writer& w) { write_json(w, r); });
}

// The store's records come as text only.
Value text_value(const std::string& text) { return json::parse(text).value_or(Value()); }

template <typename Record, typename F>
std::vector<Value> values(const std::vector<Record>& records, F to_value) {
  std::vector<Value> out;
  out.reserve(records.size());
  for (const auto& r : records) out.push_back(to_value(r));
  return out;
}

std::string or_none(const std::optional<std::string>& v) { return v.value_or("<none>"); }

// Subjects whose newest fact-plane entry is an "add" of `prefix`, by subject id.
std::map<std::string, const ledger::FactPlaneEntryRecord*> staged(
    const std::vector<const ledger::FactPlaneEntryRecord*>& chronological, std::string_view prefix) {
  std::map<std::string, const ledger::FactPlaneEntryRecord*> out;
  for (const auto* e : chronological) {
    if (!e->relation.starts_with(prefix)) continue;
    if (e->change == ledger::AuditPlaneChange::Remove) {
      out.erase(e->subject_id);
    } else {
      out[e->subject_id] = e;
    }
  }
  return out;
}

// The file name without its last extension, or the relative path when that is not UTF-8.
std::string fixture_name(const std::string& path, const std::string& relative) {
  const std::string stem = fs::path(path).stem().native();
  return core::text::is_valid_utf8(stem) ? stem : relative;
}

}  // namespace

std::expected<std::uint64_t, AppCommandError> observation_count(const fs::path& app_dir,
                                                                const std::string& lineage_id) {
  auto store = stored(shell::store::ObservationStore::open_app(app_dir));
  if (!store) return std::unexpected(std::move(store.error()));
  auto lineage = stored(store->lineage(lineage_id));
  if (!lineage) return std::unexpected(std::move(lineage.error()));
  return lineage->head_observation_id;
}

inspection::RuleShapeLintSummary lint_summary_from_analysis(const analysis::RuleShapeSummary& s) {
  return {s.total_rules,
          s.guarded_count,
          s.frontier_guarded_count,
          s.acyclic_count,
          s.star_join_friendly_count,
          s.unconstrained_count,
          s.unconstrained_rules};
}

std::expected<void, AppCommandError> assert_status_field(std::string_view field, const std::string& referenced,
                                                         const std::string& current) {
  if (referenced == current) return {};
  return std::unexpected(AppCommandError{AppCommandError::ShellStatusStale{std::string(field), referenced, current}});
}

std::expected<StudioLiveSnapshot, AppCommandError> build_studio_live_snapshot(
    const app::AppSnapshot& snapshot, shell::store::ObservationStore& store,
    std::optional<inspection::InspectionStatus> status, const std::optional<std::string>& lineage_id) {
  const auto selected = TESMAR_TRY(stored(store.selected_activation()));
  const std::string chosen = lineage_id ? *lineage_id
                             : status   ? status->lineage_id
                             : selected ? selected->lineage_id
                                        : std::string(shell::store::kDefaultLineage);
  const auto record = TESMAR_TRY(stored(store.lineage_optional(chosen)));
  if (!record && status) {
    return std::unexpected(
        AppCommandError{AppCommandError::ShellStatusStale{"lineage_id", chosen, "missing in observation store"}});
  }
  shell::store::LineageRecord lineage;
  lineage.lineage_id = chosen;
  if (record) lineage = *record;
  std::vector<shell::store::StoredObservation> observations;
  if (record) observations = TESMAR_TRY(stored(store.read_lineage(chosen)));

  if (status) {
    if (selected) {
      if (auto a = app::assert_selected_activation_field("lineage_id", status->lineage_id, selected->lineage_id); !a)
        return std::unexpected(a.error());
      if (auto a = app::assert_selected_activation_field("evaluator_digest", status->evaluator_digest,
                                                         selected->evaluator_digest);
          !a)
        return std::unexpected(a.error());
      if (auto a = app::assert_selected_activation_field("package_digest", or_none(status->package_digest),
                                                         selected->package_digest);
          !a)
        return std::unexpected(a.error());
    }
    if (auto a = assert_status_field("observation_head", std::to_string(status->observation_head),
                                     std::to_string(lineage.head_observation_id));
        !a)
      return std::unexpected(a.error());
    if (auto a = assert_status_field("evaluator_digest", status->evaluator_digest, snapshot.evaluator_digest); !a)
      return std::unexpected(a.error());
    if (auto a = assert_status_field("prompt_bundle_digest", or_none(status->prompt_bundle_digest),
                                     or_none(snapshot.prompt_bundle_digest));
        !a)
      return std::unexpected(a.error());
    if (auto a = assert_status_field("package_digest", or_none(status->package_digest), snapshot.package_digest); !a)
      return std::unexpected(a.error());
  } else if (!lineage_id && selected) {
    if (auto a = app::assert_selected_activation_matches_snapshot(*selected, snapshot); !a)
      return std::unexpected(a.error());
  }

  StudioLiveSnapshot s;
  // Current replay: from the latest checkpoint, recording its attempt; over nothing in memory.
  if (!observations.empty()) {
    s.current_replay = member_value(TESMAR_TRY(snapshot.replay_lineage_result(chosen, chosen)));
  } else {
    s.current_replay = member_value(TESMAR_TRY(snapshot.replay_observations_result(chosen, chosen, {})).result);
  }
  if (lineage.parent_lineage_id) {
    const std::string& parent_id = *lineage.parent_lineage_id;
    const auto parent = TESMAR_TRY(stored(store.lineage(parent_id)));
    const auto parent_observations = TESMAR_TRY(stored(store.read_lineage(parent_id)));
    const auto parent_result = TESMAR_TRY(snapshot.replay_lineage_result(parent_id, parent_id));
    s.parent_replay = StudioLineageReplay{
        text_value(shell::store::to_json(parent)),
        values(parent_observations, [](const auto& o) { return text_value(shell::store::to_json(o)); }),
        member_value(parent_result)};
  }
  const std::string app_dir = snapshot.manifest.app_dir();
  for (const auto& path : snapshot.manifest.files_for(shell::manifest::SourceKind::Fixtures)) {
    StudioFixtureReplay fixture;
    fixture.path = shell::manifest::render_relative_path(app_dir, path);
    fixture.name = fixture_name(path, fixture.path);
    const auto parsed = TESMAR_TRY(stored(shell::store::parse_observation_jsonl(path)));
    auto replayed = TESMAR_TRY(snapshot.replay_observations_result(fixture.path, fixture.path, parsed));
    fixture.observations = values(parsed, [](const auto& o) { return member_value(o); });
    fixture.replay = member_value(replayed.result);
    s.fixture_replays.push_back(std::move(fixture));
  }

  const std::string& digest = snapshot.evaluator_digest;
  const auto requests = TESMAR_TRY(stored(ledger::list_effect_requests(store, chosen, digest)));
  std::vector<ledger::EffectAttemptWithRequest> attempts;
  for (const auto& request : requests) {
    for (auto& attempt : TESMAR_TRY(stored(ledger::list_effect_attempts(store, request.request_id)))) {
      attempts.push_back({request, std::move(attempt)});
    }
  }
  const auto reports = TESMAR_TRY(stored(ledger::list_attempt_reports(store, chosen, digest)));
  const auto latest = TESMAR_TRY(stored(ledger::latest_attempt_report_snapshot(store, chosen, digest)));
  const auto facts = TESMAR_TRY(stored(ledger::list_fact_plane_entries(store, chosen, digest)));
  const auto intents = TESMAR_TRY(stored(ledger::list_intent_plane_entries(store, chosen, digest)));

  std::vector<const ledger::FactPlaneEntryRecord*> chronological;
  for (const auto& f : facts) chronological.push_back(&f);
  std::stable_sort(chronological.begin(), chronological.end(), [](const auto* a, const auto* b) {
    if (a->committed_head != b->committed_head) return a->committed_head < b->committed_head;
    return a->recorded_at < b->recorded_at;
  });
  for (const auto& [subject, e] : staged(chronological, "candidate.")) {
    s.staged_candidates.push_back({subject, e->relation, member_value(e->value), {}, {}});
  }
  for (const auto& [subject, e] : staged(chronological, "proposal.")) {
    s.staged_proposals.push_back({subject, e->relation, member_value(e->value), {}, {}});
  }
  for (const auto& pair : attempts) {
    const auto& capture = pair.attempt.llm_capture;
    s.effect_provenance.push_back({pair.request.request_id, pair.attempt.attempt_no,
                                   capture ? std::string(shell::llm::text(capture->response.provenance)) : "none"});
  }

  const auto& manifest = snapshot.manifest.manifest();
  s.app_dir = inspection::path_text(app_dir);
  s.app_id = manifest.app_id;
  s.app_version = manifest.app_version;
  s.display_name = manifest.studio.display.name;
  s.accent_color = manifest.studio.display.accent_color;
  s.manifest_path = inspection::path_text(snapshot.manifest.manifest_path());
  s.lineage = text_value(shell::store::to_json(lineage));
  s.evaluator_digest = snapshot.evaluator_digest;
  s.package_digest = snapshot.package_digest;
  s.prompt_bundle_digest = snapshot.prompt_bundle_digest;
  s.llm_complete_active = snapshot.prompt_bundle_digest.has_value();
  s.status = std::move(status);
  s.ontology = lang::ir::to_json_value(snapshot.program);
  for (const auto& [relation, stratum] : snapshot.evaluator.program().relation_strata) {
    s.relation_strata[relation] = stratum;
  }
  s.rule_shapes = values(snapshot.analysis.rule_shapes, [](const auto& r) { return free_value(r); });
  s.rule_shape_summary = free_value(snapshot.analysis.rule_shape_summary);
  s.monotonicity_summary = free_value(snapshot.analysis.monotonicity_summary);
  s.strata = values(snapshot.analysis.strata, [](const auto& r) { return free_value(r); });
  s.rule_shape_report = free_value(snapshot.shape_report);
  s.namespace_reduct_partitions =
      values(snapshot.analysis.namespace_reduct_partitions, [](const auto& r) { return free_value(r); });
  s.reduct_report = free_value(snapshot.reduct_report);
  s.observations = values(observations, [](const auto& o) { return text_value(shell::store::to_json(o)); });
  s.default_fixture = manifest.studio.default_example;
  if (latest) s.latest_attempt_report = member_value(*latest);
  s.attempt_reports = values(reports, [](const auto& r) { return member_value(r); });
  s.fact_plane = values(facts, [](const auto& r) { return member_value(r); });
  s.intent_plane = values(intents, [](const auto& r) { return member_value(r); });
  s.effect_requests = values(requests, [](const auto& r) { return free_value(r); });
  s.effect_attempts = values(attempts, [](const auto& r) { return free_value(r); });
  const auto reconcile = TESMAR_TRY(stored(ledger::list_reconcile_required_effect_attempts(store)));
  s.reconcile_attempts = values(reconcile, [](const auto& r) { return free_value(r); });
  return s;
}

std::expected<StudioLiveSnapshot, AppCommandError> execute_load_studio_snapshot_for_lineage(
    const fs::path& start, const std::optional<std::string>& lineage_id) {
  auto found = shell::manifest::find_app_dir(start.string());
  if (!found) return std::unexpected(AppCommandError{AppCommandError::Manifest{message(found.error())}});
  const fs::path app_dir = *found;
  std::optional<inspection::InspectionStatus> status;
  if (!lineage_id) {
    const auto decode = [](const Value& v) -> Result<StudioLiveSnapshot> {
      auto decoded = StudioLiveSnapshot::from_json_value(v);
      if (!decoded)
        return std::unexpected(AppCommandError{AppCommandError::StudioSnapshotDecode{json::message(decoded.error())}});
      return std::move(*decoded);
    };
    auto answer = TESMAR_TRY(app::ask_running_session(app_dir, inspection::inspection_request::StudioLiveSnapshot{}));
    if (answer) {
      if (auto* model = std::get_if<inspection::inspection_response::StudioLiveSnapshot>(&*answer)) {
        return decode(model->snapshot);
      }
      if (auto* command = std::get_if<inspection::inspection_response::Command>(&*answer)) {
        if (!command->response.ok) return std::unexpected(app::rejected(command->response.message));
        if (!command->response.studio_snapshot) {
          return std::unexpected(AppCommandError{AppCommandError::UnexpectedResponse{}});
        }
        return decode(*command->response.studio_snapshot);
      }
      if (auto* error = std::get_if<inspection::inspection_response::Error>(&*answer)) {
        return std::unexpected(app::rejected(error->message));
      }
      return std::unexpected(AppCommandError{AppCommandError::UnexpectedResponse{}});
    }
    auto status_answer = TESMAR_TRY(app::ask_running_session(app_dir, inspection::inspection_request::Status{}));
    if (status_answer) {
      if (auto* s = std::get_if<inspection::inspection_response::Status>(&*status_answer)) {
        status = std::move(s->status);
      } else if (!std::holds_alternative<inspection::inspection_response::Error>(*status_answer)) {
        return std::unexpected(AppCommandError{AppCommandError::UnexpectedResponse{}});
      }
    }
  }
  auto snapshot =
      TESMAR_TRY(app::AppSnapshot::load_with_redaction_mode(app_dir, app::RedactionMode::ResolveCredentials));
  auto store = TESMAR_TRY(stored(shell::store::ObservationStore::open_app(app_dir)));
  return build_studio_live_snapshot(snapshot, store, std::move(status), lineage_id);
}

}  // namespace tesmar::cli::studio_snapshot
