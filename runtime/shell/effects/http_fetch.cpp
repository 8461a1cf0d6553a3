#include "shell/effects/http_fetch.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"
#include "shell/effects/canonical_convert.hpp"
#include "shell/ledger/ledger.hpp"

namespace tesmar::shell::effects {
namespace {

using manifest::TesmarModelProviderKind;
using manifest::TesmarProviderReplayMode;

std::unexpected<EffectDriverError> fail(std::string message) {
  return std::unexpected(EffectDriverError{std::move(message)});
}

std::string resource_path(std::string_view name, std::string_view key) {
  return "resources.http." + std::string(name) + "." + std::string(key);
}

bool has_mode(const manifest::TesmarHttpResourceConfig& r, TesmarModelProviderKind kind) {
  return r.provider_mode && r.provider_mode->mode == kind;
}

std::optional<std::string> trimmed_script(const manifest::TesmarHttpResourceConfig& r) {
  if (!r.provider_mode || !r.provider_mode->script) return std::nullopt;
  const auto t = core::text::trim(*r.provider_mode->script);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::string script_missing(std::string_view name) {
  return resource_path(name, "provider_mode.script") + " must be set when mode = 'deterministic'";
}

// The recorded or new exchange as the attempt's success: its receipt and its one observation.
std::expected<EffectExecutionOutcome, EffectDriverError> success_from(HttpCaptureEnvelope capture,
                                                                      std::string_view request_digest) {
  auto observation = TESMAR_TRY(HttpCaptureEnvelope(capture).into_observation(request_digest));
  auto receipt = TESMAR_TRY(std::move(capture).into_receipt());
  EffectSucceeded out;
  out.receipt = std::move(receipt);
  out.observations.push_back(std::move(observation));
  return EffectExecutionOutcome(std::move(out));
}

EffectExecutionOutcome failure(bool permanent, std::string message) {
  if (permanent) {
    EffectPermanentFailure f;
    f.error_message = std::move(message);
    return f;
  }
  EffectRetryableFailure f;
  f.error_message = std::move(message);
  return f;
}

bool idempotent_method(std::string_view upper) {
  return upper == "GET" || upper == "HEAD" || upper == "TRACE" || upper == "OPTIONS";
}

}  // namespace

HttpEffectRunner::HttpEffectRunner(redaction::ResolvedCredentials credentials,
                                   http_client::HttpTransportSettings settings, HostResolver resolve,
                                   DeterministicProviderInvoker invoke_script)
    : credentials_(std::move(credentials)),
      redaction_(credentials_.redaction_policy()),
      settings_(std::move(settings)),
      resolve_(std::move(resolve)),
      invoke_script_(std::move(invoke_script)) {}

std::expected<BoundHttpResource, EffectDriverError> HttpEffectRunner::resolve_bound_http_resource(
    const capabilities::ResolvedIntentCapabilityBinding& binding, const HttpResources& resources) const {
  if (binding.capability != manifest::TesmarEffectCapability::HttpFetch)
    return std::unexpected(EffectDriverError{"http effect runner requires capability = http.fetch"});
  if (!binding.resource) return std::unexpected(EffectDriverError{"http.fetch requires a bound http client resource"});
  const std::string& name = *binding.resource;
  const auto it = resources.find(name);
  if (it == resources.end())
    return std::unexpected(EffectDriverError{"resources.http." + name + " must be configured for http.fetch"});
  const auto& resource = it->second;
  auto replay = manifest::parse_provider_replay_mode(resource_path(name, "replay"), resource.replay);
  if (!replay) return std::unexpected(EffectDriverError{std::move(replay.error())});
  const bool needs_credential =
      resource.credential_ref && !has_mode(resource, TesmarModelProviderKind::Deterministic) &&
      !has_mode(resource, TesmarModelProviderKind::Replay) && *replay != TesmarProviderReplayMode::Replay;
  if (needs_credential) {
    const std::string ref(core::text::trim(*resource.credential_ref));
    if (!credentials_.credential(ref))
      return std::unexpected(
          EffectDriverError{resource_path(name, "credential_ref") + " '" + ref + "' could not be resolved"});
  }
  return BoundHttpResource{name, &resource, *replay};
}

std::expected<HttpCaptureEnvelope, EffectDriverError> HttpEffectRunner::redact_http_capture(
    const HttpCaptureEnvelope& capture) const {
  core::json::Value value = capture.to_json_value();
  redaction_.redact_json_value(value);
  auto back = HttpCaptureEnvelope::from_json_value(value);
  if (!back)
    return std::unexpected(
        EffectDriverError{"failed to decode redacted http capture: " + core::json::message(back.error())});
  return std::move(*back);
}

std::expected<PreparedEffectRequest, EffectDriverError> HttpEffectRunner::prepare_request(
    const EffectPlanningContext& context) const {
  auto bound = TESMAR_TRY(resolve_bound_http_resource(context.binding, context.resources.http));
  const auto& resource = *bound.resource;

  if (has_mode(resource, TesmarModelProviderKind::Deterministic)) {
    if (!trimmed_script(resource)) return fail(script_missing(bound.name));
    PreparedEffectRequest plan;
    plan.normalized_request = context.intent.value;
    plan.retry_class = ledger::EffectRetryClass::ManualReconcile;
    return plan;
  }

  auto prepared = TESMAR_TRY(
      PreparedHttpRequest::from_request_value(context.binding, context.resources.http, context.intent.value));

  PreparedEffectRequest plan;
  const bool replay_only =
      bound.replay == TesmarProviderReplayMode::Replay || has_mode(resource, TesmarModelProviderKind::Replay);
  if (!replay_only) {
    auto live = TESMAR_TRY(PreparedHttpRequest(prepared).into_live_request(resource, credentials_));
    auto egress = validate_http_egress(bound.name, resource, live.url, resolve_);
    // A name that does not resolve now may resolve when the attempt runs, where the policy is
    // checked again: only a refusal that holds whatever the resolver says blocks the request.
    if (!egress && !egress.error().resolution_failed) plan.block_reason = EffectBlockReason::from(egress.error());
  }
  plan.idempotency_key = prepared.idempotency_key;
  plan.normalized_request = std::move(prepared.normalized_request);
  plan.retry_class = idempotent_method(prepared.method) || prepared.idempotency_key
                         ? ledger::EffectRetryClass::SafeAutoRetry
                         : ledger::EffectRetryClass::ManualReconcile;
  return plan;
}

std::expected<EffectExecutionOutcome, EffectDriverError> HttpEffectRunner::execute(
    EffectDispatchContext& context) const {
  auto bound = TESMAR_TRY(resolve_bound_http_resource(context.request.binding, context.resources.http));
  const auto& resource = *bound.resource;
  // A recorded exchange is replayed as it was stored (redacted and checked when it was recorded).
  if (context.recorded_http_capture)
    return success_from(std::move(*context.recorded_http_capture), context.attempt.request_digest);
  if (bound.replay == TesmarProviderReplayMode::Replay)
    return fail(resource_path(bound.name, "replay") +
                " = 'replay' requires a recorded http.fetch capture for request_digest '" +
                context.attempt.request_digest + "'");
  if (has_mode(resource, TesmarModelProviderKind::Replay))
    return fail(resource_path(bound.name, "provider_mode.mode") +
                " = 'replay' requires a recorded http.fetch capture for request_digest '" +
                context.attempt.request_digest + "'");
  if (has_mode(resource, TesmarModelProviderKind::Deterministic)) return execute_deterministic(context, bound);
  return execute_live(context, bound);
}

std::expected<EffectExecutionOutcome, EffectDriverError> HttpEffectRunner::execute_live(
    const EffectDispatchContext& context, const BoundHttpResource& bound) const {
  const auto& resource = *bound.resource;
  auto prepared = TESMAR_TRY(PreparedHttpRequest::from_request_value(context.request.binding, context.resources.http,
                                                                     context.attempt.normalized_request));
  auto live = TESMAR_TRY(std::move(prepared).into_live_request(resource, credentials_));

  // Vetted afresh: the connection goes only to the addresses this check answers.
  auto audit = validate_http_egress(bound.name, resource, live.url, resolve_);
  if (!audit) {
    // A refusal is the attempt's outcome, so the round records it and carries on; only a failed
    // resolution may succeed on a later attempt.
    return failure(!audit.error().resolution_failed, message(audit.error()));
  }
  auto response = execute_http_request(live, *audit, settings_);
  if (!response) return failure(response.error().permanent, std::move(response.error().message));

  HttpCaptureEnvelope capture{context.executed_at, std::move(live), std::move(*response), std::move(*audit)};
  auto redacted = TESMAR_TRY(redact_http_capture(capture));
  TESMAR_TRY(redacted.validate());
  return success_from(std::move(redacted), context.attempt.request_digest);
}

std::expected<EffectExecutionOutcome, EffectDriverError> HttpEffectRunner::execute_deterministic(
    const EffectDispatchContext& context, const BoundHttpResource& bound) const {
  const auto script = trimmed_script(*bound.resource);
  if (!script) return fail(script_missing(bound.name));
  if (!context.app_dir)
    return fail("deterministic provider for resources.http." + bound.name +
                " requires an app_dir; set IntentLifecycleOptions.app_dir when dispatching");
  const std::filesystem::path path = *context.app_dir / *script;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  if (in) text << in.rdbuf();
  if (!in || in.bad())
    return fail("failed to read deterministic provider script '" + path.string() + "' (resources.http." + bound.name +
                "): " + std::string(std::strerror(errno)));
  if (!invoke_script_)
    return fail("deterministic provider script '" + path.string() + "' cannot run: this engine has no script runner");

  CanonicalValue::Object request;
  request.emplace("lineage_id", CanonicalValue(context.request.lineage_id));
  request.emplace("evaluator_digest", CanonicalValue(context.request.evaluator_digest));
  request.emplace("request_id", CanonicalValue(context.request.request_id));
  request.emplace("request_digest", CanonicalValue(context.attempt.request_digest));
  request.emplace("attempt_no", CanonicalValue(static_cast<long long>(context.attempt.attempt_no)));
  request.emplace("executed_at", CanonicalValue(context.executed_at));
  request.emplace("client_ref", CanonicalValue(bound.name));
  request.emplace("intent_relation", CanonicalValue(context.request.intent_relation));
  request.emplace("intent_value", context.request.intent_value);
  request.emplace("normalized_request", context.attempt.normalized_request);
  if (bound.resource->base_url && !core::text::is_blank(*bound.resource->base_url))
    request.emplace("base_url", CanonicalValue(std::string(core::text::trim(*bound.resource->base_url))));

  auto returned = TESMAR_TRY(invoke_script_(path.string(), text.str(), CanonicalValue(std::move(request))));
  auto json = TESMAR_TRY(canonical_to_json_value(returned));
  auto capture = HttpCaptureEnvelope::from_json_value(json);
  if (!capture)
    return fail(
        "deterministic http.fetch provider returned a value that could not be decoded as an HTTP capture envelope: " +
        core::json::message(capture.error()));
  if (capture->request.client_ref != bound.name)
    return fail("deterministic http.fetch provider returned request.client_ref '" + capture->request.client_ref +
                "', expected '" + bound.name + "'");
  if (capture->captured_at != context.executed_at)
    return fail("deterministic http.fetch provider returned captured_at '" + capture->captured_at + "', expected '" +
                context.executed_at + "'");
  TESMAR_TRY(capture->validate());
  auto redacted = TESMAR_TRY(redact_http_capture(*capture));
  TESMAR_TRY(redacted.validate());
  return success_from(std::move(redacted), context.attempt.request_digest);
}

HttpResponseEnvelope read_http_response(const http_client::HttpTransportResponse& response) {
  HttpResponseEnvelope out;
  out.status = response.status;
  for (const auto& [name, value] : response.headers) {
    if (value.empty()) continue;
    out.headers.emplace(core::text::to_ascii_lowercase(name), value);  // the first value of a name stays
  }
  if (!response.body.empty()) out.body = core::text::to_utf8_lossy(response.body);
  return out;
}

std::expected<HttpResponseEnvelope, HttpTransportError> execute_http_request(
    const HttpRequestEnvelope& request, const HttpEgressAudit& audit,
    const http_client::HttpTransportSettings& settings) {
  http_client::HttpAddressPin pin{audit.host, audit.port, {}};
  for (const auto& ip : audit.resolved_ips) {
    if (auto ok = check_egress_address(audit.host, ip, true); !ok && ok.error().code == kEgressPolicyInvalid)
      return std::unexpected(HttpTransportError{
          "invalid pinned HTTP resolver address '" + ip + "': invalid IP address syntax", true, {}, {}});
    pin.addresses.push_back(ip);
  }
  http_client::HttpTransportSettings pinned = settings;
  pinned.max_redirects = 0;
  pinned.pin = std::move(pin);
  pinned.address_guard = [host = audit.host, allow_private = audit.private_network_allowed](std::string_view address) {
    auto ok = check_egress_address(host, address, allow_private);
    return ok ? std::expected<void, std::string>() : std::unexpected(message(ok.error()));
  };
  http_client::HttpTransportRequest live{request.method, request.url, request.headers, request.body};
  auto response = TESMAR_TRY(http_client::send_http_request(live, pinned));
  return read_http_response(response);
}

std::expected<std::optional<HttpCaptureEnvelope>, store::ObservationStoreError> http_capture_for_request_digest(
    store::ObservationStore& store, std::string_view request_digest) {
  auto json = TESMAR_TRY(ledger::http_capture_json_for_request_digest(store, request_digest));
  if (!json) return std::optional<HttpCaptureEnvelope>{};
  auto capture = HttpCaptureEnvelope::from_json_value(*json);
  if (!capture)
    return std::unexpected(store::ObservationStoreError::stored_json_decode(
        "effect_attempt", std::string(request_digest), core::json::message(capture.error())));
  if (auto ok = capture->validate(); !ok)
    return std::unexpected(
        store::ObservationStoreError::make(store::ObservationStoreError::Kind::InvalidHttpCapture,
                                           {"effect_attempt", std::string(request_digest), ok.error().message}));
  return std::optional<HttpCaptureEnvelope>{std::move(*capture)};
}

}  // namespace tesmar::shell::effects
