#include "studio/readers/live_snapshot_read.hpp"

#include "shell/evaluator/ontology_json.hpp"
#include "studio/readers/analysis_read.hpp"

namespace tesmar::studio::readers {
namespace {

namespace an = cli::analysis;
namespace json = core::json;
using json_read::list_of;
using json_read::RecordRead;

// The engine's own JSON form of a decoded record or list of records.
template <class T>
json::Value tree_of_value(const T& record) {
  json::Writer w = json::Writer::tree();
  write_json(w, record);
  return w.take_value();
}

template <class T>
json::Value tree_of_value(const std::vector<T>& records) {
  json::Array out;
  out.reserve(records.size());
  for (const auto& r : records) out.push_back(tree_of_value(r));
  return json::Value(std::move(out));
}

}  // namespace

Read<DecodedLiveSnapshot> live_snapshot_from_json(const Value& v, SnapshotSource source) {
  // First pass, in declaration order: presence, the array form, and the program and analysis
  // members decoded whole. Every member present is gathered into one object (the decoded ones in
  // the engine's own JSON form), which the engine's snapshot reader then reads for the rest.
  RecordRead r(v, "struct StudioLiveSnapshot", 36, array_rules(source));
  DecodedLiveSnapshot d;
  json::Object members;
  bool seen = false;
  std::optional<bool> seen_optional;
  auto keep = [&members](std::string_view key) {
    return [&members, key](const Value& x) -> Read<bool> {
      members.emplace(std::string(key), x);
      return true;
    };
  };
  // An absent list is empty; null is of the wrong type.
  auto keep_list = [&members](std::string_view key) {
    return [&members, key](const Value& x) -> Read<bool> {
      if (!x.is_array()) return std::unexpected(json::invalid_type(x, "a sequence"));
      members.emplace(std::string(key), x);
      return true;
    };
  };
  auto decode = [&members](std::string_view key, auto read, auto& out) {
    return [&members, key, read, &out](const Value& x) -> Read<bool> {
      auto decoded = read(x);
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      out = std::move(*decoded);
      members.emplace(std::string(key), tree_of_value(out));
      return true;
    };
  };
  auto with_source = [source](auto read) { return [read, source](const Value& x) { return read(x, source); }; };

  r.required("app_dir", seen, keep("app_dir"));
  r.required("app_id", seen, keep("app_id"));
  r.required("app_version", seen, keep("app_version"));
  r.optional("display_name", seen_optional, keep("display_name"));
  r.optional("accent_color", seen_optional, keep("accent_color"));
  r.required("manifest_path", seen, keep("manifest_path"));
  r.required("lineage", seen, keep("lineage"));
  r.required("evaluator_digest", seen, keep("evaluator_digest"));
  r.optional("package_digest", seen_optional, keep("package_digest"));
  r.optional("prompt_bundle_digest", seen_optional, keep("prompt_bundle_digest"));
  r.required("llm_complete_active", seen, keep("llm_complete_active"));
  r.optional("status", seen_optional, keep("status"));
  r.required("ontology", seen, decode("ontology", with_source(program_from_json), d.program));
  r.required("relation_strata", seen, keep("relation_strata"));
  r.required("rule_shapes", seen,
             decode("rule_shapes", list_of(with_source(rule_shape_record_from_json)), d.analysis.rule_shapes));
  r.required("rule_shape_summary", seen,
             decode("rule_shape_summary", with_source(rule_shape_summary_from_json), d.analysis.rule_shape_summary));
  r.required("monotonicity_summary", seen,
             decode("monotonicity_summary", an::monotonicity_summary_from_json_value, d.analysis.monotonicity_summary));
  r.required("strata", seen, decode("strata", list_of(an::stratum_from_json_value), d.analysis.strata));
  r.required("rule_shape_report", seen,
             decode("rule_shape_report", cli::rule_shape::report_from_json_value, d.rule_shape_report));
  r.required("namespace_reduct_partitions", seen,
             decode("namespace_reduct_partitions", list_of(with_source(namespace_reduct_partition_from_json)),
                    d.analysis.namespace_reduct_partitions));
  r.required("reduct_report", seen,
             decode("reduct_report", cli::reduct_analysis::report_from_json_value, d.reduct_report));
  r.required("observations", seen, keep("observations"));
  r.required("current_replay", seen, keep("current_replay"));
  r.optional("parent_replay", seen_optional, keep("parent_replay"));
  r.required("fixture_replays", seen, keep("fixture_replays"));
  r.optional("default_fixture", seen_optional, keep("default_fixture"));
  r.optional("latest_attempt_report", seen_optional, keep("latest_attempt_report"));
  r.required("attempt_reports", seen, keep("attempt_reports"));
  r.required("fact_plane", seen, keep("fact_plane"));
  r.required("intent_plane", seen, keep("intent_plane"));
  r.required("effect_requests", seen, keep("effect_requests"));
  r.required("effect_attempts", seen, keep("effect_attempts"));
  r.required("reconcile_attempts", seen, keep("reconcile_attempts"));
  r.defaulted("staged_candidates", seen, keep_list("staged_candidates"));
  r.defaulted("staged_proposals", seen, keep_list("staged_proposals"));
  r.defaulted("effect_provenance", seen, keep_list("effect_provenance"));
  auto first = r.finish(true);
  if (!first) return std::unexpected(std::move(first.error()));

  auto snapshot = cli::studio_snapshot::StudioLiveSnapshot::from_json_value(Value(std::move(members)));
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  d.snapshot = std::move(*snapshot);
  return d;
}

Read<DecodedLiveSnapshot> read_live_snapshot(std::string_view text, SnapshotSource source) {
  return json_read::read_text(text, [source](const Value& v) { return live_snapshot_from_json(v, source); });
}

}  // namespace tesmar::studio::readers
