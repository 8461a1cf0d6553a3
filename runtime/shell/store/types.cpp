#include "shell/store/types.hpp"

#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"

namespace tesmar::shell::store {

using core::json::Writer;

namespace {
void optional_member(Writer& w, std::string_view key, const std::optional<std::string>& v) {
  w.key(key);
  if (v) {
    w.string(*v);
  } else {
    w.null();
  }
}
}  // namespace

std::string to_json(const StoredObservation& o) {
  Writer w;
  w.begin_object();
  w.member("lineage_id", o.lineage_id);
  w.key("observation_id");
  w.unsigned_integer(o.observation_id);
  w.key("observation");
  o.observation.write_json(w);
  w.end_object();
  return w.take_text();
}

std::string to_json(const LineageRecord& r) {
  Writer w;
  w.begin_object();
  w.member("lineage_id", r.lineage_id);
  optional_member(w, "parent_lineage_id", r.parent_lineage_id);
  w.key("forked_observation_id");
  w.unsigned_integer(r.forked_observation_id);
  w.key("head_observation_id");
  w.unsigned_integer(r.head_observation_id);
  w.member("created_at", r.created_at);
  w.member("metadata", r.metadata);
  w.end_object();
  return w.take_text();
}

std::string to_json(const LineageEventRecord& r) {
  Writer w;
  w.begin_object();
  w.member("lineage_id", r.lineage_id);
  w.key("event_id");
  w.unsigned_integer(r.event_id);
  w.key("observation_head");
  w.unsigned_integer(r.observation_head);
  optional_member(w, "run_id", r.run_id);
  w.member("event_type", r.event_type);
  w.member("payload", r.payload);
  w.member("created_at", r.created_at);
  w.end_object();
  return w.take_text();
}

std::string to_json(const RunInvocationRecord& r) {
  Writer w;
  w.begin_object();
  w.member("run_id", r.run_id);
  w.member("lineage_id", r.lineage_id);
  w.member("evaluator_digest", r.evaluator_digest);
  w.member("package_digest", r.package_digest);
  w.member("mode", r.mode);
  w.member("effect_mode", r.effect_mode);
  w.key("from_head");
  w.unsigned_integer(r.from_head);
  w.key("to_head");
  w.unsigned_integer(r.to_head);
  w.member("status", r.status);
  w.key("attempted_effect_count");
  w.unsigned_integer(r.attempted_effect_count);
  w.key("appended_observation_count");
  w.unsigned_integer(r.appended_observation_count);
  optional_member(w, "error_code", r.error_code);
  w.member("started_at", r.started_at);
  optional_member(w, "completed_at", r.completed_at);
  w.end_object();
  return w.take_text();
}

std::string to_json(const CommittedActivationRecord& r) {
  Writer w;
  w.begin_object();
  w.member("lineage_id", r.lineage_id);
  w.member("evaluator_digest", r.evaluator_digest);
  w.member("package_digest", r.package_digest);
  w.key("selected_for_live");
  w.boolean(r.selected_for_live);
  w.member("promoted_at", r.promoted_at);
  optional_member(w, "reason", r.reason);
  w.end_object();
  return w.take_text();
}

std::expected<StoredObservation, core::json::Error> stored_observation_from_json(std::string_view text) {
  namespace json = core::json;
  auto v = json::parse(text);
  if (!v) return std::unexpected(v.error());
  auto r = json::RecordReader::open(*v, "struct StoredObservation");
  if (!r) return std::unexpected(r.error());
  StoredObservation out;
  auto lineage_id = r->string("lineage_id");
  if (!lineage_id) return std::unexpected(lineage_id.error());
  out.lineage_id = std::move(*lineage_id);
  auto id = r->u64("observation_id");
  if (!id) return std::unexpected(id.error());
  out.observation_id = *id;
  auto o = r->required("observation");
  if (!o) return std::unexpected(o.error());
  auto observation = Observation::from_json_value(**o);
  if (!observation) return std::unexpected(observation.error());
  out.observation = std::move(*observation);
  return out;
}

std::expected<LineageRecord, core::json::Error> lineage_record_from_json(std::string_view text) {
  namespace json = core::json;
  auto v = json::parse(text);
  if (!v) return std::unexpected(v.error());
  auto r = json::RecordReader::open(*v, "struct LineageRecord");
  if (!r) return std::unexpected(r.error());
  LineageRecord out;
  auto lineage_id = r->string("lineage_id");
  if (!lineage_id) return std::unexpected(lineage_id.error());
  out.lineage_id = std::move(*lineage_id);
  auto parent = r->optional_string("parent_lineage_id");
  if (!parent) return std::unexpected(parent.error());
  out.parent_lineage_id = std::move(*parent);
  auto fork = r->u64("forked_observation_id");
  if (!fork) return std::unexpected(fork.error());
  out.forked_observation_id = *fork;
  auto head = r->u64("head_observation_id");
  if (!head) return std::unexpected(head.error());
  out.head_observation_id = *head;
  auto created = r->string("created_at");
  if (!created) return std::unexpected(created.error());
  out.created_at = std::move(*created);
  auto metadata = r->required("metadata");
  if (!metadata) return std::unexpected(metadata.error());
  if (!(*metadata)->is_object()) return std::unexpected(json::invalid_type(**metadata, "a map"));
  out.metadata = **metadata;
  return out;
}

}  // namespace tesmar::shell::store
