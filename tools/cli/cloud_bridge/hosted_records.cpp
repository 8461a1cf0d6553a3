#include "cli/cloud_bridge/hosted_records.hpp"

#include "cli/serve/projection_provenance.hpp"
#include "core/json/reader.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::cli::cloud_bridge {
namespace {

using shell::evaluator::MaterializedFact;

std::optional<std::string> last_observation_time(const std::vector<core::canonical::Observation>& observations) {
  for (auto it = observations.rbegin(); it != observations.rend(); ++it) {
    const auto time = core::text::trim(it->observed_at);
    if (!time.empty()) return std::string(time);
  }
  return std::nullopt;
}

std::string delta_id(std::uint64_t head, const std::string& fact_id) {
  return "cloud:" + std::to_string(head) + ":" + fact_id;
}

// The support of each fact of a list, in list order.
template <class Make>
auto records_of(const shell::replay::EvaluatorReplayResult& replay, const std::vector<MaterializedFact>& facts,
                Make make) {
  const auto index = serve::replay_support_index(replay.state.assertions);
  std::vector<decltype(make(facts.front(), serve::ReplaySupport{}))> out;
  out.reserve(facts.size());
  for (const auto& fact : facts) out.push_back(make(fact, serve::materialized_fact_support(index, fact)));
  return out;
}

}  // namespace

void insert_hosted_observation_timestamp(HostedTimestampIndex& index, std::string_view key, std::uint64_t sequence,
                                         const std::string& timestamp) {
  const auto trimmed = core::text::trim(key);
  if (trimmed.empty()) return;
  auto it = index.find(trimmed);
  if (it != index.end() && it->second.second > sequence) return;
  index.insert_or_assign(std::string(trimmed), std::pair{timestamp, sequence});
}

HostedTimestampIndex hosted_observation_timestamp_index(const std::string& lineage_id,
                                                        const std::vector<core::canonical::Observation>& observations) {
  HostedTimestampIndex index;
  std::uint64_t n = 0;
  for (const auto& o : observations) {
    ++n;
    const std::string time(core::text::trim(o.observed_at));
    if (time.empty()) continue;
    insert_hosted_observation_timestamp(index, o.ref, n, time);
    insert_hosted_observation_timestamp(index, std::to_string(n), n, time);
    insert_hosted_observation_timestamp(index, "cloud:" + lineage_id + "#" + std::to_string(n), n, time);
  }
  return index;
}

std::string hosted_record_timestamp(const HostedTimestampIndex& index, const std::optional<std::string>& fallback,
                                    const std::vector<std::string>& observation_refs) {
  const std::pair<std::string, std::uint64_t>* best = nullptr;
  for (const auto& ref : observation_refs) {
    auto it = index.find(core::text::trim(ref));
    if (it == index.end()) continue;
    if (!best || it->second.second >= best->second) best = &it->second;
  }
  if (best) return best->first;
  return fallback ? *fallback : std::string(kHostedReplayTime);
}

std::expected<FactRecords, serve::ServeError> cloud_fact_records_with_timestamps(
    const workbench::StudioWorldviewSelector& selector, const shell::replay::EvaluatorReplayResult& replay,
    const HostedTimestampIndex& index, const std::optional<std::string>& fallback) {
  if (replay.state.facts.empty()) return FactRecords{};
  const std::uint64_t head = replay.state.observation_head;
  return records_of(replay, replay.state.facts, [&](const MaterializedFact& fact, serve::ReplaySupport support) {
    shell::ledger::FactPlaneEntryRecord r;
    r.lineage_id = selector.lineage_id;
    r.evaluator_digest = selector.evaluator_digest;
    r.committed_head = head;
    r.fact_delta_id = delta_id(head, fact.fact_id);
    r.change = shell::ledger::AuditPlaneChange::Add;
    r.subject_kind = shell::ledger::FactPlaneSubjectKind::Fact;
    r.subject_id = fact.fact_id;
    r.relation = fact.relation;
    r.value = fact.value;
    r.recorded_at = hosted_record_timestamp(index, fallback, support.observation_refs);
    r.rule_ids = std::move(support.rule_ids);
    r.observation_refs = std::move(support.observation_refs);
    return r;
  });
}

std::expected<IntentRecords, serve::ServeError> cloud_intent_records_with_timestamps(
    const workbench::StudioWorldviewSelector& selector, const shell::replay::EvaluatorReplayResult& replay,
    const HostedTimestampIndex& index, const std::optional<std::string>& fallback) {
  if (replay.state.intents.empty()) return IntentRecords{};
  const std::uint64_t head = replay.state.observation_head;
  return records_of(replay, replay.state.intents, [&](const MaterializedFact& intent, serve::ReplaySupport support) {
    shell::ledger::IntentPlaneEntryRecord r;
    r.lineage_id = selector.lineage_id;
    r.evaluator_digest = selector.evaluator_digest;
    r.committed_head = head;
    r.intent_delta_id = delta_id(head, intent.fact_id);
    r.transition = shell::ledger::IntentPlaneTransition::Enter;
    r.intent_fact_id = intent.fact_id;
    r.intent_relation = intent.relation;
    r.intent_value = intent.value;
    r.created_at = hosted_record_timestamp(index, fallback, support.observation_refs);
    r.updated_at = r.created_at;
    return r;
  });
}

std::expected<FactRecords, serve::ServeError> cloud_fact_records_for_refresh(
    const workbench::StudioWorldviewSelector& selector, const shell::replay::EvaluatorReplayResult& replay,
    const HostedWorldviewReceipt& receipt) {
  return cloud_fact_records_with_timestamps(
      selector, replay, hosted_observation_timestamp_index(receipt.lineage_id, receipt.hosted_observations),
      last_observation_time(receipt.hosted_observations));
}

std::expected<IntentRecords, serve::ServeError> cloud_intent_records_for_refresh(
    const workbench::StudioWorldviewSelector& selector, const shell::replay::EvaluatorReplayResult& replay,
    const HostedWorldviewReceipt& receipt) {
  return cloud_intent_records_with_timestamps(
      selector, replay, hosted_observation_timestamp_index(receipt.lineage_id, receipt.hosted_observations),
      last_observation_time(receipt.hosted_observations));
}

std::expected<FactRecords, serve::ServeError> cloud_fact_records(const workbench::StudioWorldviewSelector& selector,
                                                                 const shell::replay::EvaluatorReplayResult& replay) {
  return cloud_fact_records_with_timestamps(selector, replay, {}, std::nullopt);
}

std::vector<core::canonical::Observation> hosted_execution_observations_for_actor(
    const std::vector<core::canonical::Observation>& observations, const serve::ProjectionActorContext& actor) {
  const std::string_view session = actor.session_id ? core::text::trim(*actor.session_id) : std::string_view();
  if (session.empty()) return observations;
  std::vector<core::canonical::Observation> kept;
  for (const auto& o : observations) {
    auto payload = core::json::parse(o.payload);
    const Value* id = payload && payload->is_object() ? payload->find("session_id") : nullptr;
    if (!id || !id->is_string() || id->as_string() == session) kept.push_back(o);
  }
  return kept;
}

}  // namespace tesmar::cli::cloud_bridge
