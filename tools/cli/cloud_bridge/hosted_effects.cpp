#include "cli/cloud_bridge/hosted_effects.hpp"

#include "cli/serve/projection_filters.hpp"
#include "cli/serve/request_params.hpp"
#include "cli/serve/utilities.hpp"
#include "core/json/reader.hpp"
#include "core/text/utf8.hpp"
#include "shell/manifest/loaded_manifest.hpp"

namespace tesmar::cli::cloud_bridge {
namespace {

using core::canonical::CanonicalValue;
using core::json::Value;
using shell::capabilities::ResolvedIntentCapabilityBinding;
using shell::ledger::EffectAttemptRecord;
using shell::ledger::EffectAttemptState;
using shell::ledger::EffectRequestRecord;
using shell::ledger::EffectRequestStatus;
using shell::ledger::IntentPlaneEntryRecord;

constexpr std::string_view kHostedReplay = "hosted-replay";

std::expected<shell::manifest::LoadedManifest, serve::ServeError> load_manifest(const std::filesystem::path& app_dir) {
  auto loaded = shell::manifest::LoadedManifest::load(app_dir.string());
  if (!loaded) return std::unexpected(serve::ServeError{serve::ServeError::Manifest{std::move(loaded.error())}});
  return std::move(*loaded);
}

ResolvedIntentCapabilityBinding binding_of(const shell::manifest::TesmarManifest& manifest, std::string_view relation) {
  auto resolved = shell::capabilities::resolve_intent_capability_binding_with_retry_policies(
      manifest.capabilities, manifest.retry_policies, relation);
  return resolved ? std::move(*resolved) : cloud_projection_log_binding();
}

std::optional<std::string> string_member(const Value& v, std::string_view key) {
  const Value* m = v.is_object() ? v.find(key) : nullptr;
  if (m && m->is_string()) return m->as_string();
  return std::nullopt;
}

HostedChatTranscript chat_transcript(const std::vector<core::canonical::Observation>& observations) {
  HostedChatTranscript transcript;
  for (const auto& o : observations) {
    if (o.kind != "chat.user_message") continue;
    auto payload = core::json::parse(o.payload);
    if (!payload) continue;
    auto session = string_member(*payload, "session_id");
    auto message = string_member(*payload, "message_id");
    auto text = string_member(*payload, "text");
    if (session && message && text) transcript.insert_or_assign({*session, *message}, *text);
  }
  return transcript;
}

std::string trimmed_or(std::string_view text, std::string_view fallback) {
  const auto t = core::text::trim(text);
  return std::string(t.empty() ? fallback : t);
}

}  // namespace

ResolvedIntentCapabilityBinding cloud_projection_log_binding() {
  ResolvedIntentCapabilityBinding b;
  b.capability = shell::capabilities::TesmarEffectCapability::LogDev;
  b.resource = "startup_cloud_runtime_projection";
  b.result_kind = "hosted_projection";
  b.retry_policy = shell::capabilities::ResolvedEffectRetryPolicy::compatibility_default();
  return b;
}

std::optional<Value> hosted_effect_payload_field(const Value& payload, std::string_view name) {
  if (!payload.is_object()) return std::nullopt;
  for (std::string_view holder : {"system_context", "model_output"}) {
    const Value* inner = payload.find(holder);
    if (inner && inner->is_object()) {
      if (const Value* v = inner->find(name)) return *v;
    }
  }
  if (const Value* v = payload.find(name)) return *v;
  return std::nullopt;
}

std::optional<CanonicalValue> hosted_effect_payload_field_value(std::string_view name, const Value& payload,
                                                                const HostedChatTranscript& transcript) {
  if (name == "prompt") {
    auto session = hosted_effect_payload_field(payload, "session_id");
    auto message = hosted_effect_payload_field(payload, "message_id");
    if (!session || !message || !session->is_string() || !message->is_string()) return std::nullopt;
    auto it = transcript.find({session->as_string(), message->as_string()});
    if (it == transcript.end()) return std::nullopt;
    return CanonicalValue(it->second);
  }
  auto value = hosted_effect_payload_field(payload, name);
  if (!value) return std::nullopt;
  return serve::json_to_canonical_value(*value);
}

std::expected<std::vector<IntentPlaneEntryRecord>, serve::ServeError> cloud_hosted_effect_intent_records(
    const std::filesystem::path& app_dir, const workbench::StudioWorldviewSelector& selector,
    const std::vector<core::canonical::Observation>& observations) {
  auto manifest = load_manifest(app_dir);
  if (!manifest) return std::unexpected(manifest.error());
  auto fields = serve::studio_relation_field_index(app_dir);
  if (!fields) return std::unexpected(fields.error());
  const auto transcript = chat_transcript(observations);
  const auto& m = manifest->manifest();

  std::vector<IntentPlaneEntryRecord> out;
  std::uint64_t sequence = 0;
  for (const auto& o : observations) {
    ++sequence;
    auto payload = core::json::parse(o.payload);
    if (!payload)
      return std::unexpected(serve::ServeError{serve::ServeError::InvalidJson{core::json::message(payload.error())}});
    for (const auto& [relation, unused] : m.capabilities.intents) {
      const auto binding = binding_of(m, relation);
      if (!binding.result_kind || *binding.result_kind != o.kind) continue;
      CanonicalValue value;
      if (auto declared = fields->find(relation); declared != fields->end()) {
        CanonicalValue::Array tuple;
        for (const auto& field : declared->second) {
          tuple.push_back(hosted_effect_payload_field_value(field, *payload, transcript).value_or(CanonicalValue("")));
        }
        value = CanonicalValue(std::move(tuple));
      } else {
        value = serve::json_to_canonical_value(*payload);
      }
      const std::string canonical = core::canonical::canonical_text(value);
      IntentPlaneEntryRecord r;
      r.lineage_id = selector.lineage_id;
      r.evaluator_digest = selector.evaluator_digest;
      r.committed_head = sequence;
      r.intent_fact_id = serve::sha256_prefixed("hosted-effect-intent\n" + relation + "\n" + o.ref + "\n" + canonical);
      r.intent_delta_id = "cloud-effect:" + std::to_string(sequence) + ":" + r.intent_fact_id;
      r.transition = shell::ledger::IntentPlaneTransition::Enter;
      r.intent_relation = relation;
      r.intent_value = std::move(value);
      r.receipt_observation_ids = {sequence};
      r.created_at = r.updated_at = trimmed_or(o.observed_at, kHostedReplay);
      r.request_id = "cloud-effect:" + r.intent_fact_id;
      r.payload_digest = serve::sha256_prefixed(canonical);
      r.latest_attempt_id = o.ref + "#1";
      r.latest_attempt_no = 1;
      r.admission_status = EffectRequestStatus::Succeeded;
      r.latest_attempt_state = EffectAttemptState::Succeeded;
      out.push_back(std::move(r));
    }
  }
  return out;
}

std::expected<std::vector<EffectRequestRecord>, serve::ServeError> cloud_effect_request_records(
    const std::filesystem::path& app_dir, const workbench::StudioWorldviewSelector& selector,
    const std::vector<IntentPlaneEntryRecord>& intents) {
  auto manifest = load_manifest(app_dir);
  if (!manifest) return std::unexpected(manifest.error());
  std::vector<EffectRequestRecord> out;
  for (const auto& intent : intents) {
    EffectRequestRecord r;
    r.request_id = intent.request_id.value_or("cloud-effect:" + intent.intent_fact_id);
    r.lineage_id = selector.lineage_id;
    r.evaluator_digest = selector.evaluator_digest;
    r.observation_head = intent.committed_head;
    r.intent_fact_id = intent.intent_fact_id;
    r.intent_relation = intent.intent_relation;
    r.admission_identity = std::string(kHostedReplay) + ":" + r.request_id;
    r.payload_digest = serve::sha256_prefixed(core::canonical::canonical_text(intent.intent_value));
    r.intent_value = intent.intent_value;
    r.binding = binding_of(manifest->manifest(), intent.intent_relation);
    r.retry_policy = r.binding.retry_policy;
    r.retry_policy_id = r.retry_policy.policy_id;
    r.retry_policy_digest = r.retry_policy.policy_digest;
    r.first_attempt_admitted_at_ms = 0;
    r.retry_decision = shell::capabilities::EffectRetryDecision::InitialAdmission;
    r.status = intent.admission_status.value_or(EffectRequestStatus::Admitted);
    r.admitted_at = core::text::trim(intent.created_at).empty() ? std::string(kHostedReplay) : intent.created_at;
    r.updated_at = core::text::trim(intent.updated_at).empty() ? r.admitted_at : intent.updated_at;
    out.push_back(std::move(r));
  }
  return out;
}

std::map<std::string, std::vector<EffectAttemptRecord>> cloud_effect_attempt_records_by_request(
    const std::vector<EffectRequestRecord>& requests, const std::vector<IntentPlaneEntryRecord>& intents) {
  std::map<std::string, std::vector<EffectAttemptRecord>> out;
  for (const auto& request : requests) {
    const IntentPlaneEntryRecord* intent = nullptr;
    for (const auto& candidate : intents) {
      if (candidate.intent_fact_id == request.intent_fact_id &&
          (!candidate.request_id || *candidate.request_id == request.request_id)) {
        intent = &candidate;
        break;
      }
    }
    if (!intent || !intent->latest_attempt_state) continue;
    const EffectAttemptState state = *intent->latest_attempt_state;
    const std::string start = trimmed_or(intent->created_at, trimmed_or(request.admitted_at, kHostedReplay));
    const std::string end = trimmed_or(intent->updated_at, trimmed_or(request.updated_at, start));
    EffectAttemptRecord a;
    a.request_id = request.request_id;
    a.attempt_no = intent->latest_attempt_no.value_or(1);
    a.state = state;
    a.admitted_at = start;
    a.started_at = start;
    if (state == EffectAttemptState::Succeeded || state == EffectAttemptState::Failed ||
        state == EffectAttemptState::ReconcileRequired) {
      a.terminal_at = end;
    }
    a.ready_at_ms = 0;
    a.request_digest = request.payload_digest;
    a.retry_class = state == EffectAttemptState::ReconcileRequired ? shell::ledger::EffectRetryClass::ManualReconcile
                                                                   : shell::ledger::EffectRetryClass::SafeAutoRetry;
    a.retry_policy = request.retry_policy;
    a.retry_policy_id = request.retry_policy_id;
    a.retry_policy_digest = request.retry_policy_digest;
    a.first_attempt_admitted_at_ms = request.first_attempt_admitted_at_ms;
    a.retry_decision = shell::capabilities::EffectRetryDecision::InitialAdmission;
    a.idempotency_key = intent->latest_attempt_id;
    a.normalized_request = request.intent_value;
    if (state == EffectAttemptState::Succeeded) a.terminal_kind = shell::ledger::EffectTerminalKind::Succeeded;
    if (state == EffectAttemptState::Failed) a.terminal_kind = shell::ledger::EffectTerminalKind::PermanentFailure;
    a.appended_observation_ids = intent->receipt_observation_ids;
    out[request.request_id].push_back(std::move(a));
  }
  return out;
}

}  // namespace tesmar::cli::cloud_bridge
