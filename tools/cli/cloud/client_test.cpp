#include "cli/cloud/client.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "cli/cloud/testing/environment.hpp"
#include "cli/cloud/testing/stand_in.hpp"
#include "core/json/reader.hpp"

namespace tesmar::cli::app::cloud {
namespace {

namespace json = core::json;
using testing::HostedStandIn;
using testing::Plane;
using testing::ScopedEnvironment;
using testing::StandInAnswer;

std::string error_text(const std::expected<json::Value, AppCommandError>& r) {
  return r ? std::string("(no error)") : message(r.error());
}

struct ClientFixture : ::testing::Test {
  HostedStandIn stand_in;
  ScopedEnvironment env;
  ClientFixture() { env.set("TESMAR_CLOUD_HTTP_TIMEOUT_MS", "1500"); }
  std::string url(std::string_view path) const { return stand_in.management_url() + std::string(path); }
};

TEST_F(ClientFixture, SendsCompactSortedBodyWithBearerAndJsonHeaders) {
  stand_in.script(Plane::Management, "POST", "/x", {StandInAnswer::json(201, R"({"ok":true})")});
  json::Value body(json::Object{{"b", json::Value(1)}, {"a", json::Value("x y")}});
  auto answer = http_json_request("POST", url("/x"), body, std::string("bearer-1"), {201}, "live management");
  ASSERT_TRUE(answer) << error_text(answer);
  const auto sent = stand_in.requests(Plane::Management, "POST", "/x");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"a":"x y","b":1})");
  EXPECT_EQ(sent[0].authorization(), "Bearer bearer-1");
  EXPECT_EQ(sent[0].headers.at("accept"), "application/json");
  EXPECT_EQ(sent[0].headers.at("content-type"), "application/json");
}

TEST_F(ClientFixture, AnswersBecomeTheirErrorTexts) {
  const std::string html(1000, 'h');
  struct Case {
    StandInAnswer answer;
    std::string want;
  };
  const Case cases[] = {
      {StandInAnswer::json(404, R"({"error":"not found"})"), "L returned HTTP 404: not found"},
      {StandInAnswer::json(500, html), "L returned HTTP 500: " + html.substr(0, 240)},
      {StandInAnswer::redirect("https://elsewhere.example/"), "L returned HTTP 302; expected one of [200, 202]"},
      {StandInAnswer::json(201, "{}"), "L returned HTTP 201; expected one of [200, 202]"},
      {StandInAnswer::malformed(), "failed to decode L response: "},
  };
  for (const auto& c : cases) {
    stand_in.script(Plane::Management, "GET", "/case", {c.answer});
    auto answer = http_json_request("GET", url("/case"), std::nullopt, std::nullopt, {200, 202}, "L");
    EXPECT_TRUE(error_text(answer).starts_with("cloud command failed: " + c.want)) << error_text(answer);
  }
  stand_in.script(Plane::Management, "GET", "/case", {StandInAnswer::empty(204)});
  EXPECT_EQ(http_json_request("GET", url("/case"), std::nullopt, std::nullopt, {204}, "L").value(), json::Value());
}

TEST_F(ClientFixture, RedirectIsNeverFollowed) {
  stand_in.script(Plane::Management, "GET", "/moved", {StandInAnswer::redirect(stand_in.management_url() + "/there")});
  stand_in.script(Plane::Management, "GET", "/there", {StandInAnswer::json(200, "{}")});
  EXPECT_FALSE(http_json_request("GET", url("/moved"), std::nullopt, std::string("b"), {200}, "L"));
  EXPECT_TRUE(stand_in.requests(Plane::Management, "GET", "/there").empty());
}

TEST_F(ClientFixture, HangingAnswerFailsWithinTheTimeOut) {
  env.set("TESMAR_CLOUD_HTTP_TIMEOUT_MS", "300");
  stand_in.script(Plane::Management, "GET", "/slow", {StandInAnswer::hanging(std::chrono::seconds(10))});
  const auto start = std::chrono::steady_clock::now();
  auto answer = http_json_request("GET", url("/slow"), std::nullopt, std::nullopt, {200}, "L");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_TRUE(error_text(answer).starts_with("cloud command failed: L failed: ")) << error_text(answer);
}

TEST_F(ClientFixture, ErrorBodiesNeverQuoteTheBearer) {
  stand_in.script(
      Plane::Management, "GET", "/echo",
      {StandInAnswer::json(401, R"j({"error":"bad token top-secret-bearer (Bearer top-secret-bearer)"})j")});
  auto answer = http_json_request("GET", url("/echo"), std::nullopt, std::string("top-secret-bearer"), {200}, "L");
  EXPECT_EQ(error_text(answer), "cloud command failed: L returned HTTP 401: bad token [redacted] (Bearer [redacted])");
  stand_in.script(Plane::Management, "POST", "/echo", {StandInAnswer::json(500, "Bearer abc.def.ghi went wrong")});
  auto post = live_json_post(url("/echo"), json::Value(json::Object{}), {200}, "P");
  EXPECT_EQ(error_text(post), "cloud command failed: P returned HTTP 500: Bearer [redacted] went wrong");
}

TEST_F(ClientFixture, LiveJsonPostGathersTheErrorParts) {
  stand_in.script(Plane::Management, "POST", "/p",
                  {StandInAnswer::json(401, R"({"error":{"code":"session_expired","message":"Sign in again"},)"
                                            R"("request_id":"r-1","message":" Sign in again "})")});
  EXPECT_EQ(error_text(live_json_post(url("/p"), json::Value(json::Object{}), {200}, "P")),
            "cloud command failed: P returned HTTP 401: session_expired: Sign in again: r-1");
  stand_in.script(Plane::Management, "POST", "/p", {StandInAnswer::empty(204)});
  EXPECT_TRUE(error_text(live_json_post(url("/p"), json::Value(json::Object{}), {200, 204}, "P"))
                  .starts_with("cloud command failed: failed to decode P response: "));
  stand_in.script(Plane::Management, "POST", "/p", {StandInAnswer::json(202, "{}")});
  EXPECT_EQ(error_text(live_json_post(url("/p"), json::Value(json::Object{}), {200}, "P")),
            "cloud command failed: P returned HTTP 202");
}

TEST(CloudUrls, PlainHttpOnlyToLoopbackHosts) {
  for (std::string_view url : {"http://example.com/api", "http://10.0.0.1:80/", "http://127.0.0.1.evil.example/",
                               "http://localhost.example/"}) {
    auto answer = cloud_http_exchange(CloudHttpRequest{"GET", std::string(url), {}, {}, {}});
    ASSERT_FALSE(answer) << url;
    EXPECT_TRUE(answer.error().starts_with("refusing plain http:// to ")) << answer.error();
  }
  EXPECT_FALSE(is_live_session("HTTPS://m.example"));
  EXPECT_FALSE(is_live_session("local://tesmar-management"));
  EXPECT_TRUE(cloud_management_plane_available("local://tesmar-management"));
}

TEST(CloudUrls, IdsArePercentEncoded) {
  EXPECT_EQ(percent_encode("org 1/\xC3\xA4"), "org%201%2F%C3%A4");
  EXPECT_EQ(percent_encode("a-b.c_d~e"), "a-b.c_d~e");
  EXPECT_EQ(runtime_endpoint_for("https://cell.example//", CloudSelection{"p", "my app/..", "prod?x"}),
            "https://cell.example/v0/apps/my%20app%2F../envs/prod%3Fx");
}

TEST(CloudRandom, Base64UrlIs43CharactersWithoutPadding) {
  auto a = random_base64url();
  auto b = random_base64url();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 43u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->find_first_of("+/="), std::string::npos);
}

TEST(CloudJson, RequiredStringAndScope) {
  const json::Value v(json::Object{{"n", json::Value(1)}, {"s", json::Value("")}});
  EXPECT_EQ(json_required_string(v, "s").value(), "");
  EXPECT_EQ(message(json_required_string(v, "n").error()), "cloud command failed: live login response omitted n");
  CloudSession s;
  EXPECT_EQ(message(selected_scope(s).error()),
            "cloud command failed: run `tesmar cloud select --project <id> --environment <id>` before deploy");
  EXPECT_EQ(json::write_compact(parse_payload_json(std::nullopt).value()), R"({"source":"tesmar-cli"})");
}

}  // namespace
}  // namespace tesmar::cli::app::cloud
