// The recorded exchange of one `http.fetch` attempt: when it was captured, the request as sent, the
// response as received and the egress decision. The HTTP driver builds it after a live or scripted
// exchange; it becomes the attempt's receipt (replay reads it back from there) and the payload of
// the `effect.result` observation that mappers see.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/canonical/canonical_value.hpp"
#include "core/canonical/observation.hpp"
#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "shell/effects/egress_policy.hpp"
#include "shell/effects/error.hpp"

namespace tesmar::shell::effects {

using HttpHeaders = std::map<std::string, std::string, std::less<>>;

struct HttpRequestEnvelope {
  std::string client_ref;
  std::string method;
  std::string url;
  HttpHeaders headers;  // written only when not empty
  std::optional<std::string> body;

  void write_json(core::json::Writer& w) const;
  [[nodiscard]] static std::expected<HttpRequestEnvelope, core::json::Error> from_json_value(
      const core::json::Value& v);
  friend bool operator==(const HttpRequestEnvelope&, const HttpRequestEnvelope&) = default;
};

struct HttpResponseEnvelope {
  std::uint16_t status = 0;
  HttpHeaders headers;  // written only when not empty
  std::optional<std::string> body;

  void write_json(core::json::Writer& w) const;
  [[nodiscard]] static std::expected<HttpResponseEnvelope, core::json::Error> from_json_value(
      const core::json::Value& v);
  friend bool operator==(const HttpResponseEnvelope&, const HttpResponseEnvelope&) = default;
};

struct HttpCaptureEnvelope {
  std::string captured_at;
  HttpRequestEnvelope request;
  HttpResponseEnvelope response;
  std::optional<HttpEgressAudit> egress;

  void write_json(core::json::Writer& w) const;
  std::string to_json(core::json::Layout layout = core::json::Layout::Compact) const;
  core::json::Value to_json_value() const;
  [[nodiscard]] static std::expected<HttpCaptureEnvelope, core::json::Error> from_json(std::string_view text);
  [[nodiscard]] static std::expected<HttpCaptureEnvelope, core::json::Error> from_json_value(
      const core::json::Value& v);

  // Blank timestamps and request fields and statuses outside 100..599 are refused; nothing else
  // (headers, bodies, the URL's syntax, the audit) is checked here.
  [[nodiscard]] std::expected<void, EffectDriverError> validate() const;
  // The envelope as the attempt's receipt.
  [[nodiscard]] std::expected<core::canonical::CanonicalValue, EffectDriverError> into_receipt() &&;
  // The `effect.result` observation of the attempt whose request digest is `request_digest`.
  [[nodiscard]] std::expected<core::canonical::Observation, EffectDriverError> into_observation(
      std::string_view request_digest) &&;

  friend bool operator==(const HttpCaptureEnvelope&, const HttpCaptureEnvelope&) = default;
};

}  // namespace tesmar::shell::effects
