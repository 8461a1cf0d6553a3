#include "shell/store/types.hpp"

namespace tesmar::shell::store {

namespace {

// Writes an object whose keys keep the order in which they are added.
class ObjectWriter {
 public:
  ObjectWriter& raw(std::string_view key, std::string_view json_text) {
    out_ += first_ ? "{" : ",";
    first_ = false;
    out_ += write_json(JsonValue(std::string(key)));
    out_ += ':';
    out_ += json_text;
    return *this;
  }
  ObjectWriter& text(std::string_view key, std::string_view value) {
    return raw(key, write_json(JsonValue(std::string(value))));
  }
  ObjectWriter& optional_text(std::string_view key, const std::optional<std::string>& value) {
    return value ? text(key, *value) : raw(key, "null");
  }
  ObjectWriter& number(std::string_view key, std::uint64_t value) { return raw(key, std::to_string(value)); }
  ObjectWriter& boolean(std::string_view key, bool value) { return raw(key, value ? "true" : "false"); }
  std::string finish() { return first_ ? "{}" : out_ + "}"; }

 private:
  std::string out_;
  bool first_ = true;
};

}  // namespace

std::string to_json(const Observation& o) {
  return ObjectWriter()
      .text("kind", o.kind)
      .text("payload", o.payload)
      .text("ref", o.ref)
      .text("observed_at", o.observed_at)
      .text("source", o.source)
      .finish();
}

std::string to_json(const StoredObservation& o) {
  return ObjectWriter()
      .text("lineage_id", o.lineage_id)
      .number("observation_id", o.observation_id)
      .raw("observation", to_json(o.observation))
      .finish();
}

std::string to_json(const LineageRecord& r) {
  return ObjectWriter()
      .text("lineage_id", r.lineage_id)
      .optional_text("parent_lineage_id", r.parent_lineage_id)
      .number("forked_observation_id", r.forked_observation_id)
      .number("head_observation_id", r.head_observation_id)
      .text("created_at", r.created_at)
      .raw("metadata", write_json(r.metadata))
      .finish();
}

std::string to_json(const LineageEventRecord& r) {
  return ObjectWriter()
      .text("lineage_id", r.lineage_id)
      .number("event_id", r.event_id)
      .number("observation_head", r.observation_head)
      .optional_text("run_id", r.run_id)
      .text("event_type", r.event_type)
      .raw("payload", write_json(r.payload))
      .text("created_at", r.created_at)
      .finish();
}

std::string to_json(const RunInvocationRecord& r) {
  return ObjectWriter()
      .text("run_id", r.run_id)
      .text("lineage_id", r.lineage_id)
      .text("evaluator_digest", r.evaluator_digest)
      .text("package_digest", r.package_digest)
      .text("mode", r.mode)
      .text("effect_mode", r.effect_mode)
      .number("from_head", r.from_head)
      .number("to_head", r.to_head)
      .text("status", r.status)
      .number("attempted_effect_count", r.attempted_effect_count)
      .number("appended_observation_count", r.appended_observation_count)
      .optional_text("error_code", r.error_code)
      .text("started_at", r.started_at)
      .optional_text("completed_at", r.completed_at)
      .finish();
}

std::string to_json(const CommittedActivationRecord& r) {
  return ObjectWriter()
      .text("lineage_id", r.lineage_id)
      .text("evaluator_digest", r.evaluator_digest)
      .text("package_digest", r.package_digest)
      .boolean("selected_for_live", r.selected_for_live)
      .text("promoted_at", r.promoted_at)
      .optional_text("reason", r.reason)
      .finish();
}

}  // namespace tesmar::shell::store
