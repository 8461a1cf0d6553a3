// The graph bundle export: the program analyses the snapshot computed at load and, per selected
// fixture, the counts, revision digest and provenance graph of its in-memory replay, as one
// redacted JSON file under `generated/graphs`. The replays touch neither the store nor a lineage.
#include "cli/analysis/reduct_analysis.hpp"
#include "cli/app/artifact_files.hpp"
#include "cli/app/exports.hpp"
#include "cli/app/snapshot.hpp"
#include "core/time/timestamp.hpp"
#include "shell/evaluator/provenance.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::app {

namespace fs = std::filesystem;
using core::json::Writer;

std::expected<std::string, AppCommandError> execute_export_graph_bundle(const fs::path& start,
                                                                        const std::optional<std::string>& fixture) {
  auto snapshot = AppSnapshot::load_with_redaction_mode(start, RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  const fs::path app_dir = snapshot->manifest.app_dir();
  const auto mappers = snapshot->mapper_list();

  // Every fixture replays before anything is written: a failure leaves an earlier bundle as it was.
  Writer fixtures = Writer::tree();
  fixtures.begin_array();
  for (const auto& path : snapshot->selected_fixture_paths(fixture)) {
    const std::string label = render_relative_path(app_dir, path);
    auto observations = shell::store::parse_observation_jsonl(path);
    if (!observations) return std::unexpected(store_error(std::move(observations.error())));
    auto replayed = shell::replay::replay_evaluator_observations(label, *observations, mappers, snapshot->evaluator);
    if (!replayed) return std::unexpected(replay_error(std::move(replayed.error())));
    const auto& s = replayed->summary;
    fixtures.begin_object();
    fixtures.member("fixture", label);
    const std::pair<std::string_view, std::uint64_t> counts[] = {{"observation_count", observations->size()},
                                                                 {"atom_count", s.atom_count},
                                                                 {"fact_count", s.fact_count},
                                                                 {"intent_count", s.intent_count},
                                                                 {"contradiction_count", s.contradiction_count}};
    for (const auto& [key, count] : counts) {
      fixtures.key(key);
      fixtures.unsigned_integer(count);
    }
    fixtures.member("revision_digest", s.revision_digest);
    fixtures.key("provenance_graph");
    fixtures.value(shell::evaluator::provenance_graph_export(replayed->state).to_json_value());
    fixtures.end_object();
  }
  fixtures.end_array();

  Writer w = Writer::tree();
  w.begin_object();
  w.member("version", "tesmar_graph_bundle_v1");
  w.member("app_id", snapshot->manifest.manifest().app_id);
  w.member("evaluator_digest", snapshot->evaluator_digest);
  if (snapshot->prompt_bundle_digest) w.member("prompt_bundle_digest", *snapshot->prompt_bundle_digest);
  w.member("generated_at", core::time::system_timestamp_utc_millis());
  w.key("rule_shape_report");
  rule_shape::write_json(w, snapshot->shape_report);
  w.key("monotonicity_summary");
  analysis::write_json(w, snapshot->analysis.monotonicity_summary);
  w.key("strata");
  w.begin_array();
  for (const auto& stratum : snapshot->analysis.strata) analysis::write_json(w, stratum);
  w.end_array();
  w.key("reduct_report");
  reduct_analysis::write_json(w, snapshot->reduct_report);
  w.key("fixtures");
  w.value(fixtures.take_value());
  w.end_object();
  core::json::Value bundle = w.take_value();
  snapshot->redaction_policy.redact_json_value(bundle);
  const fs::path path = AppSnapshot::generated_path(
      app_dir, "generated/graphs", encode_file_name_part(snapshot->manifest.manifest().app_id) + ".graph-bundle.json");
  if (auto ok = write_json_artifact(path, bundle); !ok) return std::unexpected(std::move(ok.error()));
  return render_relative_path(app_dir, path);
}

std::expected<std::string, AppCommandError> execute_export_verification_bundle(
    const fs::path& start, const std::optional<std::string>& fixture) {
  auto snapshot = AppSnapshot::load_with_redaction_mode(start, RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  // Runs here even while a dev session runs: the export is of this load of the app.
  auto run = snapshot->verify(fixture, std::nullopt);
  if (!run) return std::unexpected(std::move(run.error()));
  const fs::path app_dir = snapshot->manifest.app_dir();
  const fs::path bundle(run->summary.bundle_path);
  return render_relative_path(app_dir, bundle.is_absolute() ? bundle : app_dir / bundle);
}

}  // namespace tesmar::cli::app
