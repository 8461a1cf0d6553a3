#include "cli/cloud_bridge/hosted_events.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

#include "cli/cloud_bridge/hosted_effects.hpp"
#include "cli/cloud_bridge/hosted_records.hpp"
#include "cli/serve/projection_filters.hpp"
#include "cli/serve/request_params.hpp"
#include "core/text/utf8.hpp"
#include "shell/ledger/effect_record_json.hpp"

namespace tesmar::cli::cloud_bridge {
namespace {

using core::json::Object;
using core::json::Value;
using shell::ledger::EffectRequestStatus;

template <class Record>
Value record_json(const Record& r) {
  auto w = core::json::Writer::tree();
  r.write_json(w);
  return w.take_value();
}

Value request_json(const shell::ledger::EffectRequestRecord& r) {
  auto w = core::json::Writer::tree();
  shell::ledger::write_json(w, r);
  return w.take_value();
}

std::string_view effect_event_type(EffectRequestStatus status) {
  switch (status) {
    case EffectRequestStatus::Admitted:
      return "effect.admitted";
    case EffectRequestStatus::Started:
      return "effect.started";
    case EffectRequestStatus::Succeeded:
      return "effect.succeeded";
    case EffectRequestStatus::Failed:
      return "effect.failed";
    case EffectRequestStatus::ReconcileRequired:
      return "reconciliation.required";
    case EffectRequestStatus::Blocked:
      return "effect.blocked";
  }
  return "effect.admitted";
}

Object run_payload(const std::string& lineage_id, const std::string& run_id) {
  Object o;
  o.emplace("lineage_id", lineage_id);
  o.emplace("run_id", run_id);
  return o;
}

}  // namespace

std::string hosted_run_id(std::string_view worldview_id) {
  std::string out = "hosted-refresh-";
  // One "-" per character, so a multi-byte character is one "-" too.
  for (std::size_t i = 0; i < worldview_id.size();) {
    const unsigned char c = static_cast<unsigned char>(worldview_id[i]);
    if (c < 0x80) {
      out.push_back(std::isalnum(c) ? static_cast<char>(c) : '-');
      ++i;
      continue;
    }
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    out.push_back('-');
    i += std::min(length, worldview_id.size() - i);
  }
  return out;
}

void push_cloud_event_record(std::vector<shell::store::LineageEventRecord>& events, std::uint64_t& counter,
                             const std::string& lineage_id, std::uint64_t observation_head,
                             const std::optional<std::string>& run_id, std::string event_type, Value payload) {
  shell::store::LineageEventRecord e;
  e.lineage_id = lineage_id;
  e.event_id = counter;
  e.observation_head = observation_head;
  e.run_id = run_id;
  e.event_type = std::move(event_type);
  e.payload = std::move(payload);
  e.created_at = "hosted-replay";
  events.push_back(std::move(e));
  if (counter < std::numeric_limits<std::uint64_t>::max()) ++counter;
}

std::expected<std::vector<shell::store::LineageEventRecord>, serve::ServeError> cloud_worldview_lineage_event_records(
    const std::filesystem::path& app_dir, const workbench::StudioWorldviewSelector& selector,
    const HostedWorldviewReplay& hosted, const std::optional<std::string>& projection,
    const std::optional<serve::ProjectionActorContext>& actor, bool include_observations) {
  std::vector<shell::store::LineageEventRecord> events;
  if (!hosted.replay) return events;
  const auto& replay = *hosted.replay;
  const bool filtered = projection && actor;

  auto all_facts = cloud_fact_records_with_timestamps(selector, replay, {}, std::nullopt);
  if (!all_facts) return std::unexpected(all_facts.error());
  auto facts = *all_facts;
  if (filtered) {
    auto narrowed = serve::apply_fact_projection(app_dir, *projection, *actor, std::move(facts));
    if (!narrowed) return std::unexpected(narrowed.error());
    facts = std::move(*narrowed);
  }
  auto intents = cloud_intent_records_with_timestamps(selector, replay, {}, std::nullopt);
  if (!intents) return std::unexpected(intents.error());
  auto hosted_intents = cloud_hosted_effect_intent_records(app_dir, selector, hosted.hosted.hosted_observations);
  if (!hosted_intents) return std::unexpected(hosted_intents.error());
  intents->insert(intents->end(), hosted_intents->begin(), hosted_intents->end());
  auto requests = cloud_effect_request_records(app_dir, selector, *intents);
  if (!requests) return std::unexpected(requests.error());
  if (filtered) {
    auto narrowed_intents =
        serve::apply_intent_projection(app_dir, *projection, *actor, *all_facts, std::move(*intents));
    if (!narrowed_intents) return std::unexpected(narrowed_intents.error());
    *intents = std::move(*narrowed_intents);
    auto narrowed_requests =
        serve::apply_effect_request_projection(app_dir, *projection, *actor, *all_facts, std::move(*requests));
    if (!narrowed_requests) return std::unexpected(narrowed_requests.error());
    *requests = std::move(*narrowed_requests);
  }

  const std::string& lineage = selector.lineage_id;
  const std::string run_id = hosted_run_id(selector.worldview_id);
  const std::uint64_t head = replay.state.observation_head;
  std::uint64_t counter = 1;
  if (include_observations) {
    std::uint64_t sequence = 0;
    for (const auto& o : hosted.hosted.hosted_observations) {
      ++sequence;
      Object payload;
      payload.emplace("lineage_id", lineage);
      payload.emplace("observation_id", sequence);
      payload.emplace("observation_ref", o.ref);
      payload.emplace("head", sequence);
      payload.emplace("observation", serve::stored_observation_json({lineage, sequence, o}));
      push_cloud_event_record(events, counter, lineage, sequence, std::nullopt, "observation.appended",
                              Value(std::move(payload)));
    }
  }
  Object evaluation = run_payload(lineage, run_id);
  evaluation.emplace("from_head", std::uint64_t{0});
  evaluation.emplace("to_head", head);
  evaluation.emplace("evaluator_digest", selector.evaluator_digest);
  evaluation.emplace("world_digest", hosted.hosted.hosted_export_digest.value_or("hosted-replay"));
  evaluation.emplace("status", "quiescent");
  push_cloud_event_record(events, counter, lineage, head, run_id, "evaluation.completed", Value(std::move(evaluation)));
  for (const auto& fact : facts) {
    Object payload = run_payload(lineage, run_id);
    payload.emplace("relation", fact.relation);
    payload.emplace("fact", record_json(fact));
    push_cloud_event_record(events, counter, lineage, fact.committed_head, run_id, "fact.delta",
                            Value(std::move(payload)));
  }
  for (const auto& intent : *intents) {
    Object payload = run_payload(lineage, run_id);
    payload.emplace("relation", intent.intent_relation);
    payload.emplace("intent", record_json(intent));
    push_cloud_event_record(events, counter, lineage, intent.committed_head, run_id, "intent.admitted",
                            Value(std::move(payload)));
  }
  for (const auto& request : *requests) {
    Object payload = run_payload(lineage, run_id);
    payload.emplace("relation", request.intent_relation);
    payload.emplace("request", request_json(request));
    push_cloud_event_record(events, counter, lineage, request.observation_head, run_id,
                            std::string(effect_event_type(request.status)), Value(std::move(payload)));
  }
  Object done = run_payload(lineage, run_id);
  done.emplace("status", "quiescent");
  done.emplace("warnings", core::json::Array{});
  push_cloud_event_record(events, counter, lineage, head, run_id, "run.completed", Value(std::move(done)));
  return events;
}

}  // namespace tesmar::cli::cloud_bridge
