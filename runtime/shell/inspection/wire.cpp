#include "shell/inspection/wire.hpp"

#include "core/error/try.hpp"
#include "shell/inspection/json_fields.hpp"

namespace tesmar::shell::inspection {
namespace {

namespace rq = inspection_request;
namespace rs = inspection_response;

#define INSPECTION_REQUEST_KINDS \
  { "status", "studio_live_snapshot", "attempt_reports", "fact_plane", "intent_plane", "command" }
constexpr std::string_view kKinds[] = INSPECTION_REQUEST_KINDS;

void write_context(core::json::Writer& w, std::string_view type, std::string_view version,
                   const InspectionProtocolContext& c) {
  w.member("message_type", type);
  w.member("protocol_version", version);
  w.member("lineage_id", c.lineage_id);
  core::json::write_member(w, "committed_head", c.committed_head);
  w.member("evaluator_digest", c.evaluator_digest);
  core::json::write_member(w, "prompt_bundle_digest", c.prompt_bundle_digest);
  core::json::write_member(w, "package_digest", c.package_digest);
}

struct EnvelopeHead {
  std::string message_type;
  std::string protocol_version;
  InspectionProtocolContext context;
};

JsonResult<EnvelopeHead> read_head(const core::json::RecordReader& rd) {
  EnvelopeHead h;
  h.message_type = TESMAR_TRY(rd.string("message_type"));
  h.protocol_version = TESMAR_TRY(rd.string("protocol_version"));
  h.context.lineage_id = TESMAR_TRY(rd.string("lineage_id"));
  h.context.committed_head = TESMAR_TRY(rd.u64("committed_head"));
  h.context.evaluator_digest = TESMAR_TRY(rd.string("evaluator_digest"));
  h.context.prompt_bundle_digest = TESMAR_TRY(rd.optional_string("prompt_bundle_digest"));
  h.context.package_digest = TESMAR_TRY(rd.optional_string("package_digest"));
  return h;
}

void write_request(core::json::Writer& w, const InspectionRequest& request) {
  w.begin_object();
  w.member("kind", kKinds[request.index()]);
  std::visit(
      [&](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, rq::FactPlane> || std::is_same_v<T, rq::IntentPlane>) {
          core::json::write_member(w, "from_head", r.from_head);
          core::json::write_member(w, "to_head", r.to_head);
        } else if constexpr (std::is_same_v<T, rq::Command>) {
          w.key("command");
          write_json(w, r.command);
        }
      },
      request);
  w.end_object();
}

JsonResult<InspectionRequest> read_request(const JsonValue& v) {
  auto rd = TESMAR_TRY(core::json::RecordReader::open(v, "enum InspectionRequest"));
  const std::string kind = TESMAR_TRY(rd.string("kind"));
  if (kind == "status") return InspectionRequest(rq::Status{});
  if (kind == "studio_live_snapshot") return InspectionRequest(rq::StudioLiveSnapshot{});
  if (kind == "attempt_reports") return InspectionRequest(rq::AttemptReports{});
  if (kind == "fact_plane")
    return InspectionRequest(rq::FactPlane{TESMAR_TRY(rd.u64("from_head")), TESMAR_TRY(rd.u64("to_head"))});
  if (kind == "intent_plane")
    return InspectionRequest(rq::IntentPlane{TESMAR_TRY(rd.u64("from_head")), TESMAR_TRY(rd.u64("to_head"))});
  if (kind == "command") {
    return InspectionRequest(
        rq::Command{TESMAR_TRY(shell_command_from_json_value(*TESMAR_TRY(rd.required("command"))))});
  }
  return std::unexpected(core::json::unknown_variant(kind, INSPECTION_REQUEST_KINDS));
}

void write_values(core::json::Writer& w, std::string_view key, const std::vector<JsonValue>& values) {
  w.key(key);
  w.begin_array();
  for (const auto& v : values) w.value(v);
  w.end_array();
}

void write_payload(core::json::Writer& w, const InspectionResponse& response) {
  w.begin_object();
  std::visit(
      [&](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, rs::Status>) {
          w.member("kind", "status");
          w.key("status");
          write_json(w, r.status);
        } else if constexpr (std::is_same_v<T, rs::StudioLiveSnapshot>) {
          w.member("kind", "studio_live_snapshot");
          w.member("snapshot", r.snapshot);
        } else if constexpr (std::is_same_v<T, rs::AttemptReports>) {
          w.member("kind", "attempt_reports");
          write_values(w, "reports", r.reports);
        } else if constexpr (std::is_same_v<T, rs::FactPlane>) {
          w.member("kind", "fact_plane");
          write_values(w, "entries", r.entries);
        } else if constexpr (std::is_same_v<T, rs::IntentPlane>) {
          w.member("kind", "intent_plane");
          write_values(w, "entries", r.entries);
        } else if constexpr (std::is_same_v<T, rs::Command>) {
          w.member("kind", "command");
          w.key("response");
          write_json(w, r.response);
        } else {
          // Error answers never travel as a response payload (wire_response turns them into
          // error envelopes); written defensively as the error's message.
          w.member("kind", "error");
          w.member("message", r.message);
        }
      },
      response);
  w.end_object();
}

#define INSPECTION_PAYLOAD_KINDS \
  { "status", "studio_live_snapshot", "attempt_reports", "fact_plane", "intent_plane", "command" }

JsonResult<std::vector<JsonValue>> read_values(const core::json::RecordReader& rd, std::string_view key) {
  const auto* a = TESMAR_TRY(rd.array(key));
  return *a;
}

JsonResult<InspectionResponse> read_payload(const JsonValue& v) {
  auto rd = TESMAR_TRY(core::json::RecordReader::open(v, "enum InspectionResponsePayload"));
  const std::string kind = TESMAR_TRY(rd.string("kind"));
  if (kind == "status") {
    return InspectionResponse(
        rs::Status{TESMAR_TRY(inspection_status_from_json_value(*TESMAR_TRY(rd.required("status"))))});
  }
  if (kind == "studio_live_snapshot")
    return InspectionResponse(rs::StudioLiveSnapshot{*TESMAR_TRY(rd.required("snapshot"))});
  if (kind == "attempt_reports") return InspectionResponse(rs::AttemptReports{TESMAR_TRY(read_values(rd, "reports"))});
  if (kind == "fact_plane") return InspectionResponse(rs::FactPlane{TESMAR_TRY(read_values(rd, "entries"))});
  if (kind == "intent_plane") return InspectionResponse(rs::IntentPlane{TESMAR_TRY(read_values(rd, "entries"))});
  if (kind == "command") {
    return InspectionResponse(
        rs::Command{TESMAR_TRY(command_response_from_json_value(*TESMAR_TRY(rd.required("response"))))});
  }
  return std::unexpected(core::json::unknown_variant(kind, INSPECTION_PAYLOAD_KINDS));
}

JsonResult<InspectionResponseEnvelope> read_response_envelope(const JsonValue& v) {
  auto rd = TESMAR_TRY(core::json::RecordReader::open(v, "struct InspectionResponseEnvelope"));
  auto head = TESMAR_TRY(read_head(rd));
  auto response = TESMAR_TRY(read_payload(*TESMAR_TRY(rd.required("response"))));
  return InspectionResponseEnvelope{std::move(head.message_type), std::move(head.protocol_version),
                                    std::move(head.context), std::move(response)};
}

JsonResult<InspectionErrorEnvelope> read_error_envelope(const JsonValue& v) {
  auto rd = TESMAR_TRY(core::json::RecordReader::open(v, "struct InspectionErrorEnvelope"));
  auto head = TESMAR_TRY(read_head(rd));
  auto payload =
      TESMAR_TRY(core::json::RecordReader::open(*TESMAR_TRY(rd.required("error")), "struct InspectionErrorPayload"));
  InspectionErrorPayload error{TESMAR_TRY(payload.string("code")), TESMAR_TRY(payload.string("message"))};
  return InspectionErrorEnvelope{std::move(head.message_type), std::move(head.protocol_version),
                                 std::move(head.context), std::move(error)};
}

}  // namespace

InspectionRequestEnvelope InspectionRequestEnvelope::for_descriptor(const InspectionDescriptor& d,
                                                                    InspectionRequest request) {
  InspectionRequestEnvelope e;
  e.protocol_version = d.protocol_version;
  e.context = {d.lineage_id, d.committed_head, d.evaluator_digest, d.prompt_bundle_digest, d.package_digest};
  e.access_token = d.access_token;
  e.request = std::move(request);
  return e;
}

core::json::Value InspectionResponseEnvelope::to_json_value() const {
  auto w = core::json::Writer::tree();
  w.begin_object();
  write_context(w, message_type, protocol_version, context);
  w.key("response");
  write_payload(w, response);
  w.end_object();
  return w.take_value();
}

core::json::Value InspectionErrorEnvelope::to_json_value() const {
  auto w = core::json::Writer::tree();
  w.begin_object();
  write_context(w, message_type, protocol_version, context);
  w.key("error");
  w.begin_object();
  w.member("code", error.code);
  w.member("message", error.message);
  w.end_object();
  w.end_object();
  return w.take_value();
}

core::json::Value InspectionWireEnvelope::to_json_value() const {
  return std::visit([](const auto& e) { return e.to_json_value(); }, envelope);
}

std::expected<void, InspectionApiError> validate_envelope(std::string_view expected_type, std::string_view message_type,
                                                          std::string_view protocol_version) {
  using K = InspectionApiError::Kind;
  if (message_type != expected_type) {
    return std::unexpected(
        InspectionApiError::mismatch(K::UnexpectedEnvelopeType, std::string(expected_type), std::string(message_type)));
  }
  if (protocol_version != kProtocolVersion) {
    return std::unexpected(InspectionApiError::mismatch(K::UnsupportedProtocolVersion, std::string(kProtocolVersion),
                                                        std::string(protocol_version)));
  }
  return {};
}

InspectionWireEnvelope inspection_error_envelope(const InspectionProtocolContext& context, std::string code,
                                                 std::string message) {
  InspectionErrorEnvelope e;
  e.context = context;
  e.error = {std::move(code), std::move(message)};
  return {std::move(e)};
}

InspectionWireEnvelope wire_response(const InspectionProtocolContext& context, InspectionResponse response) {
  if (auto* error = std::get_if<rs::Error>(&response)) {
    return inspection_error_envelope(context, "remote_error", std::move(error->message));
  }
  InspectionResponseEnvelope e;
  e.context = context;
  e.response = std::move(response);
  return {std::move(e)};
}

std::expected<std::string, InspectionApiError> encode_request(const InspectionRequestEnvelope& envelope) {
  core::json::Writer w;
  w.begin_object();
  write_context(w, envelope.message_type, envelope.protocol_version, envelope.context);
  core::json::write_present(w, "access_token", envelope.access_token);
  w.key("request");
  write_request(w, envelope.request);
  w.end_object();
  return w.take_text();
}

std::expected<InspectionRequestEnvelope, InspectionApiError> decode_request(std::string_view text) {
  const auto fail = [](const JsonError& e) {
    return std::unexpected(InspectionApiError::coding(InspectionApiError::Kind::DecodeRequest, core::json::message(e)));
  };
  auto read = [&]() -> JsonResult<InspectionRequestEnvelope> {
    auto v = TESMAR_TRY(core::json::parse(text));
    auto rd = TESMAR_TRY(core::json::RecordReader::open(v, "struct InspectionRequestEnvelope"));
    auto head = TESMAR_TRY(read_head(rd));
    InspectionRequestEnvelope e;
    e.message_type = std::move(head.message_type);
    e.protocol_version = std::move(head.protocol_version);
    e.context = std::move(head.context);
    e.access_token = TESMAR_TRY(rd.optional_string("access_token"));
    e.request = TESMAR_TRY(read_request(*TESMAR_TRY(rd.required("request"))));
    return e;
  };
  auto envelope = read();
  if (!envelope) return fail(envelope.error());
  return std::move(*envelope);
}

std::expected<std::string, InspectionApiError> encode_answer(const InspectionWireEnvelope& envelope,
                                                             const redaction::RedactionPolicy& policy) {
  auto text = policy.render_json(envelope);
  if (!text)
    return std::unexpected(InspectionApiError::coding(InspectionApiError::Kind::EncodeResponse, message(text.error())));
  return std::move(*text);
}

std::expected<InspectionResponse, InspectionApiError> decode_answer(std::string_view text) {
  using K = InspectionApiError::Kind;
  auto v = core::json::parse(text);
  if (!v) return std::unexpected(InspectionApiError::coding(K::DecodeResponse, core::json::message(v.error())));
  return decode_answer_value(*v);
}

std::expected<InspectionResponse, InspectionApiError> decode_answer_value(const core::json::Value& value) {
  using K = InspectionApiError::Kind;
  const core::json::Value* v = &value;
  if (auto response = read_response_envelope(*v)) {
    if (auto ok = validate_envelope(kResponseType, response->message_type, response->protocol_version); !ok) {
      return std::unexpected(ok.error());
    }
    return std::move(response->response);
  }
  if (auto error = read_error_envelope(*v)) {
    if (auto ok = validate_envelope(kErrorType, error->message_type, error->protocol_version); !ok) {
      return std::unexpected(ok.error());
    }
    return InspectionResponse(rs::Error{std::move(error->error.message)});
  }
  return std::unexpected(
      InspectionApiError::coding(K::DecodeResponse, "data matches neither the response nor the error envelope"));
}

}  // namespace tesmar::shell::inspection
