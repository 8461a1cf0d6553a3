// Preparation of `http.fetch` requests: the intent's value becomes a validated request against its
// bound resource (method, absolute URL, normalised headers, body text, idempotency key) and a
// normalised request document that reads back into the same request. Pure functions: the driver,
// the lifecycle's request digest and the live call all prepare through here.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/canonical/canonical_value.hpp"
#include "shell/capabilities/capability.hpp"
#include "shell/effects/error.hpp"
#include "shell/effects/field_readers.hpp"
#include "shell/effects/http_capture.hpp"
#include "shell/manifest/capability_config.hpp"
#include "shell/redaction/credentials.hpp"

namespace tesmar::shell::effects {

using HttpResources = std::map<std::string, manifest::TesmarHttpResourceConfig, std::less<>>;

struct PreparedHttpRequest {
  std::string client_ref;  // the bound resource's name as the binding gives it
  std::string method;      // trimmed, upper-case
  std::string url;
  std::optional<std::string> body;
  HttpHeaders headers;  // lower-case names, trimmed values
  std::optional<std::string> idempotency_key;
  CanonicalValue normalized_request;

  [[nodiscard]] static std::expected<PreparedHttpRequest, EffectDriverError> from_request_value(
      const capabilities::ResolvedIntentCapabilityBinding& binding, const HttpResources& resources,
      const CanonicalValue& value);
  // The request as sent: the resource's credential, when it has one, becomes the bearer
  // authorization header (replacing one the intent gave).
  [[nodiscard]] std::expected<HttpRequestEnvelope, EffectDriverError> into_live_request(
      const manifest::TesmarHttpResourceConfig& resource, const redaction::ResolvedCredentials& credentials) &&;
  friend bool operator==(const PreparedHttpRequest&, const PreparedHttpRequest&) = default;
};

// Exactly one of `path` (joined to the resource's base URL) and `url` (kept within it).
[[nodiscard]] std::expected<std::string, EffectDriverError> resolve_http_url(
    std::string_view client_ref, const manifest::TesmarHttpResourceConfig& resource,
    const std::optional<std::string>& path, const std::optional<std::string>& url);
// The "headers" member: names trimmed and lower-cased, values trimmed, no duplicates after that.
[[nodiscard]] std::expected<HttpHeaders, EffectDriverError> object_optional_headers(
    const CanonicalValue::Object& value);
[[nodiscard]] std::expected<std::optional<std::string>, EffectDriverError> merge_idempotency_key(
    const std::optional<std::string>& from_value, const std::optional<std::string>& from_headers);
// A text body as it is; any other value as its compact JSON text.
[[nodiscard]] std::expected<std::string, EffectDriverError> http_body_text(const CanonicalValue& body);
CanonicalValue canonical_http_request(std::string_view method, const std::optional<std::string>& path,
                                      const std::optional<std::string>& url, const HttpHeaders& headers,
                                      const std::optional<CanonicalValue>& body,
                                      const std::optional<std::string>& idempotency_key);

}  // namespace tesmar::shell::effects
