#include "cli/serve/attempt_reports.hpp"

#include "cli/serve/store_access.hpp"

namespace tesmar::cli::serve {

using core::json::Object;
using core::json::Value;

std::expected<Value, ServeError> studio_attempt_report_value(shell::ledger::AttemptReportSnapshot snapshot,
                                                             const std::optional<std::string>& projection_id) {
  const auto& record = snapshot.record;
  auto w = core::json::Writer::tree();
  record.write_json(w);
  Value value = w.take_value();
  if (!value.is_object()) return std::unexpected(encode_error("attempt report is not an object"));
  auto& object = value.as_object();
  const bool committed = record.outcome == shell::ledger::AttemptOutcome::Committed;
  object.insert_or_assign("stable_id", "attempt_report:" + record.lineage_id + ":" + record.evaluator_digest + ":" +
                                           std::to_string(record.attempted_head));
  object.insert_or_assign("committed", committed);
  object.insert_or_assign("checkpoint_available", snapshot.state.has_value());
  object.insert_or_assign("projection_id", projection_id ? Value(*projection_id) : Value());
  if (snapshot.state && !committed) {
    Value state = snapshot.state->to_json_value();
    Object rejected;
    for (const char* key : {"assertions", "contradictions", "facts", "intents", "invariant_violations",
                            "provenance_edges", "retractions"}) {
      const Value* list = state.find(key);
      rejected.emplace(key, list ? *list : Value(core::json::Array{}));
    }
    rejected.emplace("committed", false);
    rejected.emplace("observation_head", snapshot.state->observation_head);
    rejected.emplace("scope", "attempted_rejected_checkpoint");
    object.insert_or_assign("rejected_checkpoint", Value(std::move(rejected)));
  }
  return value;
}

std::expected<std::vector<Value>, ServeError> studio_attempt_reports(shell::store::ObservationStore& store,
                                                                     const std::string& lineage_id,
                                                                     const std::string& evaluator_digest,
                                                                     const std::optional<std::string>& projection_id) {
  auto snapshots = from_store(shell::ledger::list_attempt_report_snapshots(store, lineage_id, evaluator_digest));
  if (!snapshots) return std::unexpected(snapshots.error());
  std::vector<Value> out;
  for (auto& s : *snapshots) {
    auto v = studio_attempt_report_value(std::move(s), projection_id);
    if (!v) return std::unexpected(v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

}  // namespace tesmar::cli::serve
