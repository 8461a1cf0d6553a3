// The server core over real sockets: start and its refusals, the launch receipt, exact framing,
// the access checks, routing, and the bounds that hold before a request is authenticated.
#include <gtest/gtest.h>

#include <thread>

#include "cli/serve/serve_test_support.hpp"

namespace tesmar::cli::serve {
namespace {

using namespace std::chrono_literals;
using core::json::Value;
using testing::ServedApp;

class Server : public ServedApp {};

TEST_F(Server, HealthzAndAnErrorAnswerAreFramedExactly) {
  start();
  EXPECT_EQ(get("/healthz").raw,
            "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 11\r\nconnection: close\r\n\r\n"
            "{\"ok\":true}");
  const std::string body = R"({"error":{"code":"route.not_found","message":"no serve route for GET /nowhere"}})";
  EXPECT_EQ(get("/nowhere?x=1").raw, "HTTP/1.1 404 Not Found\r\ncontent-type: application/json\r\ncontent-length: " +
                                         std::to_string(body.size()) + "\r\nconnection: close\r\n\r\n" + body);
}

TEST_F(Server, StartChecksTheBindHostAndItsExposure) {
  struct Case {
    std::string host;
    bool allow_non_loopback;
    std::optional<std::string> token;
    std::string want;  // "loopback", "exposed" or the error text
  };
  const Case cases[] = {
      {"LOCALHOST", false, std::nullopt, "loopback"},
      {" 127.0.0.1 ", false, std::nullopt, "loopback"},
      {"::1", false, std::nullopt, "loopback"},
      {"[::1]", false, std::nullopt, "serve.bind.invalid_host: bind host '[::1]' must be an IP address or localhost"},
      {"example.com", false, std::nullopt,
       "serve.bind.invalid_host: bind host 'example.com' must be an IP address or localhost"},
      {"127.0.0.1:80", false, std::nullopt,
       "serve.bind.invalid_host: bind host '127.0.0.1:80' must be an IP address or localhost"},
      {"0.0.0.0", false, std::nullopt,
       "serve.bind.non_loopback_requires_opt_in: bind host '0.0.0.0' is not loopback; pass --allow-non-loopback to "
       "expose the local runtime"},
      {"::ffff:127.0.0.1", false, std::nullopt,
       "serve.bind.non_loopback_requires_opt_in: bind host '::ffff:127.0.0.1' is not loopback; pass "
       "--allow-non-loopback to expose the local runtime"},
      {"0.0.0.0", true, std::string("   "),
       "auth.required: non-loopback bind host '0.0.0.0' requires --auth-token-env with a non-empty bearer token"},
      {"0.0.0.0", true, std::string("tok-secret"), "exposed"},
  };
  for (const auto& c : cases) {
    ServeCommand command = quick_command();
    command.host = c.host;
    command.allow_non_loopback = c.allow_non_loopback;
    command.bearer_token = c.token;
    auto server = ServeServer::start(dir_, command);
    if (!server) {
      EXPECT_EQ(message(server.error()), c.want) << c.host;
      continue;
    }
    const auto& r = server->receipt();
    EXPECT_EQ(c.want, r.loopback_only ? "loopback" : "exposed") << c.host;
    EXPECT_EQ(r.auth_required, c.want == "exposed") << c.host;
  }
}

TEST_F(Server, BindConflictAndAMissingAppAreStartErrors) {
  start();
  ServeCommand taken = quick_command();
  taken.port = address_.port;
  auto clash = ServeServer::start(dir_, taken);
  ASSERT_FALSE(clash);
  EXPECT_EQ(message(clash.error()), "failed to bind serve API at " + host() + ": Address already in use");
  auto nowhere = ServeServer::start("/", quick_command());
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(serve_error_answer(nowhere.error()).code, "serve.failed");
}

TEST_F(Server, ReceiptDescribesTheRunningServer) {
  start();
  const Value status = json_of(get("/v1/status"));
  EXPECT_EQ(at(status, "version").as_string(), "tesmar_serve_v1");
  EXPECT_EQ(at(status, "app_id").as_string(), "basic");
  EXPECT_EQ(at(status, "listen_addr").as_string(), host());
  EXPECT_NE(address_.port, 0);
  EXPECT_TRUE(at(status, "loopback_only").as_bool());
  EXPECT_FALSE(at(status, "auth_required").as_bool());
  EXPECT_FALSE(at(status, "credential_redaction_active").as_bool());
  EXPECT_EQ(at(status, "unresolved_credential_ref_count").as_u64(), 0u);
  EXPECT_TRUE(at(status, "inspection_listen_addr").is_null());
  EXPECT_EQ(at(status, "inspection_descriptor_path").as_string(), (dir_ / ".tesmar" / "dev-shell.json").string());
  EXPECT_EQ(at(status, "protected_endpoints").as_array().size(), 10u);
  EXPECT_EQ(core::json::write_compact(at(status, "retention")),
            R"({"automatic_gc":false,"event_retention":"durable_unbounded_until_explicit_gc","no_silent_gc":)"
            R"(["observations","provider_captures","attempt_reports","run_invocations","lineage_events",)"
            R"("idempotency_rows"]})");
  EXPECT_EQ(at(json_of(get("/v1/runtime/identity")), "endpoint_family").as_string(), "studio_serve");
  EXPECT_EQ(error_code(get("/v1/inspection")), "inspection.unavailable");
  write(".tesmar/dev-shell.json", R"({"listen_addr":"127.0.0.1:1","access_token":"secret-token"})");
  const Value inspection = json_of(get("/v1/inspection"));
  EXPECT_EQ(at(inspection, "protocol_version").as_string(), "1.0.0");
  EXPECT_EQ(at(at(inspection, "descriptor"), "access_token").as_string(), "[redacted]");
}

TEST_F(Server, HostAndOriginMustNameTheListener) {
  ServeCommand command = quick_command();
  command.limits.read_timeout = std::chrono::milliseconds(300);
  start(command);
  EXPECT_EQ(error_code(send("GET /healthz HTTP/1.1\r\n\r\n")), "host.rejected");
  const auto wrong = send("GET /healthz HTTP/1.1\r\nHost: localhost:" + std::to_string(address_.port) + "\r\n\r\n");
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(error_message(wrong), "request Host header does not match the local serve listener");
  EXPECT_EQ(send("GET /healthz HTTP/1.1\r\nHOST:   " + host() + "  \r\n\r\n").status, 200);
  EXPECT_EQ(get("/healthz", "Origin: HTTP://" + host() + "\r\n").status, 200);
  for (const std::string& origin : std::vector<std::string>{"https://" + host(), "http://127.0.0.1:1", "null"}) {
    const auto refused = get("/healthz", "origin: " + origin + "\r\n");
    EXPECT_EQ(refused.status, 403) << origin;
    EXPECT_EQ(error_code(refused), "origin.rejected");
  }
  // Line ends without carriage returns leave no headers: refused for its Host.
  EXPECT_EQ(error_code(send("GET /healthz HTTP/1.1\nHost: " + host() + "\n\n")), "host.rejected");
}

TEST_F(Server, BearerTokenGuardsEveryRouteAndIsNeverEchoed) {
  ServeCommand command = quick_command();
  command.bearer_token = "  s3cret-token-value  ";
  start(command);
  const auto missing = get("/healthz");
  EXPECT_EQ(missing.status, 401);
  EXPECT_EQ(missing.reason, "Unauthorized");
  // The refusal's text names a bearer token, so the redaction that every answer passes through
  // masks the word after "bearer ".
  EXPECT_EQ(error_code(missing), "auth.required");
  EXPECT_EQ(error_message(missing), "bearer [redacted] required");
  EXPECT_EQ(get("/healthz", "authorization: bearer s3cret-token-value\r\n").status, 401);
  EXPECT_EQ(get("/healthz", "authorization: Bearer s3cret-token-valuf\r\n").status, 401);
  EXPECT_EQ(get("/healthz", "Authorization:   Bearer s3cret-token-value   \r\n").status, 200);
  // The callback of a cloud sign-in is the one path served without the token.
  EXPECT_EQ(error_code(get("/v1/cloud/login/callback")), "route.not_found");
  const auto echoed = get("/v1/lineages/s3cret-token-value", "authorization: Bearer s3cret-token-value\r\n");
  EXPECT_EQ(echoed.status, 404);
  EXPECT_EQ(echoed.body.find("s3cret"), std::string::npos) << echoed.body;
  EXPECT_NE(echoed.body.find("[redacted]"), std::string::npos);
  EXPECT_TRUE(
      at(json_of(get("/v1/status", "authorization: Bearer s3cret-token-value\r\n")), "auth_required").as_bool());
}

TEST_F(Server, RoutesMatchMethodAndSegmentsOnly) {
  start();
  EXPECT_EQ(get("/v1/lineages/").status, 200);
  EXPECT_EQ(get("/healthz/").status, 404);
  EXPECT_EQ(get("/v1//lineages").status, 404);
  const auto post_status = post("/v1/status", "");
  EXPECT_EQ(post_status.status, 404);
  EXPECT_EQ(error_message(post_status), "no serve route for POST /v1/status");
  EXPECT_EQ(send("HEAD /healthz HTTP/1.1\r\nhost: " + host() + "\r\n\r\n").status, 404);
  EXPECT_EQ(send("get /healthz HTTP/1.1\r\nhost: " + host() + "\r\n\r\n").status, 404);
  EXPECT_EQ(at(json_of(get("/v1/status?verbose=1")), "version").as_string(), "tesmar_serve_v1");
  const auto bad_body = post("/v1/lineages", "{\"lineage_id\": ");
  EXPECT_EQ(bad_body.status, 400);
  EXPECT_EQ(error_code(bad_body), "payload.invalid_json");
  EXPECT_EQ(error_code(post("/v1/lineages/default/activation", "", {}, "PUT")), "payload.invalid_json");
}

TEST_F(Server, AHugeBodyIsRefusedFromItsLengthWithoutBeingRead) {
  start();
  auto connection = http::connect_to(address_, 5s);
  ASSERT_TRUE(connection);
  constexpr std::uint64_t kHundredMegabytes = 100ull << 20;
  ASSERT_TRUE(connection->write_all("POST /v1/observations/append HTTP/1.1\r\nhost: " + host() +
                                    "\r\ncontent-length: " + std::to_string(kHundredMegabytes) + "\r\n\r\n"));
  // Keep sending until the answer arrives; the server must answer long before the end.
  const std::string chunk(64 * 1024, 'x');
  std::uint64_t sent = 0;
  std::string answer;
  char buffer[4096];
  while (sent < kHundredMegabytes) {
    auto r = connection->read(buffer, 0ms);
    if (r.kind == http::ReadResult::Kind::Data) {
      answer.append(buffer, r.size);
      break;
    }
    if (!connection->write_all(chunk)) break;
    sent += chunk.size();
  }
  for (;;) {
    auto r = connection->read(buffer, 5s);
    if (r.kind != http::ReadResult::Kind::Data) break;
    answer.append(buffer, r.size);
  }
  EXPECT_LT(sent, 32ull << 20);
  auto parsed = http::parse_response(answer);
  ASSERT_TRUE(parsed) << answer;
  EXPECT_EQ(parsed->status, 413);
  EXPECT_EQ(error_code(*parsed), "payload.too_large");
  EXPECT_EQ(error_message(*parsed), "request body of 104857600 bytes exceeds the limit of 33554432 bytes");
}

TEST_F(Server, AThousandIdleConnectionsDoNotLockOutANewClient) {
  start();
  std::vector<http::Connection> idle;
  for (int i = 0; i < 1000; ++i) {
    auto c = http::connect_to(address_, 2s);
    ASSERT_TRUE(c) << http::error_text(c.error());
    idle.push_back(std::move(*c));
  }
  const auto served = get("/healthz");
  EXPECT_EQ(served.status, 200);
}

TEST_F(Server, ASlowClientIsCutOffAtTheHeadDeadline) {
  ServeCommand command = quick_command();
  command.limits.head_timeout = 300ms;
  command.limits.read_timeout = 200ms;
  start(command);
  auto c = http::connect_to(address_, 2s);
  ASSERT_TRUE(c);
  const auto begun = std::chrono::steady_clock::now();
  const std::string head = "GET /healthz HTTP/1.1\r\nhost: " + host() + "\r\nx-slow: ";
  ASSERT_TRUE(c->write_all(head));
  std::string answer;
  char buffer[1024];
  for (int i = 0; i < 40; ++i) {
    if (!c->write_all("a")) break;
    auto r = c->read(buffer, 100ms);
    if (r.kind == http::ReadResult::Kind::Data) answer.append(buffer, r.size);
    if (r.kind == http::ReadResult::Kind::Closed) break;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 3s);
  EXPECT_NE(answer.find("HTTP/1.1 "), std::string::npos);
}

TEST_F(Server, OneMoreThanTheConnectionCapIsToldTheServerIsBusy) {
  ServeCommand command = quick_command();
  command.limits.max_connections = 1;
  start(command);
  auto holder = http::connect_to(address_, 2s);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->write_all("GET /healthz HTTP/1.1\r\n"));  // holds the one slot while its head is read
  std::this_thread::sleep_for(200ms);
  const auto busy = get("/healthz");
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(error_code(busy), "server.busy");
  ASSERT_TRUE(holder->write_all("host: " + host() + "\r\n\r\n"));
  char buffer[512];
  EXPECT_EQ(holder->read(buffer, 5s).kind, http::ReadResult::Kind::Data);
}

TEST_F(Server, StopTwiceAndThePortIsFree) {
  auto& server = start();
  server.stop();
  server.stop();
  EXPECT_FALSE(http::connect_to(address_, 500ms));
}

TEST_F(Server, ActorContextAndJobs) {
  ServeCommand command = quick_command();
  command.allow_local_auth_fixture = true;
  auto& server = start(command);
  EXPECT_EQ(at(at(json_of(get("/v1/actor-context")), "actor_context"), "source").as_string(), "local_auth_fixture");
  EXPECT_EQ(error_code(get("/v1/actor-context", "x-tesmar-actor-kind: robot\r\n")), "actor_context.invalid");
  const auto missing = get("/v1/jobs/job-1");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(error_message(missing), "Studio job 'job-1' was not found");
  server.jobs()->start_job("replay");
  server.jobs()->complete_job("job-1", Value(true));
  EXPECT_EQ(at(json_of(get("/v1/jobs/job-1")), "state").as_string(), "succeeded");
  for (const std::string& body : std::vector<std::string>{"", "{}", R"({"reason":null})"}) {
    const Value job = json_of(post("/v1/jobs/job-1/cancel", body));
    EXPECT_EQ(at(job, "state").as_string(), "cancelled") << body;
    EXPECT_EQ(at(job, "error").as_string(), "cancelled by Studio client") << body;
    EXPECT_TRUE(at(job, "result").as_bool());
  }
  EXPECT_EQ(at(json_of(post("/v1/jobs/job-1/cancel", R"({"x":1,"reason":"enough"})")), "error").as_string(), "enough");
  EXPECT_EQ(error_code(post("/v1/jobs/job-1/cancel", "[")), "payload.invalid_json");
  EXPECT_EQ(error_code(post("/v1/jobs/job-7/cancel", "")), "job.not_found");
}

}  // namespace
}  // namespace tesmar::cli::serve
