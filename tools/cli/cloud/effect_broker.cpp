#include "cli/cloud/effect_broker.hpp"

#include <algorithm>
#include <tuple>

#include "core/error/try.hpp"
#include "core/json/record.hpp"
#include "shell/capabilities/capability.hpp"

namespace tesmar::cli::app::cloud {
namespace {

using core::json::Error;
using core::json::RecordReader;
using core::json::Value;
using shell::capabilities::TesmarEffectCapability;

constexpr std::string_view kCapabilityNames[] = {"http.fetch", "llm.complete",   "blob.put",
                                                 "blob.get",   "timer.schedule", "log.dev"};

std::expected<std::vector<std::string>, Error> string_list(const Value& v) {
  if (!v.is_array()) return std::unexpected(core::json::invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& item : v.as_array()) out.push_back(TESMAR_TRY(core::json::read_string(item)));
  return out;
}

std::expected<CloudEffectRetryPolicy, Error> retry_policy_from(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct CloudEffectRetryPolicy"));
  CloudEffectRetryPolicy out;
  out.retry_class = TESMAR_TRY(r.string("retry_class"));
  out.queue = TESMAR_TRY(r.string("queue"));
  out.description = TESMAR_TRY(r.string("description"));
  return out;
}

std::expected<CloudEffectFailureContract, Error> failure_contract_from(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct CloudEffectFailureContract"));
  CloudEffectFailureContract out;
  out.observation_kind = TESMAR_TRY(r.string("observation_kind"));
  out.receipt_kind = TESMAR_TRY(r.string("receipt_kind"));
  out.replay_identity = TESMAR_TRY(r.string("replay_identity"));
  out.fact_mutation = TESMAR_TRY(r.string("fact_mutation"));
  return out;
}

void optional_member(core::json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  if (v) w.member(key, *v);
}

}  // namespace

std::string_view effect_capability_name(TesmarEffectCapability capability) {
  return kCapabilityNames[static_cast<std::size_t>(capability)];
}

void CloudEffectCapabilityConfig::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("capability", capability);
  w.member("binding_kind", binding_kind);
  optional_member(w, "resource", resource);
  optional_member(w, "intent_relation", intent_relation);
  optional_member(w, "result_kind", result_kind);
  w.key("identity_keys");
  w.begin_array();
  for (const auto& k : identity_keys) w.string(k);
  w.end_array();
  w.key("credential_ref_present");
  w.boolean(credential_ref_present);
  w.member("secret_source", secret_source);
  w.key("secret_material_persisted");
  w.boolean(secret_material_persisted);
  w.member("retry_class", retry_class);
  optional_member(w, "retry_policy_id", retry_policy_id);
  optional_member(w, "retry_policy_digest", retry_policy_digest);
  if (retry_policy) {
    w.key("retry_policy");
    retry_policy->write_json(w);
  }
  w.member("failure_observation_kind", failure_observation_kind);
  w.key("replay_deterministic");
  w.boolean(replay_deterministic);
  w.end_object();
}

std::expected<CloudEffectCapabilityConfig, Error> CloudEffectCapabilityConfig::from_value(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct CloudEffectCapabilityConfig"));
  CloudEffectCapabilityConfig out;
  out.capability = TESMAR_TRY(r.string("capability"));
  out.binding_kind = TESMAR_TRY(r.string("binding_kind"));
  out.resource = TESMAR_TRY(r.optional_string("resource"));
  out.intent_relation = TESMAR_TRY(r.optional_string("intent_relation"));
  out.result_kind = TESMAR_TRY(r.optional_string("result_kind"));
  out.identity_keys = TESMAR_TRY(string_list(*TESMAR_TRY(r.required("identity_keys"))));
  out.credential_ref_present = TESMAR_TRY(r.boolean("credential_ref_present"));
  out.secret_source = TESMAR_TRY(r.string("secret_source"));
  out.secret_material_persisted = TESMAR_TRY(r.boolean("secret_material_persisted"));
  out.retry_class = TESMAR_TRY(r.string("retry_class"));
  out.retry_policy_id = TESMAR_TRY(r.optional_string("retry_policy_id"));
  out.retry_policy_digest = TESMAR_TRY(r.optional_string("retry_policy_digest"));
  if (const Value* p = r.find("retry_policy"); p != nullptr && !p->is_null()) {
    out.retry_policy = TESMAR_TRY(shell::capabilities::ResolvedEffectRetryPolicy::from_json_value(*p));
  }
  out.failure_observation_kind = TESMAR_TRY(r.string("failure_observation_kind"));
  out.replay_deterministic = TESMAR_TRY(r.boolean("replay_deterministic"));
  return out;
}

void CloudEffectRetryPolicy::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("retry_class", retry_class);
  w.member("queue", queue);
  w.member("description", description);
  w.end_object();
}

void CloudEffectFailureContract::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("observation_kind", observation_kind);
  w.member("receipt_kind", receipt_kind);
  w.member("replay_identity", replay_identity);
  w.member("fact_mutation", fact_mutation);
  w.end_object();
}

void CloudEffectBrokerState::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("contract_version", contract_version);
  w.key("supported_capabilities");
  w.begin_array();
  for (const auto& c : supported_capabilities) w.string(c);
  w.end_array();
  w.key("configured_capabilities");
  w.begin_array();
  for (const auto& c : configured_capabilities) c.write_json(w);
  w.end_array();
  w.key("retry_policy");
  w.begin_array();
  for (const auto& p : retry_policy) p.write_json(w);
  w.end_array();
  w.key("idempotent_retry_queue_depth");
  w.unsigned_integer(idempotent_retry_queue_depth);
  w.key("reconcile_required_count");
  w.unsigned_integer(reconcile_required_count);
  w.key("terminal_failure_count");
  w.unsigned_integer(terminal_failure_count);
  w.key("failure_contract");
  failure_contract.write_json(w);
  w.key("runtime_identity");
  runtime_identity.write_json(w);
  w.member("runtime_truth", runtime_truth);
  w.key("secret_material_persisted");
  w.boolean(secret_material_persisted);
  w.end_object();
}

std::expected<CloudEffectBrokerState, Error> CloudEffectBrokerState::from_value(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct CloudEffectBrokerState"));
  CloudEffectBrokerState out;
  out.contract_version = TESMAR_TRY(r.string("contract_version"));
  out.supported_capabilities = TESMAR_TRY(string_list(*TESMAR_TRY(r.required("supported_capabilities"))));
  for (const auto& c : *TESMAR_TRY(r.array("configured_capabilities"))) {
    out.configured_capabilities.push_back(TESMAR_TRY(CloudEffectCapabilityConfig::from_value(c)));
  }
  for (const auto& p : *TESMAR_TRY(r.array("retry_policy")))
    out.retry_policy.push_back(TESMAR_TRY(retry_policy_from(p)));
  out.idempotent_retry_queue_depth = TESMAR_TRY(r.u64("idempotent_retry_queue_depth"));
  out.reconcile_required_count = TESMAR_TRY(r.u64("reconcile_required_count"));
  out.terminal_failure_count = TESMAR_TRY(r.u64("terminal_failure_count"));
  out.failure_contract = TESMAR_TRY(failure_contract_from(*TESMAR_TRY(r.required("failure_contract"))));
  if (const Value* id = r.find("runtime_identity"); id != nullptr) {
    out.runtime_identity = TESMAR_TRY(shell::runtime_version::runtime_identity_from_json(*id));
  } else {
    out.runtime_identity = shell::runtime_version::managed_effect_broker_runtime_identity();
  }
  out.runtime_truth = TESMAR_TRY(r.string("runtime_truth"));
  out.secret_material_persisted = TESMAR_TRY(r.boolean("secret_material_persisted"));
  return out;
}

CloudEffectCapabilityConfig cloud_effect_capability_config(TesmarEffectCapability capability,
                                                           CloudEffectCapabilityConfigInput input) {
  CloudEffectCapabilityConfig c;
  c.capability = effect_capability_name(capability);
  c.binding_kind = std::move(input.binding_kind);
  c.resource = std::move(input.resource);
  c.intent_relation = std::move(input.intent_relation);
  c.result_kind = std::move(input.result_kind);
  c.identity_keys = std::move(input.identity_keys);
  c.credential_ref_present = input.credential_ref_present;
  c.secret_source = input.credential_ref_present ? "external_credential_ref" : "none";
  c.retry_class = static_cast<int>(capability) <= 2 ? "manual_reconcile" : "safe_auto_retry";
  if (input.retry_policy) {
    c.retry_policy_id = input.retry_policy->policy_id;
    c.retry_policy_digest = input.retry_policy->policy_digest;
    c.retry_policy = std::move(input.retry_policy);
  }
  return c;
}

std::vector<CloudEffectCapabilityConfig> cloud_effect_capability_configs(const shell::manifest::TesmarManifest& m) {
  const auto& caps = m.capabilities;
  const auto& resources = m.resources;
  auto http_credential = [&](const std::string& name) {
    auto it = resources.http.find(name);
    return it != resources.http.end() && it->second.credential_ref.has_value();
  };
  auto model_credential = [&](const std::string& name) {
    auto it = resources.model.find(name);
    return it != resources.model.end() && it->second.credential_ref.has_value();
  };
  std::vector<CloudEffectCapabilityConfig> out;
  for (const auto& name : caps.http_clients) {
    out.push_back(cloud_effect_capability_config(TesmarEffectCapability::HttpFetch,
                                                 {"resource", name, {}, {}, {}, http_credential(name), {}}));
  }
  for (const auto& name : caps.models) {
    out.push_back(cloud_effect_capability_config(TesmarEffectCapability::LlmComplete,
                                                 {"resource", name, {}, {}, {}, model_credential(name), {}}));
  }
  auto plain = [&](TesmarEffectCapability capability) {
    out.push_back(cloud_effect_capability_config(capability, {"capability", {}, {}, {}, {}, false, {}}));
  };
  if (caps.blob_store) {
    plain(TesmarEffectCapability::BlobPut);
    plain(TesmarEffectCapability::BlobGet);
  }
  if (caps.timers) plain(TesmarEffectCapability::TimerSchedule);
  if (caps.dev_log) plain(TesmarEffectCapability::LogDev);
  for (const auto& [relation, binding] : caps.intents) {
    bool credential = false;
    if (binding.resource) {
      if (binding.capability == TesmarEffectCapability::HttpFetch) credential = http_credential(*binding.resource);
      if (binding.capability == TesmarEffectCapability::LlmComplete) credential = model_credential(*binding.resource);
    }
    std::optional<shell::capabilities::ResolvedEffectRetryPolicy> policy;
    if (auto resolved = shell::capabilities::resolve_intent_capability_binding_with_retry_policies(
            caps, m.retry_policies, relation)) {
      policy = resolved->retry_policy;
    }
    out.push_back(cloud_effect_capability_config(
        binding.capability, {"intent_binding", binding.resource, relation, binding.result_kind, binding.identity_keys,
                             credential, policy}));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    const auto ka =
        std::make_tuple(a.capability, a.binding_kind, a.resource.value_or(""), a.intent_relation.value_or(""));
    const auto kb =
        std::make_tuple(b.capability, b.binding_kind, b.resource.value_or(""), b.intent_relation.value_or(""));
    return ka < kb;
  });
  return out;
}

CloudEffectBrokerState cloud_effect_broker_state(std::vector<CloudEffectCapabilityConfig> configs) {
  CloudEffectBrokerState s;
  s.contract_version = "tesmar_startup_cloud_effect_broker_v1";
  for (auto name : kCapabilityNames) s.supported_capabilities.emplace_back(name);
  s.configured_capabilities = std::move(configs);
  s.retry_policy = {
      {"safe_auto_retry", "idempotent_retry",
       "Only effect attempts with a stable idempotency key or replay-safe capability contract may be retried "
       "automatically."},
      {"manual_reconcile", "reconcile_required",
       "Ambiguous or non-idempotent attempts stop until a user records an explicit reconcile decision."},
  };
  s.failure_contract = {"effect.failure", "hosted_effect_failure", "activation_identity + request_digest + attempt_id",
                        "none_without_resulting_observation"};
  s.runtime_identity = shell::runtime_version::managed_effect_broker_runtime_identity();
  s.runtime_truth = "cell-local";
  return s;
}

std::string default_effect_execution_status() { return "permitted"; }

}  // namespace tesmar::cli::app::cloud
