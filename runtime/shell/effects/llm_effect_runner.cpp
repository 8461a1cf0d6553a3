#include "shell/effects/llm_effect_runner.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"
#include "shell/effects/llm_payload.hpp"
#include "shell/effects/provider_script.hpp"
#include "shell/llm/capture_validation.hpp"
#include "shell/llm/schema_validation.hpp"

namespace tesmar::shell::effects {
namespace {

using manifest::TesmarModelProviderKind;
using manifest::TesmarProviderReplayMode;

std::unexpected<EffectDriverError> fail(std::string message) {
  return std::unexpected(EffectDriverError{std::move(message)});
}

bool has_mode(const manifest::TesmarModelResourceConfig& resource, TesmarModelProviderKind kind) {
  return resource.provider_mode && resource.provider_mode->mode == kind;
}

// The replayed outcome of a recorded capture: its observation and the capture, unchanged.
std::expected<EffectExecutionOutcome, EffectDriverError> replay(const llm::LlmCaptureEnvelope& recorded) {
  llm::LlmCaptureEnvelope capture = recorded;
  if (capture.response.validation != llm::LlmValidationStatus::Error) {
    EffectSucceeded out;
    out.observations.push_back(capture.outcome_observation);
    out.llm_capture = std::move(capture);
    return out;
  }
  if (!capture.response.error_kind) return fail("llm error capture is missing response.error_kind");
  std::string error = capture.response.error_message.value_or("llm provider error");
  if (*capture.response.error_kind == llm::LlmErrorKind::Transient) {
    EffectRetryableFailure out;
    out.observations.push_back(capture.outcome_observation);
    out.error_message = std::move(error);
    out.llm_capture = std::move(capture);
    return out;
  }
  EffectPermanentFailure out;
  out.observations.push_back(capture.outcome_observation);
  out.error_message = std::move(error);
  out.llm_capture = std::move(capture);
  return out;
}

// The system prompt: every prompt file of the bundle in bundle order, a blank line between two.
std::string system_prompt(const manifest::PromptBundle& bundle) {
  std::string out;
  for (std::size_t i = 0; i < bundle.prompt_files.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += bundle.prompt_files[i].content;
  }
  return out;
}

}  // namespace

std::string llm_provider_replay_miss(std::string_view setting, std::string_view request_digest) {
  return "provider.replay_miss: " + std::string(setting) +
         " requires a recorded llm.complete capture for request_digest '" + std::string(request_digest) +
         "'. Record this effect with replay = 'record' or provider_mode.mode = 'deterministic' at the same "
         "lineage, evaluator, and observation head before running in replay-only mode.";
}

LlmEffectRunner::LlmEffectRunner(redaction::ResolvedCredentials credentials,
                                 http_client::HttpTransportSettings settings)
    : credentials_(std::move(credentials)),
      redaction_(credentials_.redaction_policy()),
      settings_(std::move(settings)) {}

std::expected<BoundModelResource, EffectDriverError> LlmEffectRunner::resolve_bound_model_resource(
    const capabilities::ResolvedIntentCapabilityBinding& binding,
    const manifest::TesmarResourceConfig& resources) const {
  if (binding.capability != manifest::TesmarEffectCapability::LlmComplete) {
    return std::unexpected(EffectDriverError{"llm effect runner requires capability = llm.complete"});
  }
  if (!binding.resource) return std::unexpected(EffectDriverError{"llm.complete requires a bound model resource"});
  const std::string& name = *binding.resource;
  auto found = resources.model.find(name);
  if (found == resources.model.end()) {
    return std::unexpected(EffectDriverError{"resources.model." + name + " must be configured for llm.complete"});
  }
  const manifest::TesmarModelResourceConfig& resource = found->second;
  auto replay = manifest::parse_provider_replay_mode("resources.model." + name + ".replay", resource.replay);
  if (!replay) return std::unexpected(EffectDriverError{std::move(replay.error())});
  const bool needs_credential = !has_mode(resource, TesmarModelProviderKind::Deterministic) &&
                                !has_mode(resource, TesmarModelProviderKind::Replay) &&
                                *replay != TesmarProviderReplayMode::Replay && resource.credential_ref.has_value();
  // Only the app's own resolved credentials are looked at: a reference never reaches into the
  // engine's environment by itself.
  if (needs_credential) {
    const std::string reference(core::text::trim(*resource.credential_ref));
    if (!credentials_.credential(reference)) {
      return std::unexpected(
          EffectDriverError{"resources.model." + name + ".credential_ref '" + reference + "' could not be resolved"});
    }
  }
  return BoundModelResource{name, &resource, *replay};
}

std::expected<PreparedEffectRequest, EffectDriverError> LlmEffectRunner::prepare_request(
    const EffectPlanningContext& context) const {
  TESMAR_TRY(resolve_bound_model_resource(context.binding, context.resources));
  if (context.intent.value.kind() != CanonicalValue::Kind::Object) {
    return fail("llm.complete request payload must be an object of scalar intent fields");
  }
  PreparedEffectRequest plan;
  plan.normalized_request = context.intent.value;
  plan.retry_class = ledger::EffectRetryClass::ManualReconcile;
  return plan;
}

std::expected<EffectExecutionOutcome, EffectDriverError> LlmEffectRunner::execute(
    EffectDispatchContext& context) const {
  auto bound = TESMAR_TRY(resolve_bound_model_resource(context.request.binding, context.resources));
  if (context.recorded_llm_capture) return replay(*context.recorded_llm_capture);
  if (!context.llm_turn) return fail("llm.complete execution requires a materialized llm turn");
  const std::string prefix = "resources.model." + bound.name;
  if (bound.replay == TesmarProviderReplayMode::Replay) {
    return fail(llm_provider_replay_miss(prefix + ".replay = 'replay'", context.attempt.request_digest));
  }
  const manifest::TesmarModelResourceConfig& resource = *bound.resource;
  if (!resource.provider_mode || has_mode(resource, TesmarModelProviderKind::Live) ||
      has_mode(resource, TesmarModelProviderKind::Record)) {
    return execute_live(context, *context.llm_turn);
  }
  if (has_mode(resource, TesmarModelProviderKind::Deterministic)) {
    return execute_deterministic(context, *context.llm_turn, bound);
  }
  return fail(llm_provider_replay_miss(prefix + ".provider_mode.mode = 'replay'", context.attempt.request_digest));
}

std::expected<EffectExecutionOutcome, EffectDriverError> LlmEffectRunner::execute_live(
    const EffectDispatchContext& context, const llm::MaterializedLlmTurn& turn) const {
  auto bound = TESMAR_TRY(resolve_bound_model_resource(context.request.binding, context.resources));
  if (context.prompt_bundle == nullptr) return fail("live llm.complete execution requires a prompt bundle");
  const std::string prompt = system_prompt(*context.prompt_bundle);
  const core::json::Value payload = llm_user_payload_json(turn.normalized_request, turn.world_slice);
  const ProviderCall call{context, turn, *bound.resource, prompt, payload};
  const std::string provider = core::text::to_ascii_lowercase(core::text::trim(turn.request.provider_ref));
  if (provider == "openai") return execute_openai(call);
  if (provider == "anthropic") return execute_anthropic(call);
  return fail("unsupported llm provider '" + provider + "' for builtin llm.complete");
}

std::expected<EffectExecutionOutcome, EffectDriverError> LlmEffectRunner::execute_deterministic(
    const EffectDispatchContext& context, const llm::MaterializedLlmTurn& turn, const BoundModelResource& bound) const {
  const auto& mode = bound.resource->provider_mode;
  const std::string script = mode && mode->script ? std::string(core::text::trim(*mode->script)) : std::string();
  if (script.empty()) {
    return fail("resources.model." + bound.name + ".provider_mode.script must be set when mode = 'deterministic'");
  }
  if (!context.app_dir) {
    return fail("deterministic provider for resources.model." + bound.name +
                " requires an app_dir; set IntentLifecycleOptions.app_dir when dispatching");
  }
  const std::filesystem::path path = *context.app_dir / script;
  const std::string label = path.string();
  std::string source;
  {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    if (in) text << in.rdbuf();
    const std::string cause = !in || in.bad() ? std::strerror(errno) : std::string();
    if (!cause.empty() || !core::text::is_valid_utf8(text.view())) {
      return fail("failed to read deterministic provider script '" + label + "' (resources.model." + bound.name +
                  "): " + (cause.empty() ? std::string("stream did not contain valid UTF-8") : cause));
    }
    source = std::move(text).str();
  }
  // The same document a live provider receives as its user message.
  const core::json::Value payload = llm_user_payload_json(turn.normalized_request, turn.world_slice);
  auto request = core::canonical::canonicalize_json_value(payload);
  if (!request) {
    return fail("failed to re-encode deterministic provider input as canonical value: " +
                core::canonical::message(request.error()));
  }
  auto result = TESMAR_TRY(invoke_deterministic_provider_script(label, source, *request));

  std::vector<std::string> violations;
  if (context.prompt_bundle != nullptr) {
    auto checked = llm::schema_validation_errors(turn.request, *context.prompt_bundle, result);
    if (!checked) return fail(llm::message(checked.error()));
    violations = std::move(*checked);
  }
  const std::string parsed_json = core::canonical::canonical_text(result);
  core::json::Writer raw;
  raw.begin_object();
  raw.member("provenance", "deterministic");
  raw.member("script", label);
  raw.key("parsed");
  result.write_json(raw);
  raw.end_object();

  const std::string& result_kind = turn.request.result_observation_kind;
  llm::LlmResponseEnvelope response;
  response.raw_response_body = raw.take_text();
  response.provenance = llm::LlmResponseProvenance::Deterministic;
  core::canonical::Observation observation;
  if (!violations.empty()) {
    observation = llm_outcome_observation(llm::kSchemaValidationFailedKind,
                                          llm_schema_mismatch_payload(result_kind, result, violations),
                                          context.attempt.request_digest, context.executed_at);
    response.validation = llm::LlmValidationStatus::SchemaMismatch;
  } else {
    observation = llm_outcome_observation(
        result_kind, successful_llm_result_observation_payload(result_kind, turn.normalized_request, result),
        context.attempt.request_digest, context.executed_at);
    response.validation = llm::LlmValidationStatus::Valid;
  }
  response.parsed_response = llm::LlmParsedResponse{parsed_json, std::move(result)};
  EffectSucceeded out;
  out.llm_capture = llm::LlmCaptureEnvelope{turn.request, std::move(response), observation};
  out.observations.push_back(std::move(observation));
  return out;
}

}  // namespace tesmar::shell::effects
