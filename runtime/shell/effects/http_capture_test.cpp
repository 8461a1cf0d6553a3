#include "shell/effects/http_capture.hpp"

#include <gtest/gtest.h>

namespace tesmar::shell::effects {
namespace {

HttpCaptureEnvelope sample() {
  HttpCaptureEnvelope e;
  e.captured_at = "2026-01-02T03:04:05.678Z";
  e.request = {"web", "GET", "https://api.example.com/v1", {}, std::nullopt};
  e.response = {200, {{"content-type", "application/json"}}, std::string("{\"ok\":true}")};
  return e;
}

HttpEgressAudit audit() {
  HttpEgressAudit a;
  a.scheme = "https";
  a.host = "api.example.com";
  a.port = 443;
  a.allowed_by = "allowed_hosts";
  a.resolved_ips = {"93.184.216.34"};
  a.tls_policy = "https_only";
  return a;
}

TEST(HttpCapture, WritesKeysInDeclaredOrderAndLeavesOutAbsentOnes) {
  auto e = sample();
  EXPECT_EQ(e.to_json(), R"({"captured_at":"2026-01-02T03:04:05.678Z","request":{"client_ref":"web","method":"GET",)"
                         R"("url":"https://api.example.com/v1"},"response":{"status":200,"headers":{"content-type":)"
                         R"("application/json"},"body":"{\"ok\":true}"}})");
  e.request.headers = {{"x-b", "2"}, {"accept", "1"}};
  e.request.body = "hi";
  e.egress = audit();
  e.egress->credential_ref = "tokens/api";
  EXPECT_EQ(e.to_json(),
            R"({"captured_at":"2026-01-02T03:04:05.678Z","request":{"client_ref":"web","method":"GET",)"
            R"("url":"https://api.example.com/v1","headers":{"accept":"1","x-b":"2"},"body":"hi"},)"
            R"("response":{"status":200,"headers":{"content-type":"application/json"},"body":"{\"ok\":true}"},)"
            R"("egress":{"scheme":"https","host":"api.example.com","port":443,"allowed_by":"allowed_hosts",)"
            R"("resolved_ips":["93.184.216.34"],"private_network_allowed":false,"credential_ref":"tokens/api",)"
            R"("tls_policy":"https_only","redirect_policy":"deny","proxy_policy":"direct"}})");
  auto back = HttpCaptureEnvelope::from_json(e.to_json());
  ASSERT_TRUE(back) << core::json::message(back.error());
  EXPECT_EQ(*back, e);
}

TEST(HttpCapture, ReadsDefaultsAndRefusesMissingKeys) {
  auto read = HttpCaptureEnvelope::from_json(
      R"({"captured_at":"t","request":{"client_ref":"web","method":"GET","url":"u","extra":1},)"
      R"("response":{"status":204},"egress":{"scheme":"https","host":"h","port":443,"allowed_by":"base_url",)"
      R"("private_network_allowed":true,"tls_policy":"allow_http","redirect_policy":"deny","proxy_policy":"direct"}})");
  ASSERT_TRUE(read) << core::json::message(read.error());
  EXPECT_TRUE(read->request.headers.empty());
  EXPECT_TRUE(read->response.headers.empty());
  EXPECT_EQ(read->response.body, std::nullopt);
  ASSERT_TRUE(read->egress);
  EXPECT_TRUE(read->egress->resolved_ips.empty());
  EXPECT_EQ(read->egress->credential_ref, std::nullopt);

  struct Bad {
    std::string_view json;
    std::string_view want;
  };
  constexpr Bad kBad[] = {
      {R"({"captured_at":"t","request":{"client_ref":"web","method":"GET"},"response":{"status":200}})",
       "missing field `url`"},
      {R"({"captured_at":"t","request":{"client_ref":"web","method":"GET","url":"u"},"response":{}})",
       "missing field `status`"},
      {R"({"request":{"client_ref":"web","method":"GET","url":"u"},"response":{"status":200}})",
       "missing field `captured_at`"},
      {R"({"captured_at":"t","captured_at":"t"})", "duplicate field `captured_at`"},
  };
  for (const auto& b : kBad) {
    auto got = HttpCaptureEnvelope::from_json(b.json);
    ASSERT_FALSE(got) << b.json;
    EXPECT_NE(core::json::message(got.error()).find(b.want), std::string::npos)
        << b.json << ": " << core::json::message(got.error());
  }
  EXPECT_FALSE(HttpCaptureEnvelope::from_json(
      R"({"captured_at":"t","request":{"client_ref":"web","method":"GET","url":"u"},"response":{"status":65536}})"));
}

TEST(HttpCapture, ValidateReportsTheFirstFailingField) {
  struct Case {
    std::string captured_at, client_ref, method, url;
    std::uint16_t status;
    std::string want;  // empty: valid
  };
  const Case cases[] = {
      {"t", "web", "GET", "u", 200, ""},
      {"t", "web", "GET", "u", 100, ""},
      {"t", "web", "GET", "u", 599, ""},
      {"t", "web", "GET", "u", 99, "response.status '99' must be between 100 and 599"},
      {"t", "web", "GET", "u", 600, "response.status '600' must be between 100 and 599"},
      {"   ", " ", "", "", 0, "captured_at must not be blank"},
      {"t", "\t", "GET", "u", 200, "request.client_ref must not be blank"},
      {"t", "web", "\u00a0", "u", 200, "request.method must not be blank"},
      {"t", "web", "GET", "", 200, "request.url must not be blank"},
  };
  for (const auto& c : cases) {
    HttpCaptureEnvelope e;
    e.captured_at = c.captured_at;
    e.request = {c.client_ref, c.method, c.url, {}, std::nullopt};
    e.response.status = c.status;
    auto got = e.validate();
    if (c.want.empty()) {
      EXPECT_TRUE(got) << c.status;
    } else {
      ASSERT_FALSE(got) << c.want;
      EXPECT_EQ(got.error().message, c.want);
    }
  }
}

TEST(HttpCapture, BecomesReceiptAndObservation) {
  auto receipt = sample().into_receipt();
  ASSERT_TRUE(receipt) << receipt.error().message;
  auto back = HttpCaptureEnvelope::from_json_value(receipt->to_json_value());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, sample());

  auto obs = sample().into_observation("sha256:abc");
  ASSERT_TRUE(obs) << obs.error().message;
  EXPECT_EQ(obs->kind, "effect.result");
  EXPECT_EQ(obs->payload, sample().to_json());
  EXPECT_EQ(obs->payload.find("egress"), std::string::npos);
  EXPECT_EQ(obs->ref, "effect.result:sha256:abc");
  EXPECT_EQ(obs->observed_at, "2026-01-02T03:04:05.678Z");
  EXPECT_EQ(obs->source, "capability:http.fetch");
}

}  // namespace
}  // namespace tesmar::shell::effects
