// The driver of the `http.fetch` capability. Planning prepares the intent into a normalised
// request and checks the egress policy (a refusal blocks the request; a failed name resolution
// does not, since the answer may differ when the attempt runs). Execution replays a recorded
// capture when the round found one, else answers from a deterministic provider script, else makes
// the live call: the egress policy is checked again with a fresh resolution and the connection is
// pinned to exactly the addresses it vetted, with no proxy and no redirects. Every exchange that
// completes, whatever its status, becomes one redacted capture: the attempt's receipt and its one
// `effect.result` observation. Also the replay lookup of recorded captures by request digest.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/effects/effect_driver.hpp"
#include "shell/effects/egress_policy.hpp"
#include "shell/effects/error.hpp"
#include "shell/effects/http_capture.hpp"
#include "shell/effects/http_request.hpp"
#include "shell/http_client/http_transport.hpp"
#include "shell/redaction/credentials.hpp"
#include "shell/redaction/redaction_policy.hpp"

namespace tesmar::shell::effects {

using http_client::HttpTransportError;

// The HTTP resource an intent is bound to.
struct BoundHttpResource {
  std::string name;
  const manifest::TesmarHttpResourceConfig* resource = nullptr;
  std::optional<manifest::TesmarProviderReplayMode> replay;
};

// Runs a deterministic provider script: (script label, script source, request document) -> the
// value its `deterministic_response` returned, or the script runner's message.
using DeterministicProviderInvoker = std::function<std::expected<CanonicalValue, EffectDriverError>(
    std::string_view label, std::string_view source, const CanonicalValue& request)>;

class HttpEffectRunner final : public EffectDriver {
 public:
  // `credentials` are the app's resolved credentials (the only secrets a request may carry);
  // `settings` bound every live exchange; `resolve` is the host name resolver of the egress
  // checks; `invoke_script` runs the deterministic provider scripts of resources in that mode.
  explicit HttpEffectRunner(redaction::ResolvedCredentials credentials,
                            http_client::HttpTransportSettings settings = http_client::settings_from_environment(),
                            HostResolver resolve = resolve_with_system,
                            DeterministicProviderInvoker invoke_script = {});

  [[nodiscard]] std::expected<PreparedEffectRequest, EffectDriverError> prepare_request(
      const EffectPlanningContext& context) const override;
  [[nodiscard]] std::expected<EffectExecutionOutcome, EffectDriverError> execute(
      EffectDispatchContext& context) const override;

  // The bound resource, its replay mode and, for a live resource, its credential's presence.
  [[nodiscard]] std::expected<BoundHttpResource, EffectDriverError> resolve_bound_http_resource(
      const capabilities::ResolvedIntentCapabilityBinding& binding, const HttpResources& resources) const;
  // The capture with every sensitive header and known secret masked.
  [[nodiscard]] std::expected<HttpCaptureEnvelope, EffectDriverError> redact_http_capture(
      const HttpCaptureEnvelope& capture) const;

 private:
  [[nodiscard]] std::expected<EffectExecutionOutcome, EffectDriverError> execute_live(
      const EffectDispatchContext& context, const BoundHttpResource& bound) const;
  [[nodiscard]] std::expected<EffectExecutionOutcome, EffectDriverError> execute_deterministic(
      const EffectDispatchContext& context, const BoundHttpResource& bound) const;

  redaction::ResolvedCredentials credentials_;
  redaction::RedactionPolicy redaction_;
  http_client::HttpTransportSettings settings_;
  HostResolver resolve_;
  DeterministicProviderInvoker invoke_script_;
};

// The live exchange of one vetted request: connects only to the audit's addresses on its port,
// follows no redirect, uses no proxy. A vetted address that does not parse is a permanent
// failure ("invalid pinned HTTP resolver address '{}': {}").
[[nodiscard]] std::expected<HttpResponseEnvelope, HttpTransportError> execute_http_request(
    const HttpRequestEnvelope& request, const HttpEgressAudit& audit,
    const http_client::HttpTransportSettings& settings);

// A received response as the capture holds it: header names in lower case with the first value of
// each, an empty body as none, other bodies as UTF-8 with invalid bytes replaced.
HttpResponseEnvelope read_http_response(const http_client::HttpTransportResponse& response);

// The newest `http.fetch` receipt recorded for the digest that has the shape of a capture, read
// and checked; a receipt of another shape answers none, one that fails its check is the store's
// invalid-capture error.
[[nodiscard]] std::expected<std::optional<HttpCaptureEnvelope>, store::ObservationStoreError>
http_capture_for_request_digest(store::ObservationStore& store, std::string_view request_digest);

}  // namespace tesmar::shell::effects
