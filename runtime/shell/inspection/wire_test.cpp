#include "shell/inspection/wire.hpp"

#include <gtest/gtest.h>

namespace tesmar::shell::inspection {
namespace {

CommandResponse respond(bool ok, std::string message) {
  CommandResponse r;
  r.ok = ok;
  r.message = std::move(message);
  return r;
}

namespace rq = inspection_request;
namespace rs = inspection_response;

InspectionProtocolContext context() { return {"default", 4, "sha256:ev", std::nullopt, "sha256:pk"}; }

TEST(InspectionWire, ValidatesTypeBeforeVersion) {
  EXPECT_TRUE(validate_envelope("request", "request", "1.0.0").has_value());
  EXPECT_EQ(message(validate_envelope("request", "Request", "1.0.0").error()),
            "unexpected inspection envelope type: expected request, got Request");
  EXPECT_EQ(message(validate_envelope("request", "request", "1.0").error()),
            "unsupported inspection protocol version: expected 1.0.0, got 1.0");
  EXPECT_EQ(message(validate_envelope("request", "response", "0.9.0").error()),
            "unexpected inspection envelope type: expected request, got response");
}

TEST(InspectionWire, RequestsRoundTripInRecordOrder) {
  InspectionDescriptor d;
  d.lineage_id = "default";
  d.committed_head = 4;
  d.evaluator_digest = "sha256:ev";
  d.package_digest = "sha256:pk";
  d.access_token = "tok123";
  auto envelope = InspectionRequestEnvelope::for_descriptor(d, rq::FactPlane{1, 3});
  const std::string text = *encode_request(envelope);
  EXPECT_EQ(text, R"({"message_type":"request","protocol_version":"1.0.0","lineage_id":"default","committed_head":4,)"
                  R"("evaluator_digest":"sha256:ev","prompt_bundle_digest":null,"package_digest":"sha256:pk",)"
                  R"("access_token":"tok123","request":{"kind":"fact_plane","from_head":1,"to_head":3}})");
  EXPECT_EQ(decode_request(text), envelope);

  auto command = InspectionRequestEnvelope::for_descriptor(d, rq::Command{shell_command::Verify{}});
  EXPECT_EQ(decode_request(*encode_request(command)), command);
}

struct RequestCase {
  std::string_view text;
  bool decodes;
};

const RequestCase kRequestCases[] = {
    {R"({"message_type":"request","protocol_version":"1.0.0","lineage_id":"l","committed_head":0,"evaluator_digest":"e","request":{"kind":"status","x":1}})",
     true},
    {R"({"message_type":"request","protocol_version":"1.0.0","lineage_id":"l","committed_head":0,"evaluator_digest":"e","prompt_bundle_digest":null,"package_digest":null,"request":{"kind":"attempt_reports"}})",
     true},
    {R"({"message_type":"request","protocol_version":"1.0.0","lineage_id":"l","evaluator_digest":"e","request":{"kind":"status"}})",
     false},
    {R"({"message_type":"request","protocol_version":"1.0.0","lineage_id":"l","committed_head":0,"evaluator_digest":"e"})",
     false},
    {R"({"message_type":"request","protocol_version":"1.0.0","lineage_id":"l","committed_head":0,"evaluator_digest":"e","request":{"kind":"fact_plane","from_head":0}})",
     false},
    {R"({"message_type":"request","protocol_version":"1.0.0","lineage_id":"l","committed_head":0,"evaluator_digest":"e","request":{"kind":"intent_plane","from_head":0,"to_head":-1}})",
     false},
    {R"({"message_type":"request","protocol_version":"1.0.0","lineage_id":"l","committed_head":0,"evaluator_digest":"e","request":{"kind":"intent_plane","from_head":0,"to_head":1.5}})",
     false},
    {R"({"message_type":"request","protocol_version":"1.0.0","lineage_id":"l","committed_head":0,"evaluator_digest":"e","request":{"kind":"command"}})",
     false},
    {R"({"message_type":"request","protocol_version":"1.0.0","lineage_id":"l","committed_head":0,"evaluator_digest":"e","request":{"kind":"status"}} x)",
     false},
};

TEST(InspectionWire, RequestDecoding) {
  for (const auto& c : kRequestCases) EXPECT_EQ(decode_request(c.text).has_value(), c.decodes) << c.text;
  EXPECT_TRUE(message(decode_request("{").error()).starts_with("failed to decode inspection request: "));
}

TEST(InspectionWire, AnswersAreRedactedKeySortedAndReadBack) {
  auto policy = redaction::RedactionPolicy::from_secret_values({"hunter2"});
  CommandResponse response = respond(true, "Forked lineage with hunter2");
  response.lineage_fork = LineageForkSummary{"default", "f", 4};
  const std::string text = *encode_answer(wire_response(context(), rs::Command{response}), policy);
  EXPECT_TRUE(text.starts_with(
      R"({"committed_head":4,"evaluator_digest":"sha256:ev","lineage_id":"default","message_type":"response","package_digest":"sha256:pk","prompt_bundle_digest":null,"protocol_version":"1.0.0","response":{"kind":"command","response":{)"))
      << text;
  response.message = "Forked lineage with [redacted]";
  EXPECT_EQ(decode_answer(text), InspectionResponse(rs::Command{response}));

  const std::string error = *encode_answer(wire_response(context(), rs::Error{"bad Bearer abc"}), policy);
  EXPECT_EQ(
      error,
      R"({"committed_head":4,"error":{"code":"remote_error","message":"bad Bearer [redacted]"},"evaluator_digest":"sha256:ev","lineage_id":"default","message_type":"error","package_digest":"sha256:pk","prompt_bundle_digest":null,"protocol_version":"1.0.0"})");
  EXPECT_EQ(decode_answer(error), InspectionResponse(rs::Error{"bad Bearer [redacted]"}));

  const std::string busy = *encode_answer(
      inspection_error_envelope(context(), "inspection_backpressure", std::string(kBackpressureMessage)), policy);
  EXPECT_EQ(decode_answer(busy), InspectionResponse(rs::Error{"inspection server worker pool is full"}));
}

TEST(InspectionWire, AnswerDecodingFailures) {
  const std::string head = R"("committed_head":4,"evaluator_digest":"e","lineage_id":"l","protocol_version":"1.0.0",)";
  EXPECT_EQ(message(decode_answer("{" + head +
                                  R"("message_type":"error","response":{"kind":"attempt_reports","reports":[]}})")
                        .error()),
            "unexpected inspection envelope type: expected response, got error");
  EXPECT_EQ(message(decode_answer("{" + head + R"("message_type":"response","response":{"kind":"nope"}})").error()),
            "failed to decode inspection response: data matches neither the response nor the error envelope");
  EXPECT_TRUE(message(decode_answer("not json").error()).starts_with("failed to decode inspection response: "));
  auto reports = decode_answer(
      "{" + head + R"("message_type":"response","response":{"kind":"attempt_reports","reports":[{"a":1}]}})");
  ASSERT_TRUE(reports.has_value());
  EXPECT_EQ(std::get<rs::AttemptReports>(*reports).reports.size(), 1u);
}

}  // namespace
}  // namespace tesmar::shell::inspection
