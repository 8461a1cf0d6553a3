#include "shell/effects/http_fetch.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/json/reader.hpp"
#include "shell/effects/provider_script.hpp"
#include "shell/http_client/testing/fake_endpoint_process.hpp"
#include "shell/ledger/ledger.hpp"
#include "shell/store/store_test_support.hpp"

namespace tesmar::shell::effects {
namespace {

using http_client::testing::FakeEndpointProcess;
using manifest::TesmarEffectCapability;
using manifest::TesmarHttpResourceConfig;
using manifest::TesmarModelProviderKind;
using store::testing::TempDir;
using namespace std::chrono_literals;

const char* kScript = R"({"routes": [
  {"path": "/ok", "responses": [{"status": 200, "headers": {"content-type": "application/json", "X-Twice": "one"}, "body": "{\"n\":1}"}]},
  {"path": "/empty", "responses": [{"status": 204}]},
  {"path": "/fail", "responses": [{"status": 500, "body": "down"}]},
  {"path": "/slow", "responses": [{"status": 200, "delay_ms": 3000}]},
  {"path": "/endless", "responses": [{"status": 200, "stream": {"chunk": "xxxxxxxxxxxxxxxx", "interval_ms": 1}}]},
  {"path": "/hangup", "responses": [{"close": "before_response"}]}
]})";

CanonicalValue value(std::string_view json) { return *CanonicalValue::from_json(json); }

redaction::ResolvedCredentials credentials() {
  return redaction::ResolvedCredentials({{"API_TOKEN", "s3cret-token"}}, {});
}

// A resolver that answers one table and fails every other name.
HostResolver table(std::map<std::string, std::vector<std::string>> answers) {
  return [answers](std::string_view host, std::uint16_t) -> std::expected<std::vector<std::string>, std::string> {
    auto it = answers.find(std::string(host));
    if (it == answers.end()) return std::unexpected(std::string("Name or service not known"));
    return it->second;
  };
}

struct Harness {
  TempDir dir;
  store::ObservationStore store = std::move(*store::ObservationStore::open(dir / "observations.sqlite3"));
  capabilities::ResolvedIntentCapabilityBinding binding;
  manifest::TesmarResourceConfig resources;
  http_client::HttpTransportSettings settings;
  HostResolver resolve = resolve_with_system;

  explicit Harness(std::string base_url = "http://127.0.0.1:9") {
    binding.capability = TesmarEffectCapability::HttpFetch;
    binding.resource = "api";
    TesmarHttpResourceConfig r;
    r.base_url = std::move(base_url);
    r.tls = "allow_http";
    r.allow_private_network = true;
    r.credential_ref = "API_TOKEN";
    resources.http["api"] = r;
    settings.total_timeout = 2000ms;
  }
  TesmarHttpResourceConfig& api() { return resources.http["api"]; }
  HttpEffectRunner runner(DeterministicProviderInvoker script = {}) const {
    return HttpEffectRunner(credentials(), settings, resolve, std::move(script));
  }

  std::expected<PreparedEffectRequest, EffectDriverError> prepare(std::string_view json) const {
    const evaluator::MaterializedFact intent{"f1", "intent.fetch", value(json)};
    return runner().prepare_request({"default", "sha256:eval", intent, binding, resources});
  }

  std::expected<EffectExecutionOutcome, EffectDriverError> execute(
      std::string_view json, std::optional<HttpCaptureEnvelope> recorded = std::nullopt,
      const HttpEffectRunner* with = nullptr) {
    auto plan = prepare(json);
    if (!plan) return std::unexpected(plan.error());
    ledger::EffectRequestRecord request;
    request.request_id = "sha256:req";
    request.lineage_id = "default";
    request.evaluator_digest = "sha256:eval";
    request.intent_relation = "intent.fetch";
    request.intent_value = value(json);
    request.binding = binding;
    ledger::EffectAttemptRecord attempt;
    attempt.request_id = request.request_id;
    attempt.attempt_no = 1;
    attempt.request_digest = "sha256:digest";
    attempt.normalized_request = plan->normalized_request;
    EffectDispatchContext context{std::nullopt, std::move(recorded),  store,   request,    attempt,
                                  resources,    "unix:1700000000000", nullptr, dir.path(), std::nullopt};
    if (with != nullptr) return with->execute(context);
    return runner().execute(context);
  }
};

template <typename Outcome>
const Outcome& as(const std::expected<EffectExecutionOutcome, EffectDriverError>& r) {
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  EXPECT_TRUE(std::holds_alternative<Outcome>(*r));
  return std::get<Outcome>(*r);
}

HttpCaptureEnvelope capture_of(const EffectSucceeded& ok) {
  return *HttpCaptureEnvelope::from_json_value(ok.receipt->to_json_value());
}

TEST(HttpFetchPlanning, RetryClassFollowsTheMethodAndTheIdempotencyKey) {
  Harness h;
  struct Case {
    std::string_view intent;
    ledger::EffectRetryClass want;
  };
  const Case cases[] = {
      {R"({"method":"get","path":"/x"})", ledger::EffectRetryClass::SafeAutoRetry},
      {R"({"method":"OPTIONS","path":"/x"})", ledger::EffectRetryClass::SafeAutoRetry},
      {R"({"method":"POST","path":"/x"})", ledger::EffectRetryClass::ManualReconcile},
      {R"({"method":"POST","path":"/x","idempotency_key":"k1"})", ledger::EffectRetryClass::SafeAutoRetry},
  };
  for (const auto& c : cases) {
    auto plan = h.prepare(c.intent);
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_EQ(plan->retry_class, c.want) << c.intent;
    EXPECT_EQ(plan->block_reason, std::nullopt);
  }
  h.api().provider_mode = manifest::TesmarModelProviderMode{TesmarModelProviderKind::Deterministic, "  "};
  EXPECT_EQ(h.prepare(R"({"method":"GET"})").error().message,
            "resources.http.api.provider_mode.script must be set when mode = 'deterministic'");
  h.api().provider_mode->script = "scripts/http.rhai";
  auto deterministic = h.prepare(R"({"method":"GET","anything":1})");
  ASSERT_TRUE(deterministic);
  EXPECT_EQ(deterministic->retry_class, ledger::EffectRetryClass::ManualReconcile);
  EXPECT_EQ(deterministic->normalized_request, value(R"({"method":"GET","anything":1})"));
}

TEST(HttpFetchPlanning, EgressRefusalsBlockButUnresolvedNamesDoNot) {
  Harness h("https://api.example.com");
  h.api().tls = std::nullopt;
  h.api().allow_private_network = false;
  h.resolve = table({{"api.example.com", {"10.1.2.3"}}});
  auto blocked = h.prepare(R"({"method":"GET","path":"/x"})");
  ASSERT_TRUE(blocked);
  ASSERT_TRUE(blocked->block_reason);
  EXPECT_EQ(blocked->block_reason->code, "http.egress.private_ip_denied");
  EXPECT_EQ(blocked->block_reason->message,
            "http.egress.private_ip_denied: http.fetch to host 'api.example.com' is blocked: resolved private or "
            "local address 10.1.2.3");

  Harness http("http://api.example.com");
  http.api().tls = std::nullopt;
  http.resolve = h.resolve;
  auto plain = http.prepare(R"({"method":"GET","path":"/x"})");
  ASSERT_TRUE(plain && plain->block_reason);
  EXPECT_EQ(plain->block_reason->code, "http.egress.tls_denied");

  h.resolve = table({});  // the resolver is down while planning
  auto unresolved = h.prepare(R"({"method":"GET","path":"/x"})");
  ASSERT_TRUE(unresolved);
  EXPECT_EQ(unresolved->block_reason, std::nullopt);
}

TEST(HttpFetchPlanning, BoundResourceAndCredentialChecks) {
  Harness h;
  struct Case {
    std::function<void(Harness&)> change;
    std::string want;
  };
  const Case cases[] = {
      {[](Harness& x) { x.binding.capability = TesmarEffectCapability::LogDev; },
       "http effect runner requires capability = http.fetch"},
      {[](Harness& x) { x.binding.resource.reset(); }, "http.fetch requires a bound http client resource"},
      {[](Harness& x) { x.binding.resource = "other"; }, "resources.http.other must be configured for http.fetch"},
      {[](Harness& x) { x.api().replay = "later"; }, "resources.http.api.replay must be either 'record' or 'replay'"},
      {[](Harness& x) { x.api().credential_ref = " MISSING "; },
       "resources.http.api.credential_ref 'MISSING' could not be resolved"},
  };
  for (const auto& c : cases) {
    Harness x;
    c.change(x);
    auto plan = x.prepare(R"({"method":"GET","path":"/x"})");
    ASSERT_FALSE(plan) << c.want;
    EXPECT_EQ(plan.error().message, c.want);
  }
  // A replay-only resource needs no credential and checks no egress.
  h.api().credential_ref = "MISSING";
  h.api().replay = " replay ";
  h.api().tls = std::nullopt;
  auto replay = h.prepare(R"({"method":"GET","path":"/x"})");
  ASSERT_TRUE(replay) << replay.error().message;
  EXPECT_EQ(replay->block_reason, std::nullopt);
}

TEST(HttpFetchPlanning, OnlyTheAppsResolvedCredentialsAreEverSent) {
  // The process has the variable, but the app's resolved credentials do not: it is never read.
  ::setenv("TESMAR_TEST_UNDECLARED_SECRET", "process-secret", 1);
  Harness h;
  h.api().credential_ref = "TESMAR_TEST_UNDECLARED_SECRET";
  auto plan = h.prepare(R"({"method":"GET","path":"/x"})");
  ::unsetenv("TESMAR_TEST_UNDECLARED_SECRET");
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().message,
            "resources.http.api.credential_ref 'TESMAR_TEST_UNDECLARED_SECRET' could not be resolved");
}

TEST(HttpFetchLive, CapturesTheExchangeRedactedWithOneObservation) {
  FakeEndpointProcess fake(kScript);
  Harness h(fake.url("/"));
  const auto r = h.execute(R"({"method":"POST","path":"/ok","body":{"a":1},"headers":{"X-Trace":"t1"}})");
  const auto& ok = as<EffectSucceeded>(r);
  const auto capture = capture_of(ok);
  EXPECT_EQ(capture.captured_at, "unix:1700000000000");
  EXPECT_EQ(capture.request.client_ref, "api");
  EXPECT_EQ(capture.request.method, "POST");
  EXPECT_EQ(capture.request.url, fake.url("/ok"));
  EXPECT_EQ(capture.request.headers.at("authorization"), "[redacted]");
  EXPECT_EQ(capture.request.headers.at("content-type"), "application/json");
  EXPECT_EQ(capture.request.body, R"({"a":1})");
  EXPECT_EQ(capture.response.status, 200);
  EXPECT_EQ(capture.response.headers.at("x-twice"), "one");
  EXPECT_EQ(capture.response.body, R"({"n":1})");
  ASSERT_TRUE(capture.egress);
  EXPECT_EQ(capture.egress->resolved_ips, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(capture.egress->redirect_policy, "deny");
  ASSERT_EQ(ok.observations.size(), 1u);
  EXPECT_EQ(ok.observations[0].kind, "effect.result");
  EXPECT_EQ(ok.observations[0].ref, "effect.result:sha256:digest");
  EXPECT_EQ(ok.observations[0].observed_at, "unix:1700000000000");
  EXPECT_EQ(ok.observations[0].source, "capability:http.fetch");
  EXPECT_EQ(ok.observations[0].payload.find("s3cret"), std::string::npos);

  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].find("headers")->find("authorization")->as_string(), "Bearer s3cret-token");
  EXPECT_EQ(sent[0].find("headers")->find("x-trace")->as_string(), "t1");
}

TEST(HttpFetchLive, EveryStatusIsACapturedResponse) {
  FakeEndpointProcess fake(kScript);
  FakeEndpointProcess elsewhere(kScript);
  FakeEndpointProcess redirecting(R"({"routes": [{"path": "/moved", "responses": [{"status": 302, "headers": )"
                                  R"({"location": ")" +
                                  elsewhere.url("/ok") + R"("}}]}]})");
  struct Case {
    std::string base;
    std::string path;
    std::uint16_t status;
    std::optional<std::string> body;
  };
  const Case cases[] = {
      {fake.url("/"), "/fail", 500, "down"},
      {fake.url("/"), "/empty", 204, std::nullopt},
      {fake.url("/"), "/nowhere", 404, "no route"},
      {redirecting.url("/"), "/moved", 302, std::nullopt},
  };
  for (const auto& c : cases) {
    Harness h(c.base);
    const auto capture = capture_of(as<EffectSucceeded>(h.execute(R"({"method":"GET","path":")" + c.path + "\"}")));
    EXPECT_EQ(capture.response.status, c.status) << c.path;
    EXPECT_EQ(capture.response.body, c.body) << c.path;
  }
  EXPECT_TRUE(elsewhere.requests().empty());  // the redirect was captured, not followed
}

TEST(HttpFetchLive, FailedExchangesAreOutcomesByTheirPermanence) {
  FakeEndpointProcess fake(kScript);
  Harness h(fake.url("/"));
  h.settings.total_timeout = 300ms;
  h.settings.max_response_body_bytes = 64;
  struct Case {
    std::string intent;
    bool permanent;
    std::string message_start;
  };
  const Case cases[] = {
      {R"({"method":"GET","path":"/slow"})", false, "http transport failed: "},
      {R"({"method":"GET","path":"/hangup"})", false, "http transport failed: "},
      {R"({"method":"GET","path":"/endless"})", true, "http response body exceeds the limit of 64 bytes"},
      {R"({"method":"GET","path":"/ok","headers":{"x-a":"1\r\nx-b: 2"}})", true,
       "http request refused: header 'x-a' holds a line break"},
      {R"({"method":"GE T","path":"/ok"})", true, "http request refused: method 'GE T' is not an HTTP token"},
  };
  for (const auto& c : cases) {
    auto r = h.execute(c.intent);
    ASSERT_TRUE(r) << r.error().message;
    std::string message;
    if (c.permanent) {
      const auto& f = as<EffectPermanentFailure>(r);
      message = f.error_message;
      EXPECT_EQ(f.receipt, std::nullopt);
      EXPECT_TRUE(f.observations.empty());
    } else {
      message = as<EffectRetryableFailure>(r).error_message;
    }
    EXPECT_TRUE(message.starts_with(c.message_start)) << c.intent << ": " << message;
  }
  EXPECT_EQ(fake.requests().size(), 3u);  // the refused requests never left
}

TEST(HttpFetchLive, TheEgressCheckRunsAgainWithAFreshResolution) {
  FakeEndpointProcess fake(kScript);
  const std::string port = std::to_string(fake.port());
  Harness h("http://api.fake.test:" + port);
  h.api().allow_private_network = false;
  h.api().allowed_hosts = {"api.fake.test"};
  h.resolve = table({{"api.fake.test", {"93.184.216.34"}}});
  auto plan = h.prepare(R"({"method":"GET","path":"/ok"})");
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->block_reason, std::nullopt);

  // The name now answers a private address: the attempt fails for good, naming it.
  h.resolve = table({{"api.fake.test", {"127.0.0.1"}}});
  const auto refused_run = h.execute(R"({"method":"GET","path":"/ok"})");
  EXPECT_EQ(as<EffectPermanentFailure>(refused_run).error_message,
            "http.egress.private_ip_denied: http.fetch to host 'api.fake.test' is blocked: resolved private or local "
            "address 127.0.0.1");
  // The name does not resolve at all: a transient failure that the retry policy may cure.
  h.resolve = table({});
  const auto unresolved_run = h.execute(R"({"method":"GET","path":"/ok"})");
  EXPECT_EQ(as<EffectRetryableFailure>(unresolved_run).error_message,
            "http.egress.policy_invalid: failed to resolve http host 'api.fake.test': Name or service not known");
  // With the private network allowed, the connection is pinned to the vetted loopback address.
  h.api().allow_private_network = true;
  h.resolve = table({{"api.fake.test", {"127.0.0.1"}}});
  const auto capture = capture_of(as<EffectSucceeded>(h.execute(R"({"method":"GET","path":"/ok"})")));
  EXPECT_EQ(capture.response.status, 200);
  EXPECT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].find("headers")->find("host")->as_string(), "api.fake.test:" + port);
}

TEST(HttpFetchReplay, ARecordedCaptureAnswersWithoutTheNetwork) {
  std::optional<HttpCaptureEnvelope> recorded;
  {
    FakeEndpointProcess fake(kScript);
    Harness h(fake.url("/"));
    recorded = capture_of(as<EffectSucceeded>(h.execute(R"({"method":"GET","path":"/ok"})")));
    fake.stop();
    const auto replay_run = h.execute(R"({"method":"GET","path":"/ok"})", recorded);
    const auto& replayed = as<EffectSucceeded>(replay_run);
    EXPECT_EQ(capture_of(replayed), *recorded);
    EXPECT_EQ(replayed.observations.at(0).ref, "effect.result:sha256:digest");
    EXPECT_EQ(fake.requests().size(), 1u);
  }
  Harness replay_only;
  replay_only.api().replay = "replay";
  EXPECT_EQ(replay_only.execute(R"({"method":"GET","path":"/ok"})").error().message,
            "resources.http.api.replay = 'replay' requires a recorded http.fetch capture for request_digest "
            "'sha256:digest'");
  EXPECT_TRUE(replay_only.execute(R"({"method":"GET","path":"/ok"})", recorded));
  Harness mode_replay;
  mode_replay.api().provider_mode = manifest::TesmarModelProviderMode{TesmarModelProviderKind::Replay, std::nullopt};
  EXPECT_EQ(mode_replay.execute(R"({"method":"GET","path":"/ok"})").error().message,
            "resources.http.api.provider_mode.mode = 'replay' requires a recorded http.fetch capture for "
            "request_digest 'sha256:digest'");
}

TEST(HttpFetchDeterministic, TheScriptAnswersWithACaptureOfThisAttempt) {
  Harness h;
  h.api().provider_mode = manifest::TesmarModelProviderMode{TesmarModelProviderKind::Deterministic, " http.rhai "};
  std::ofstream(h.dir / "http.rhai") << "fn deterministic_response(request) { request }";
  CanonicalValue seen;
  auto answer = [&](std::string client_ref, std::string captured_at) {
    return [&seen, client_ref, captured_at](
               std::string_view label, std::string_view source,
               const CanonicalValue& request) -> std::expected<CanonicalValue, EffectDriverError> {
      EXPECT_TRUE(label.ends_with("http.rhai"));
      EXPECT_NE(source.find("deterministic_response"), std::string_view::npos);
      seen = request;
      return value(R"({"captured_at":")" + captured_at + R"(","request":{"client_ref":")" + client_ref +
                   R"(","method":"GET","url":"https://x","headers":{"authorization":"Bearer s3cret-token"}},)"
                   R"("response":{"status":200,"body":"scripted"}})");
    };
  };
  const HttpEffectRunner good = h.runner(answer("api", "unix:1700000000000"));
  const auto capture = capture_of(as<EffectSucceeded>(h.execute(R"({"method":"GET","q":1})", std::nullopt, &good)));
  EXPECT_EQ(capture.response.body, "scripted");
  EXPECT_EQ(capture.request.headers.at("authorization"), "[redacted]");
  EXPECT_EQ(seen.as_object().at("client_ref"), CanonicalValue("api"));
  EXPECT_EQ(seen.as_object().at("attempt_no"), CanonicalValue(1LL));
  EXPECT_EQ(seen.as_object().at("normalized_request"), value(R"({"method":"GET","q":1})"));
  EXPECT_EQ(seen.as_object().at("base_url"), CanonicalValue("http://127.0.0.1:9"));

  const HttpEffectRunner other = h.runner(answer("web", "unix:1700000000000"));
  EXPECT_EQ(h.execute(R"({"method":"GET"})", std::nullopt, &other).error().message,
            "deterministic http.fetch provider returned request.client_ref 'web', expected 'api'");
  const HttpEffectRunner late = h.runner(answer("api", "unix:5"));
  EXPECT_EQ(h.execute(R"({"method":"GET"})", std::nullopt, &late).error().message,
            "deterministic http.fetch provider returned captured_at 'unix:5', expected 'unix:1700000000000'");
  const HttpEffectRunner odd = h.runner([](std::string_view, std::string_view,
                                           const CanonicalValue&) -> std::expected<CanonicalValue, EffectDriverError> {
    return CanonicalValue(std::string("not a capture"));
  });
  EXPECT_TRUE(h.execute(R"({"method":"GET"})", std::nullopt, &odd)
                  .error()
                  .message.starts_with("deterministic http.fetch provider returned a value that could not be decoded "
                                       "as an HTTP capture envelope: "));
  std::filesystem::remove(h.dir / "http.rhai");
  EXPECT_TRUE(h.execute(R"({"method":"GET"})", std::nullopt, &good)
                  .error()
                  .message.starts_with("failed to read deterministic provider script '"));
}

TEST(HttpFetchDeterministic, ARhaiScriptAnswersThroughTheSandbox) {
  Harness h("https://api.example.com");
  h.api().provider_mode = manifest::TesmarModelProviderMode{TesmarModelProviderKind::Deterministic, "http.rhai"};
  std::ofstream(h.dir / "http.rhai") << R"(
fn deterministic_response(request) {
  #{
    captured_at: request.executed_at,
    request: #{ client_ref: request.client_ref, method: "GET", url: request.base_url + "/status" },
    response: #{ status: 200, body: "attempt " + request.attempt_no }
  }
})";
  const HttpEffectRunner scripted = h.runner(invoke_deterministic_provider_script);
  const auto r = h.execute(R"({"method":"GET"})", std::nullopt, &scripted);
  const auto capture = capture_of(as<EffectSucceeded>(r));
  EXPECT_EQ(capture.request.url, "https://api.example.com/status");
  EXPECT_EQ(capture.response.body, "attempt 1");
  EXPECT_EQ(capture.egress, std::nullopt);

  std::ofstream(h.dir / "http.rhai") << "fn other(request) { request }";
  const auto missing = h.execute(R"({"method":"GET"})", std::nullopt, &scripted);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("must export `fn deterministic_response(request)`"), std::string::npos)
      << missing.error().message;
}

TEST(HttpFetchDeterministic, TheScriptIsFoundInTheAppDirectoryOnly) {
  Harness h;
  h.api().provider_mode = manifest::TesmarModelProviderMode{TesmarModelProviderKind::Deterministic, "http.rhai"};
  const HttpEffectRunner scripted = h.runner(invoke_deterministic_provider_script);
  auto plan = h.prepare(R"({"method":"GET"})");
  ASSERT_TRUE(plan);
  ledger::EffectRequestRecord request;
  request.binding = h.binding;
  ledger::EffectAttemptRecord attempt;
  attempt.normalized_request = plan->normalized_request;
  EffectDispatchContext context{std::nullopt, std::nullopt, h.store, request,      attempt,
                                h.resources,  "unix:1",     nullptr, std::nullopt, std::nullopt};
  auto r = scripted.execute(context);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "deterministic provider for resources.http.api requires an app_dir; set IntentLifecycleOptions.app_dir "
            "when dispatching");
}

TEST(HttpFetchReplay, StoredCapturesAreReadAndChecked) {
  TempDir dir;
  auto store = std::move(*store::ObservationStore::open(dir / "observations.sqlite3"));
  capabilities::ResolvedIntentCapabilityBinding binding;
  binding.resource = "api";
  auto store_receipt = [&](std::string fact, std::string digest, std::string receipt_json) {
    const evaluator::MaterializedFact intent{fact, "intent.fetch", value(R"({"id":")" + fact + "\"}")};
    ASSERT_TRUE(ledger::admit_effect_request(store, {.lineage_id = "default",
                                                     .evaluator_digest = "sha256:eval",
                                                     .observation_head = 0,
                                                     .intent = intent,
                                                     .binding = binding,
                                                     .ready_at_ms = 0,
                                                     .first_attempt_admitted_at_ms = 0,
                                                     .admitted_at = "unix:0",
                                                     .normalized_request = value("{}"),
                                                     .request_digest = digest,
                                                     .manual_reconcile = false,
                                                     .idempotency_key = std::nullopt}));
    auto id = ledger::effect_request_id("default", intent.relation, *ledger::effect_admission_identity(intent, {}),
                                        digest, binding);
    ASSERT_TRUE(ledger::mark_effect_attempt_started(store, id, 1, "unix:1"));
    ASSERT_TRUE(
        ledger::complete_effect_attempt_success(store, id, 1, "unix:2", {}, value(receipt_json), std::nullopt, {}));
  };
  store_receipt("a", "sha256:ok",
                R"({"captured_at":"unix:2","request":{"client_ref":"api","method":"GET",)"
                R"("url":"https://x"},"response":{"status":200}})");
  store_receipt("b", "sha256:blank",
                R"({"captured_at":" ","request":{"client_ref":"api","method":"GET",)"
                R"("url":"https://x"},"response":{"status":200}})");
  store_receipt("c", "sha256:bad", R"({"captured_at":"unix:2","request":{"client_ref":"api"},"response":{}})");
  auto ok = http_capture_for_request_digest(store, "sha256:ok");
  ASSERT_TRUE(ok && *ok);
  EXPECT_EQ((*ok)->response.status, 200);
  EXPECT_EQ(*http_capture_for_request_digest(store, "sha256:none"), std::nullopt);
  EXPECT_EQ(store::message(http_capture_for_request_digest(store, "sha256:blank").error()),
            "stored effect_attempt 'sha256:blank' has an invalid http capture contract: captured_at must not be blank");
  EXPECT_EQ(store::message(http_capture_for_request_digest(store, "sha256:bad").error()),
            "failed to decode stored JSON in effect_attempt 'sha256:bad': missing field `method`");
}

TEST(HttpFetchExchange, ResponsesAreReadAsTheCaptureHoldsThem) {
  http_client::HttpTransportResponse r;
  r.status = 201;
  r.headers = {{"X-One", "a"}, {"x-one", "b"}, {"Empty", ""}, {"Content-Type", "text/plain"}};
  r.body = "ok\xff";
  const auto read = read_http_response(r);
  EXPECT_EQ(read.status, 201);
  EXPECT_EQ(read.headers, (HttpHeaders{{"content-type", "text/plain"}, {"x-one", "a"}}));
  EXPECT_EQ(read.body, "ok\xEF\xBF\xBD");
  r.body.clear();
  EXPECT_EQ(read_http_response(r).body, std::nullopt);

  HttpEgressAudit audit;
  audit.host = "h";
  audit.port = 80;
  audit.resolved_ips = {"300.1.1.1"};
  auto refused = execute_http_request(HttpRequestEnvelope{"api", "GET", "http://h/", {}, {}}, audit, {});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().permanent);
  EXPECT_TRUE(refused.error().message.starts_with("invalid pinned HTTP resolver address '300.1.1.1': "));
}

}  // namespace
}  // namespace tesmar::shell::effects
