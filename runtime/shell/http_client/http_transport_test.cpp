#include "shell/http_client/http_transport.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "shell/http_client/testing/fake_endpoint_process.hpp"

namespace tesmar::shell::http_client {
namespace {

using testing::FakeEndpointProcess;
using namespace std::chrono_literals;

const char* kScript = R"({"routes": [
  {"path": "/ok", "responses": [{"status": 200, "headers": {"content-type": "text/plain", "x-twice": "a"}, "body": "hello"}]},
  {"path": "/fail", "responses": [{"status": 500, "body": "broken"}]},
  {"path": "/slow", "responses": [{"status": 200, "delay_ms": 3000, "body": "late"}]},
  {"path": "/endless", "responses": [{"status": 200, "stream": {"chunk": "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "interval_ms": 1}}]},
  {"path": "/trickle", "responses": [{"status": 200, "stream": {"chunk": "x", "interval_ms": 200}}]},
  {"path": "/big", "responses": [{"status": 200, "body": "0123456789012345678901234567890123456789"}]},
  {"path": "/hangup", "responses": [{"close": "before_response"}]},
  {"path": "/cut", "responses": [{"status": 200, "close": "mid_body", "body": "0123456789012345678901234567890123456789"}]},
  {"path": "/same", "responses": [{"status": 302, "headers": {"location": "/ok"}}]},
  {"path": "/loop", "responses": [{"status": 302, "headers": {"location": "/loop"}}]},
  {"path": "/see-other", "responses": [{"status": 303, "headers": {"location": "/ok"}}]}
]})";

HttpTransportRequest get(const FakeEndpointProcess& fake, const std::string& path) {
  HttpTransportRequest r;
  r.method = "GET";
  r.url = fake.url(path);
  return r;
}

std::string header(const core::json::Value& logged, std::string_view name) {
  const auto* h = logged.find("headers")->find(name);
  return h == nullptr ? std::string("<absent>") : h->as_string();
}

class HttpTransport : public ::testing::Test {
 protected:
  FakeEndpointProcess fake{kScript};
};

TEST_F(HttpTransport, ExchangesARequestAndKeepsTheWholeResponse) {
  HttpTransportRequest r = get(fake, "/ok?x=1");
  r.method = "POST";
  r.headers = {{"content-type", "application/json"}, {"x-trace", "t1"}};
  r.body = R"({"a":1})";
  auto response = send_http_request(r, {});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "hello");
  EXPECT_EQ(response->url, fake.url("/ok?x=1"));
  bool saw_type = false;
  for (const auto& [n, v] : response->headers) saw_type = saw_type || (n == "content-type" && v == "text/plain");
  EXPECT_TRUE(saw_type);

  const auto logged = fake.requests();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].find("method")->as_string(), "POST");
  EXPECT_EQ(logged[0].find("target")->as_string(), "/ok?x=1");
  EXPECT_EQ(logged[0].find("body")->as_string(), R"({"a":1})");
  EXPECT_EQ(header(logged[0], "x-trace"), "t1");
  EXPECT_EQ(header(logged[0], "content-length"), "7");
  EXPECT_EQ(header(logged[0], "accept"), "<absent>");
  EXPECT_EQ(header(logged[0], "expect"), "<absent>");
}

TEST_F(HttpTransport, ErrorStatusesAndUnfollowedRedirectsAreResponses) {
  auto failed = send_http_request(get(fake, "/fail"), {});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(failed->body, "broken");
  auto moved = send_http_request(get(fake, "/same"), {});
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(fake.requests().size(), 2u);
}

TEST_F(HttpTransport, TimeOutsAreTransientAndOversizedBodiesPermanent) {
  HttpTransportSettings quick;
  quick.total_timeout = 400ms;
  struct Case {
    std::string path;
    HttpTransportSettings settings;
    bool permanent;
    std::string message_start;
  };
  HttpTransportSettings small = quick;
  small.total_timeout = 5000ms;
  small.max_response_body_bytes = 16;
  const Case cases[] = {
      {"/slow", quick, false, "http transport failed: "},
      {"/trickle", quick, false, "http transport failed: "},
      {"/endless", small, true, "http response body exceeds the limit of 16 bytes"},
      {"/big", small, true, "http response body exceeds the limit of 16 bytes"},
      {"/hangup", small, false, "http transport failed: "},
      {"/cut", small, true, "http response body exceeds"},  // the declared length is over the cap
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    auto r = send_http_request(get(fake, c.path), c.settings);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().permanent, c.permanent) << c.path << ": " << r.error().message;
    EXPECT_TRUE(r.error().message.starts_with(c.message_start)) << c.path << ": " << r.error().message;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << c.path;
  }
}

TEST_F(HttpTransport, AConnectionClosedInTheBodyIsAPermanentReadFailure) {
  auto r = send_http_request(get(fake, "/cut"), {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().permanent);
  EXPECT_TRUE(r.error().message.starts_with("failed to read http response body: ")) << r.error().message;
}

TEST_F(HttpTransport, RequestsThatCouldSplitARequestAreRefusedBeforeSending) {
  struct Case {
    std::string method;
    HttpHeaderMap headers;
    std::string url_suffix;
    std::string why;
  };
  const Case cases[] = {
      {"GET", {{"x-a", "one\r\nx-injected: two"}}, "/ok", "header 'x-a' holds a line break or a NUL character"},
      {"GET", {{"x-a", std::string("nul\0byte", 8)}}, "/ok", "header 'x-a' holds a line break or a NUL character"},
      {"GET", {{"x a", "v"}}, "/ok", "header name 'x a' is not an HTTP token"},
      {"GET", {{"x-a:b", "v"}}, "/ok", "header name 'x-a:b' is not an HTTP token"},
      {"GET /admin HTTP/1.1\r\nx:", {}, "/ok", "method 'GET /admin HTTP/1.1\r\nx:' is not an HTTP token"},
      {"", {}, "/ok", "method '' is not an HTTP token"},
      {"GET", {}, "/ok\r\nx: y", "the URL holds a space or a control character"},
  };
  for (const auto& c : cases) {
    HttpTransportRequest r = get(fake, c.url_suffix);
    r.method = c.method;
    r.headers = c.headers;
    auto sent = send_http_request(r, {});
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().permanent);
    EXPECT_EQ(sent.error().message, "http request refused: " + c.why);
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(HttpTransport, RedirectsAreFollowedOnlyWhenAskedAndWithinTheLimit) {
  HttpTransportSettings follow;
  follow.max_redirects = 5;
  HttpTransportRequest r = get(fake, "/same");
  r.headers = {{"authorization", "Bearer s3cret"}};
  auto same = send_http_request(r, follow);
  ASSERT_TRUE(same) << same.error().message;
  EXPECT_EQ(same->status, 200);
  EXPECT_EQ(same->url, fake.url("/ok"));
  auto logged = fake.requests();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(header(logged[1], "authorization"), "Bearer s3cret");  // same origin keeps it

  auto looping = send_http_request(get(fake, "/loop"), follow);
  ASSERT_FALSE(looping);
  EXPECT_EQ(looping.error().message, "too many redirects (limit 5)");

  HttpTransportRequest post = get(fake, "/see-other");
  post.method = "POST";
  post.body = "payload";
  post.headers = {{"content-type", "text/plain"}};
  ASSERT_TRUE(send_http_request(post, follow));
  logged = fake.requests();
  EXPECT_EQ(logged.back().find("method")->as_string(), "GET");
  EXPECT_EQ(logged.back().find("body")->as_string(), "");
  EXPECT_EQ(header(logged.back(), "content-type"), "<absent>");
}

TEST_F(HttpTransport, CredentialHeadersNeverFollowARedirectToAnotherOrigin) {
  FakeEndpointProcess other(kScript);
  FakeEndpointProcess origin(
      R"({"routes": [{"path": "/away", "responses": [{"status": 307, "headers": {"location": ")" + other.url("/ok") +
      R"("}}]}]})");
  HttpTransportSettings follow;
  follow.max_redirects = 5;
  HttpTransportRequest r = get(origin, "/away");
  r.headers = {{"authorization", "Bearer s3cret"}, {"x-api-key", "k3y"}, {"x-trace", "t"}};
  auto sent = send_http_request(r, follow);
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_EQ(sent->status, 200);
  ASSERT_EQ(origin.requests().size(), 1u);
  EXPECT_EQ(header(origin.requests()[0], "authorization"), "Bearer s3cret");
  const auto there = other.requests();
  ASSERT_EQ(there.size(), 1u);
  EXPECT_EQ(header(there[0], "authorization"), "<absent>");
  EXPECT_EQ(header(there[0], "x-api-key"), "<absent>");
  EXPECT_EQ(header(there[0], "x-trace"), "t");
}

TEST_F(HttpTransport, PinnedHostsConnectOnlyToTheVettedAddresses) {
  HttpTransportSettings pinned;
  pinned.pin = HttpAddressPin{"api.fake.test", fake.port(), {"127.0.0.1"}};
  HttpTransportRequest r;
  r.method = "GET";
  r.url = "http://api.fake.test:" + std::to_string(fake.port()) + "/ok";
  auto sent = send_http_request(r, pinned);  // no resolver knows the name: the pin answers
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_EQ(sent->body, "hello");

  r.url = "http://other.fake.test:" + std::to_string(fake.port()) + "/ok";
  auto refused = send_http_request(r, pinned);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().permanent);
  EXPECT_EQ(refused.error().message, "blocked resolver request for other.fake.test:" + std::to_string(fake.port()) +
                                         "; pinned to api.fake.test:" + std::to_string(fake.port()));

  // A literal host outside the pinned addresses never gets a socket.
  pinned.pin = HttpAddressPin{"127.0.0.1", fake.port(), {"127.0.0.2"}};
  auto elsewhere = send_http_request(get(fake, "/ok"), pinned);
  ASSERT_FALSE(elsewhere);
  EXPECT_TRUE(elsewhere.error().permanent);
  EXPECT_NE(elsewhere.error().message.find("connection to 127.0.0.1 refused"), std::string::npos)
      << elsewhere.error().message;
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(HttpTransport, TheAddressGuardVetsEverySocket) {
  HttpTransportSettings guarded;
  guarded.address_guard = [](std::string_view address) -> std::expected<void, std::string> {
    if (address == "127.0.0.1") return std::unexpected(std::string("loopback is not allowed"));
    return {};
  };
  auto r = send_http_request(get(fake, "/ok"), guarded);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().permanent);
  EXPECT_EQ(r.error().message, "http transport failed: connection to 127.0.0.1 refused: loopback is not allowed");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(HttpTransport, ProxySettingsOfTheEnvironmentAreIgnored) {
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  ::setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
  auto r = send_http_request(get(fake, "/ok"), {});
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("ALL_PROXY");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "hello");
}

TEST(HttpTransportResolution, AnUnresolvableHostIsATransientFailure) {
  HttpTransportSettings quick;
  quick.total_timeout = 5000ms;
  HttpTransportRequest r;
  r.method = "GET";
  r.url = "http://no-such-host.invalid/";
  auto sent = send_http_request(r, quick);
  ASSERT_FALSE(sent);
  EXPECT_FALSE(sent.error().permanent) << sent.error().message;
  EXPECT_TRUE(sent.error().message.starts_with("http transport failed: ")) << sent.error().message;
}

TEST(HttpTransportSettingsTest, EnvironmentOverridesThePositiveValuesItHolds) {
  ::setenv("TESMAR_HTTP_TIMEOUT_MS", "2500", 1);
  ::setenv("TESMAR_HTTP_MAX_RESPONSE_BYTES", "abc", 1);
  const auto s = settings_from_environment();
  ::unsetenv("TESMAR_HTTP_TIMEOUT_MS");
  ::unsetenv("TESMAR_HTTP_MAX_RESPONSE_BYTES");
  EXPECT_EQ(s.total_timeout, 2500ms);
  EXPECT_EQ(s.max_response_body_bytes, kDefaultMaxResponseBodyBytes);
  EXPECT_EQ(s.connect_timeout, kDefaultConnectTimeout);
}

}  // namespace
}  // namespace tesmar::shell::http_client
