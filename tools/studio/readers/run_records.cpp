#include "studio/readers/run_records.hpp"

namespace tesmar::studio::readers {

using json_read::RecordRead;
using json_read::text;
using json_read::u64;

Read<shell::store::RunInvocationRecord> run_invocation_from_json(const Value& v) {
  RecordRead r(v, "struct RunInvocationRecord", 14);
  shell::store::RunInvocationRecord x;
  r.required("run_id", x.run_id, text);
  r.required("lineage_id", x.lineage_id, text);
  r.required("evaluator_digest", x.evaluator_digest, text);
  r.required("package_digest", x.package_digest, text);
  r.required("mode", x.mode, text);
  r.required("effect_mode", x.effect_mode, text);
  r.required("from_head", x.from_head, u64);
  r.required("to_head", x.to_head, u64);
  r.required("status", x.status, text);
  r.required("attempted_effect_count", x.attempted_effect_count, u64);
  r.required("appended_observation_count", x.appended_observation_count, u64);
  r.optional("error_code", x.error_code, text);
  r.required("started_at", x.started_at, text);
  r.optional("completed_at", x.completed_at, text);
  return r.finish(std::move(x));
}

Read<shell::store::CommittedActivationRecord> committed_activation_from_json(const Value& v) {
  RecordRead r(v, "struct CommittedActivationRecord", 6);
  shell::store::CommittedActivationRecord x;
  r.required("lineage_id", x.lineage_id, text);
  r.required("evaluator_digest", x.evaluator_digest, text);
  r.required("package_digest", x.package_digest, text);
  r.required("selected_for_live", x.selected_for_live, json_read::boolean);
  r.required("promoted_at", x.promoted_at, text);
  r.optional("reason", x.reason, text);
  return r.finish(std::move(x));
}

Read<shell::store::RunInvocationRecord> read_run_invocation(std::string_view body) {
  return json_read::read_text(body, run_invocation_from_json);
}

Read<shell::store::CommittedActivationRecord> read_committed_activation(std::string_view body) {
  return json_read::read_text(body, committed_activation_from_json);
}

}  // namespace tesmar::studio::readers
