// What travels on an inspection connection: one request envelope from the client, one response
// or error envelope back. Every envelope carries the protocol version "1.0.0" and the context of
// the worldview the session serves. Requests are written compactly in record order; answers are
// rendered through the server's redaction policy (keys sorted, secrets masked).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json.hpp"
#include "shell/inspection/commands.hpp"
#include "shell/inspection/descriptor.hpp"
#include "shell/inspection/inspection_error.hpp"
#include "shell/inspection/status.hpp"
#include "shell/redaction/redaction_policy.hpp"

namespace tesmar::shell::inspection {

inline constexpr std::string_view kRequestType = "request";
inline constexpr std::string_view kResponseType = "response";
inline constexpr std::string_view kErrorType = "error";
inline constexpr std::string_view kHandshakeType = "handshake";
inline constexpr std::string_view kBackpressureMessage = "inspection server worker pool is full";

// The identity of the worldview a session serves, stamped into every envelope.
struct InspectionProtocolContext {
  std::string lineage_id;
  std::uint64_t committed_head = 0;
  std::string evaluator_digest;
  std::optional<std::string> prompt_bundle_digest;
  std::optional<std::string> package_digest;
  friend bool operator==(const InspectionProtocolContext&, const InspectionProtocolContext&) = default;
};

namespace inspection_request {
struct Status {
  friend bool operator==(const Status&, const Status&) = default;
};
struct StudioLiveSnapshot {
  friend bool operator==(const StudioLiveSnapshot&, const StudioLiveSnapshot&) = default;
};
struct AttemptReports {
  friend bool operator==(const AttemptReports&, const AttemptReports&) = default;
};
struct FactPlane {
  std::uint64_t from_head = 0;
  std::uint64_t to_head = 0;
  friend bool operator==(const FactPlane&, const FactPlane&) = default;
};
struct IntentPlane {
  std::uint64_t from_head = 0;
  std::uint64_t to_head = 0;
  friend bool operator==(const IntentPlane&, const IntentPlane&) = default;
};
struct Command {
  ShellCommand command;
  friend bool operator==(const Command&, const Command&) = default;
};
}  // namespace inspection_request

// Tagged by "kind": "status", "studio_live_snapshot", "attempt_reports", "fact_plane",
// "intent_plane", "command".
using InspectionRequest =
    std::variant<inspection_request::Status, inspection_request::StudioLiveSnapshot, inspection_request::AttemptReports,
                 inspection_request::FactPlane, inspection_request::IntentPlane, inspection_request::Command>;

struct InspectionRequestEnvelope {
  std::string message_type = std::string(kRequestType);
  std::string protocol_version = std::string(kProtocolVersion);
  InspectionProtocolContext context;
  // The session's access token from its descriptor; left out when the descriptor has none.
  std::optional<std::string> access_token;
  InspectionRequest request;
  friend bool operator==(const InspectionRequestEnvelope&, const InspectionRequestEnvelope&) = default;

  // A request built from a session's descriptor: its version, context and token.
  static InspectionRequestEnvelope for_descriptor(const InspectionDescriptor& descriptor, InspectionRequest request);
};

namespace inspection_response {
struct Status {
  InspectionStatus status;
  friend bool operator==(const Status&, const Status&) = default;
};
struct StudioLiveSnapshot {
  core::json::Value snapshot;
  friend bool operator==(const StudioLiveSnapshot&, const StudioLiveSnapshot&) = default;
};
struct AttemptReports {
  std::vector<core::json::Value> reports;
  friend bool operator==(const AttemptReports&, const AttemptReports&) = default;
};
struct FactPlane {
  std::vector<core::json::Value> entries;
  friend bool operator==(const FactPlane&, const FactPlane&) = default;
};
struct IntentPlane {
  std::vector<core::json::Value> entries;
  friend bool operator==(const IntentPlane&, const IntentPlane&) = default;
};
struct Command {
  CommandResponse response;
  friend bool operator==(const Command&, const Command&) = default;
};
struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};
}  // namespace inspection_response

// A session's answer in memory, on the server (from the handler) and on the client alike.
using InspectionResponse =
    std::variant<inspection_response::Status, inspection_response::StudioLiveSnapshot,
                 inspection_response::AttemptReports, inspection_response::FactPlane, inspection_response::IntentPlane,
                 inspection_response::Command, inspection_response::Error>;

struct InspectionErrorPayload {
  std::string code;
  std::string message;
  friend bool operator==(const InspectionErrorPayload&, const InspectionErrorPayload&) = default;
};

struct InspectionResponseEnvelope {
  std::string message_type = std::string(kResponseType);
  std::string protocol_version = std::string(kProtocolVersion);
  InspectionProtocolContext context;
  InspectionResponse response;  // never the Error variant
  friend bool operator==(const InspectionResponseEnvelope&, const InspectionResponseEnvelope&) = default;
  core::json::Value to_json_value() const;
};

struct InspectionErrorEnvelope {
  std::string message_type = std::string(kErrorType);
  std::string protocol_version = std::string(kProtocolVersion);
  InspectionProtocolContext context;
  InspectionErrorPayload error;
  friend bool operator==(const InspectionErrorEnvelope&, const InspectionErrorEnvelope&) = default;
  core::json::Value to_json_value() const;
};

// What the server writes: a response or an error envelope, told apart by their members.
struct InspectionWireEnvelope {
  std::variant<InspectionResponseEnvelope, InspectionErrorEnvelope> envelope;
  friend bool operator==(const InspectionWireEnvelope&, const InspectionWireEnvelope&) = default;
  core::json::Value to_json_value() const;
};

// The type is compared before the version; both exactly.
[[nodiscard]] std::expected<void, InspectionApiError> validate_envelope(std::string_view expected_type,
                                                                        std::string_view message_type,
                                                                        std::string_view protocol_version);
InspectionWireEnvelope inspection_error_envelope(const InspectionProtocolContext& context, std::string code,
                                                 std::string message);
// Error answers become error envelopes with code "remote_error"; the rest response envelopes.
InspectionWireEnvelope wire_response(const InspectionProtocolContext& context, InspectionResponse response);

// The client's side: the request as compact JSON in record order.
[[nodiscard]] std::expected<std::string, InspectionApiError> encode_request(const InspectionRequestEnvelope& envelope);
// The server's side: the envelope's shape only (validation is separate); DecodeRequest on failure.
[[nodiscard]] std::expected<InspectionRequestEnvelope, InspectionApiError> decode_request(std::string_view text);
// The server's side: the answer rendered through its policy; EncodeResponse on failure.
[[nodiscard]] std::expected<std::string, InspectionApiError> encode_answer(const InspectionWireEnvelope& envelope,
                                                                           const redaction::RedactionPolicy& policy);
// The client's side: a response envelope (validated "response") or an error envelope (validated
// "error", kept as its message alone); DecodeResponse when the data is neither.
[[nodiscard]] std::expected<InspectionResponse, InspectionApiError> decode_answer(std::string_view text);
[[nodiscard]] std::expected<InspectionResponse, InspectionApiError> decode_answer_value(const core::json::Value& value);

}  // namespace tesmar::shell::inspection
