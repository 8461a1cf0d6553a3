// `LlmEffectRunner`, the driver of the `llm.complete` capability. Planning checks the bound
// model resource (and, for a live one, that its credential is among the app's resolved
// credentials) and takes the intent's value object as the request. Executing one attempt replays
// the recorded capture when the lifecycle found one, whatever the resource's mode; otherwise the
// resource decides: a replay-only resource fails with a replay miss, a deterministic one runs the
// app's provider script, and a live or recording one calls the OpenAI-style or Anthropic-style
// API once (retries are the lifecycle's). The runner keeps no state between calls.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "shell/effects/effect_driver.hpp"
#include "shell/effects/error.hpp"
#include "shell/effects/llm_outcomes.hpp"
#include "shell/http_client/http_transport.hpp"
#include "shell/manifest/capability_config.hpp"
#include "shell/redaction/credentials.hpp"
#include "shell/redaction/redaction_policy.hpp"

namespace tesmar::shell::effects {

// The vendors' public endpoints, used when a model resource names no `base_url`.
inline constexpr std::string_view kOpenAiDefaultBaseUrl = "https://api.openai.com/v1";
inline constexpr std::string_view kAnthropicDefaultBaseUrl = "https://api.anthropic.com/v1";
inline constexpr std::string_view kAnthropicVersion = "2023-06-01";
// A model call follows at most this many redirects; a hop to another origin drops the key.
inline constexpr std::uint32_t kLlmMaxRedirects = 5;

// The transport settings of model calls: the engine's (connect and total time limits, body cap,
// from the environment) with redirects followed.
http_client::HttpTransportSettings llm_transport_settings();

struct BoundModelResource {
  std::string name;
  const manifest::TesmarModelResourceConfig* resource = nullptr;
  std::optional<manifest::TesmarProviderReplayMode> replay;
};

// "provider.replay_miss: {setting} requires a recorded llm.complete capture ..."; `setting` names
// what forbids the live call.
std::string llm_provider_replay_miss(std::string_view setting, std::string_view request_digest);

// One POST of a provider request: the answer of a status below 400 parsed as JSON, or the
// failure with the provider's error code and message read from an error body. Transport and
// status messages pass through `redaction` before they leave.
[[nodiscard]] std::expected<LlmHttpResponse, http_client::HttpTransportError> execute_llm_http_request(
    const std::string& url, const http_client::HttpHeaderMap& headers, const core::json::Value& body,
    const redaction::RedactionPolicy& redaction, const http_client::HttpTransportSettings& settings);

class LlmEffectRunner final : public EffectDriver {
 public:
  explicit LlmEffectRunner(redaction::ResolvedCredentials credentials,
                           http_client::HttpTransportSettings settings = llm_transport_settings());

  [[nodiscard]] std::expected<PreparedEffectRequest, EffectDriverError> prepare_request(
      const EffectPlanningContext& context) const override;
  [[nodiscard]] std::expected<EffectExecutionOutcome, EffectDriverError> execute(
      EffectDispatchContext& context) const override;

  // The bound resource and its replay setting; a live resource's credential must be resolved.
  [[nodiscard]] std::expected<BoundModelResource, EffectDriverError> resolve_bound_model_resource(
      const capabilities::ResolvedIntentCapabilityBinding& binding,
      const manifest::TesmarResourceConfig& resources) const;

  [[nodiscard]] std::expected<EffectExecutionOutcome, EffectDriverError> execute_live(
      const EffectDispatchContext& context, const llm::MaterializedLlmTurn& turn) const;
  [[nodiscard]] std::expected<EffectExecutionOutcome, EffectDriverError> execute_deterministic(
      const EffectDispatchContext& context, const llm::MaterializedLlmTurn& turn,
      const BoundModelResource& bound) const;

 private:
  struct ProviderCall {
    const EffectDispatchContext& context;
    const llm::MaterializedLlmTurn& turn;
    const manifest::TesmarModelResourceConfig& resource;
    const std::string& system_prompt;
    const core::json::Value& user_payload;
  };
  [[nodiscard]] std::expected<EffectExecutionOutcome, EffectDriverError> execute_openai(const ProviderCall& call) const;
  [[nodiscard]] std::expected<EffectExecutionOutcome, EffectDriverError> execute_anthropic(
      const ProviderCall& call) const;
  // The trimmed credential's secret; the credential check has made sure it is there.
  std::optional<std::string> secret_for(const manifest::TesmarModelResourceConfig& resource) const;

  redaction::ResolvedCredentials credentials_;
  redaction::RedactionPolicy redaction_;
  http_client::HttpTransportSettings settings_;
};

}  // namespace tesmar::shell::effects
