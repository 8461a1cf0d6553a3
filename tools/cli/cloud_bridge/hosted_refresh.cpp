#include "cli/cloud_bridge/hosted_refresh.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/json/reader.hpp"

namespace tesmar::cli::cloud_bridge {
namespace {

using core::json::Array;
using core::json::Object;

constexpr std::array<std::string_view, 14> kTerminalCodes = {
    "E_HOSTED_CHAT_LIVENESS_MISSING",
    "E_HOSTED_CHAT_OUTPUT_GUARD_UNPROVEN",
    "E_HOSTED_EVALUATOR_TRAP",
    "E_HOSTED_EVALUATOR_ABI_MISMATCH",
    "E_HOSTED_RUNTIME_RESOURCE_EXHAUSTED",
    "E_HOSTED_CHAT_NO_TERMINAL_PROJECTION",
    "E_HOSTED_EFFECT_PROVIDER_BINDING_MISSING",
    "E_HOSTED_EFFECT_PROVIDER_UNAVAILABLE",
    "E_HOSTED_EFFECT_RECEIPT_PROJECTION_FAILED",
    "E_HOSTED_INVARIANT_REJECTED",
    "E_HOSTED_RELAY_BOUNDARY_REJECTED",
    "cloud.worldview.shared_runtime_error",
    "cloud.worldview.runtime_degraded",
    "runtime.compatibility.receipt_contract_mismatch",
};

Value optional_text(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }

bool member_is_text(const Value& v, std::string_view key, std::string_view text) {
  const Value* m = v.find(key);
  return m && m->is_string() && m->as_string() == text;
}

std::string chat_summary(const std::string& payload, std::string_view speaker, std::string_view fallback) {
  auto parsed = core::json::parse(payload);
  if (parsed && parsed->is_object()) {
    for (std::string_view key : {"text", "message"}) {
      const Value* m = parsed->find(key);
      if (m && m->is_string()) return std::string(speaker) + ": " + m->as_string();
    }
  }
  return std::string(fallback);
}

std::string observation_summary(const core::canonical::Observation& o) {
  if (o.kind == "llm.error") return "LLM error observed";
  if (o.kind == "llm.response" || o.kind == "llm.completion") return "LLM response observed";
  if (o.kind == "chat.user_message") return chat_summary(o.payload, "user", "user message observed");
  if (o.kind == "chat.assistant_message") return chat_summary(o.payload, "assistant", "assistant message observed");
  std::string summary = o.kind;
  std::replace(summary.begin(), summary.end(), '.', ' ');
  return summary;
}

}  // namespace

Outcome<HostedWorldviewReceipt> cloud_hosted_worldview_refresh_for(const CloudCommands& commands,
                                                                   const std::filesystem::path& app_dir,
                                                                   const std::string& lineage_id,
                                                                   const std::optional<std::string>& evaluator_digest,
                                                                   std::optional<std::uint64_t> requested_head) {
  HostedWorldviewArgs args;
  args.requested_head = requested_head;
  args.lineage_id = lineage_id;
  args.evaluator_digest = evaluator_digest;
  return commands.hosted_worldview(app_dir, args);
}

Value cloud_hosted_observation_json(const core::canonical::Observation& observation) {
  Object o;
  o.emplace("kind", observation.kind);
  o.emplace("observed_at", observation.observed_at);
  auto payload = core::json::parse(observation.payload);
  o.emplace("payload", payload ? std::move(*payload) : Value(nullptr));
  o.emplace("reference", observation.ref);
  o.emplace("source", observation.source);
  o.emplace("summary", observation_summary(observation));
  return Value(std::move(o));
}

Value cloud_hosted_refresh_json(const HostedWorldviewReceipt& r) {
  Object o;
  o.emplace("state", r.state);
  o.emplace("version", r.version);
  o.emplace("provider", r.provider);
  o.emplace("lineage_id", r.lineage_id);
  o.emplace("evaluator_digest", optional_text(r.evaluator_digest));
  o.emplace("package_digest", optional_text(r.package_digest));
  o.emplace("latest_known_head", r.latest_known_head);
  o.emplace("projected_head", r.projected_head);
  o.emplace("replayed_observation_count", r.replayed_observation_count);
  Array diagnostics;
  for (const auto& d : r.diagnostics) diagnostics.push_back(to_json(d));
  o.emplace("diagnostics", std::move(diagnostics));
  o.emplace("runtime_compatibility", r.runtime_compatibility);
  Array remediation(r.remediation.begin(), r.remediation.end());
  o.emplace("remediation", std::move(remediation));
  o.emplace("hosted_observations_artifact", optional_text(r.hosted_observations_artifact));
  o.emplace("hosted_export_digest", optional_text(r.hosted_export_digest));
  o.emplace("managed_projection_source", optional_text(r.managed_projection_source));
  o.emplace("managed_runtime_truth", optional_text(r.managed_runtime_truth));
  o.emplace("managed_fact_count", static_cast<std::uint64_t>(r.managed_facts.size()));
  o.emplace("managed_intent_count", static_cast<std::uint64_t>(r.managed_intents.size()));
  o.emplace("managed_effect_count", static_cast<std::uint64_t>(r.managed_effects.size()));
  o.emplace("local_replay_handoff", r.local_replay_handoff);
  o.emplace("local_replay_verified", r.local_replay_verified);
  o.emplace("secret_material_persisted", r.secret_material_persisted);
  Array observations;
  for (const auto& obs : r.hosted_observations) observations.push_back(cloud_hosted_observation_json(obs));
  o.emplace("observations", std::move(observations));
  return Value(std::move(o));
}

std::uint64_t managed_effect_attempt_count(const HostedWorldviewReceipt& receipt) {
  std::uint64_t count = 0;
  for (const Value& effect : receipt.managed_effects) {
    if (!effect.is_object()) continue;
    const Value* io = effect.find("external_io_attempted");
    if (member_is_text(effect, "status", "succeeded") || member_is_text(effect, "attempt_state", "succeeded") ||
        (io && io->is_bool() && io->as_bool())) {
      ++count;
    }
  }
  return count;
}

bool hosted_refresh_has_terminal_runtime_diagnostic(const std::vector<TargetDiagnostic>& diagnostics) {
  return std::ranges::any_of(diagnostics, [](const TargetDiagnostic& d) {
    return d.severity == "error" || std::ranges::find(kTerminalCodes, d.code) != kTerminalCodes.end();
  });
}

std::optional<app::CommandErrorCode> hosted_refresh_terminal_diagnostic_code(const HostedWorldviewReceipt& receipt) {
  if (managed_effect_attempt_count(receipt) > 0 &&
      hosted_refresh_has_terminal_runtime_diagnostic(receipt.diagnostics)) {
    return app::CommandErrorCode::HostedEffectReceiptProjectionFailed;
  }
  for (const auto& d : receipt.diagnostics) {
    if (auto code = app::parse_command_error_code(d.code)) return code;
    if (d.code == "runtime.compatibility.receipt_contract_mismatch") {
      return app::CommandErrorCode::HostedEffectReceiptProjectionFailed;
    }
    if (d.code == "cloud.worldview.shared_runtime_error" || d.code == "cloud.worldview.runtime_degraded") {
      return app::CommandErrorCode::HostedEvaluatorTrap;
    }
  }
  return std::nullopt;
}

}  // namespace tesmar::cli::cloud_bridge
