#include "shell/effects/http_request.hpp"

#include <gtest/gtest.h>

namespace tesmar::shell::effects {
namespace {

using capabilities::ResolvedIntentCapabilityBinding;
using manifest::TesmarHttpResourceConfig;

ResolvedIntentCapabilityBinding bound(std::optional<std::string> resource = "api") {
  ResolvedIntentCapabilityBinding b;
  b.resource = std::move(resource);
  return b;
}

HttpResources resources() {
  TesmarHttpResourceConfig api;
  api.base_url = "https://api.example.com/v1/";
  TesmarHttpResourceConfig open;
  open.allowed_hosts = {"example.com"};
  return {{"api", api}, {"open", open}};
}

CanonicalValue value(std::string_view json) {
  auto v = CanonicalValue::from_json(json);
  EXPECT_TRUE(v) << json;
  return v ? *v : CanonicalValue();
}

std::expected<PreparedHttpRequest, EffectDriverError> prepare(std::string_view json, std::string resource = "api") {
  return PreparedHttpRequest::from_request_value(bound(resource), resources(), value(json));
}

struct Ok {
  std::string_view json;
  std::string_view url;
  std::string_view headers;  // the normalised header map as JSON
  std::optional<std::string_view> body;
};
const Ok kPrepared[] = {
    {R"({"method":" get ","path":"/items"})", "https://api.example.com/v1/items", "{}", std::nullopt},
    {R"({"method":"GET","path":"///a/b//"})", "https://api.example.com/v1/a/b//", "{}", std::nullopt},
    {R"({"method":"GET","path":"/"})", "https://api.example.com/v1/", "{}", std::nullopt},
    {R"({"method":"GET","url":"https://api.example.com/v1"})", "https://api.example.com/v1", "{}", std::nullopt},
    {R"({"method":"GET","url":"https://api.example.com/v1?x=1"})", "https://api.example.com/v1?x=1", "{}",
     std::nullopt},
    {R"({"method":"POST","path":"x","body":{"a":1}})", "https://api.example.com/v1/x",
     R"({"content-type":"application/json"})", R"({"a":1})"},
    {R"({"method":"POST","path":"x","body":{"a":1},"headers":{"Content-Type":"text/plain"}})",
     "https://api.example.com/v1/x", R"({"content-type":"text/plain"})", R"({"a":1})"},
    {R"({"method":"POST","path":"x","body":"raw"})", "https://api.example.com/v1/x", "{}", "raw"},
    {R"({"method":"POST","path":"x","body":null})", "https://api.example.com/v1/x",
     R"({"content-type":"application/json"})", "null"},
    {R"({"method":"POST","path":"x","idempotency_key":" k1 ","headers":{"Idempotency-KEY":"k1"}})",
     "https://api.example.com/v1/x", R"({"idempotency-key":"k1"})", std::nullopt},
};

TEST(HttpRequest, PreparesAndReadsBackTheSameRequest) {
  for (const auto& c : kPrepared) {
    auto got = prepare(c.json);
    ASSERT_TRUE(got) << c.json << ": " << got.error().message;
    EXPECT_EQ(got->client_ref, "api");
    EXPECT_EQ(got->url, c.url) << c.json;
    CanonicalValue::Object headers;
    for (const auto& [k, v] : got->headers) headers.emplace(k, CanonicalValue(v));
    EXPECT_EQ(CanonicalValue(headers).to_json(), c.headers) << c.json;
    EXPECT_EQ(got->body, c.body ? std::optional<std::string>(*c.body) : std::nullopt) << c.json;
    auto again = PreparedHttpRequest::from_request_value(bound(), resources(), got->normalized_request);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(*again, *got) << c.json;
  }
  auto lower = prepare(R"({"method":" get ","path":"/items"})");
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->method, "GET");
  EXPECT_EQ(lower->normalized_request.to_json(), R"({"method":"GET","path":"/items"})");
}

struct Bad {
  std::string_view json;
  std::string_view resource;
  std::string_view want;
};
constexpr Bad kRefused[] = {
    {R"([1])", "api", "http.fetch request payload must be an object"},
    {R"({"path":"x"})", "api", "intent.value.method must be present"},
    {R"({"method":null,"path":"x"})", "api", "intent.value.method must be a string"},
    {R"({"method":"  ","path":"x"})", "api", "intent.value.method must not be blank"},
    {R"({"method":"GET"})", "api", "intent.value must set either 'path' or 'url'"},
    {R"({"method":"GET","path":"x","url":"https://api.example.com/v1"})", "api",
     "intent.value must not set both 'path' and 'url'"},
    {R"({"method":"GET","path":"x"})", "open", "intent.value.path requires resources.http.open.base_url"},
    {R"({"method":"GET","url":"HTTPS://api.example.com/v1"})", "api",
     "intent.value.url must start with http:// or https://"},
    {R"({"method":"GET","url":"https://api.example.com/v10"})", "api",
     "intent.value.url 'https://api.example.com/v10' must stay within resources.http.api.base_url "
     "'https://api.example.com/v1/'"},
    {R"({"method":"GET","path":"x","headers":[]})", "api",
     "intent.value.headers must be an object of string header values"},
    {R"({"method":"GET","path":"x","headers":{"Accept":"a","accept ":"b"}})", "api",
     "intent.value.headers.accept  duplicates the normalized header 'accept'"},
    {R"({"method":"GET","path":"x","headers":{" ":"a"}})", "api", "intent.value.headers.  must not be blank"},
    {R"({"method":"GET","path":"x","headers":{"a":1}})", "api", "intent.value.headers.a must be a string"},
    {R"({"method":"GET","path":"x","headers":{"a":" "}})", "api", "intent.value.headers.a must not be blank"},
    {R"({"method":"GET","path":"x","idempotency_key":"a","headers":{"idempotency-key":"b"}})", "api",
     "intent.value.idempotency_key must match headers.idempotency-key when both are present"},
    {R"({"method":"GET","path":"x"})", "missing", "resources.http.missing must be configured for http.fetch"},
    {R"({"method":"GET","path":"x"})", " ", "binding.resource must not be blank"},
};

TEST(HttpRequest, RefusesWithExactTexts) {
  for (const auto& c : kRefused) {
    auto got = prepare(c.json, std::string(c.resource));
    ASSERT_FALSE(got) << c.json;
    EXPECT_EQ(got.error().message, c.want) << c.json;
  }
  auto unbound = PreparedHttpRequest::from_request_value(bound(std::nullopt), resources(), value("{}"));
  ASSERT_FALSE(unbound);
  EXPECT_EQ(unbound.error().message, "http.fetch requires a bound http client resource");
}

TEST(HttpRequest, LiveRequestCarriesTheBearerCredential) {
  TesmarHttpResourceConfig r;
  r.base_url = "https://api.example.com";
  r.credential_ref = " token ";
  const redaction::ResolvedCredentials creds({{"token", "s3cret"}}, {});
  auto prepared = prepare(R"({"method":"GET","path":"x","headers":{"Authorization":"Basic abc"}})");
  ASSERT_TRUE(prepared);
  auto live = std::move(*prepared).into_live_request(r, creds);
  ASSERT_TRUE(live) << live.error().message;
  EXPECT_EQ(live->headers.at("authorization"), "Bearer s3cret");
  EXPECT_EQ(live->client_ref, "api");

  auto missing = prepare(R"({"method":"GET","path":"x"})");
  ASSERT_TRUE(missing);
  auto refused = std::move(*missing).into_live_request(r, redaction::ResolvedCredentials());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "resources.http.api.credential_ref 'token' could not be resolved");
}

}  // namespace
}  // namespace tesmar::shell::effects
