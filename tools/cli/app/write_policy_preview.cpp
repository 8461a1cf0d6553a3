// The write-policy check as a preview: whether a draft observation would be admitted, answered
// as an admission record instead of a refusal, against the local lineage or against given
// observations (those of a hosted runtime). Nothing is appended.
#include "cli/app/write_policy.hpp"

namespace tesmar::cli::app {
namespace {

using core::json::Value;

// The admission record of one check: admitted, or refused by the policy; any other failure is
// not the policy's answer and is returned as the error it is.
std::expected<Value, AppCommandError> admission_record(
    std::expected<std::optional<std::string>, AppCommandError> checked, const std::string& policy_id,
    std::string_view admitted) {
  core::json::Object record;
  record["policy_id"] = Value(policy_id);
  if (checked) {
    record["allowed"] = Value(true);
    record["code"] = Value(std::string("write_policy.allowed"));
    record["idempotency_key"] = *checked ? Value(**checked) : Value();
    record["message"] = Value("write policy '" + policy_id + "' " + std::string(admitted));
    record["severity"] = Value(std::string("info"));
    return Value(std::move(record));
  }
  const auto* refusal = std::get_if<AppCommandError::Coded>(&checked.error().value);
  if (refusal == nullptr || refusal->code != CommandErrorCode::WritePolicyDenied) {
    return std::unexpected(std::move(checked.error()));
  }
  record["allowed"] = Value(false);
  record["code"] = Value(std::string("write_policy.denied"));
  record["message"] = Value(refusal->message);
  record["severity"] = Value(std::string("error"));
  return Value(std::move(record));
}

}  // namespace

std::expected<Value, AppCommandError> observe_write_policy_preview(const AppSnapshot& snapshot,
                                                                   const ObserveCommand& command,
                                                                   const ObserveWritePolicyContext& context) {
  return admission_record(enforce_observe_write_policy(snapshot, command, context), context.write_policy,
                          "admitted the observation draft");
}

std::expected<Value, AppCommandError> observe_write_policy_preview_for_observations(
    const AppSnapshot& snapshot, const std::string& label, const std::string& lineage_id,
    const std::vector<core::canonical::Observation>& observations, const ObserveCommand& command,
    const ObserveWritePolicyContext& context) {
  auto replayed = snapshot.replay_observations_result(label, lineage_id, observations);
  if (!replayed) return std::unexpected(std::move(replayed.error()));
  AccessFactKeys keys;
  for (const auto& fact : replayed->result.state.facts) {
    if (fact.relation.starts_with("access.")) keys.insert(projection_fact_key(fact.relation, fact.value));
  }
  return admission_record(enforce_observe_write_policy_with_access_facts(snapshot, command, context, keys),
                          context.write_policy, "admitted the observation draft against hosted observations");
}

}  // namespace tesmar::cli::app
