// The run command's effect loop end to end: the built `tesmar` on a copy of the effects test app,
// against the fake HTTP endpoint on a loopback port. A run executes HTTP, blob, timer and log
// effects and feeds their outcomes back; a replay of what it recorded reaches the same revision
// digest without the network; a run killed while an attempt is started is settled by the next.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "shell/http_client/testing/fake_endpoint_process.hpp"
#include "shell/ledger/ledger.hpp"
#include "shell/store/observation_store.hpp"
#include "test_support/program.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace ledger = tesmar::shell::ledger;
using tesmar::core::json::Value;
using tesmar::shell::http_client::testing::FakeEndpointProcess;
using Outcome = tesmar::test_support::ProgramOutcome;
using namespace std::chrono_literals;

constexpr const char* kJob = R"({"job_id":"j1","fire_at_ms":1})";

std::string manifest(std::uint16_t port, std::string_view http_extra = "tls = \"allow_http\"\n") {
  return "app_id = \"effects\"\napp_version = \"0.1.0\"\n\n[paths]\nontology = [\"ontology/*.dh\"]\n"
         "mappings = [\"mappings/*.rhai\"]\n\n[capabilities]\nhttp_clients = [\"api\"]\ntimers = true\n"
         "blob_store = true\ndev_log = true\n\n[resources.http.api]\nbase_url = \"http://127.0.0.1:" +
         std::to_string(port) + "\"\nallow_private_network = true\n" + std::string(http_extra);
}

class RunEffects : public ::testing::Test {
 protected:
  void SetUp() override { fs::copy(TESMAR_EFFECTS_APP, dir_, fs::copy_options::recursive); }

  void set_up_app(std::uint16_t port, std::string_view http_extra = "tls = \"allow_http\"\n") {
    root_.write("app/tesmar.toml", manifest(port, http_extra));
  }
  void rules(const std::string& text) { root_.write("app/ontology/rules.dh", text); }

  Outcome run(const std::vector<std::string>& args) {
    return tesmar::test_support::run_program(TESMAR_PROGRAM, args, dir_);
  }
  Value json(const std::vector<std::string>& args, int want_status = 0) {
    const Outcome o = run(args);
    EXPECT_EQ(o.status, want_status) << o.err;
    auto parsed = tesmar::core::json::parse(o.out);
    EXPECT_TRUE(parsed.has_value()) << o.out << o.err;
    return parsed ? *parsed : Value();
  }
  // Observes one job request and makes this build the lineage's committed activation.
  void start_job(const std::string& payload = kJob) {
    ASSERT_EQ(run({"observe", "--kind", "job.request", "--source", "cli", "--payload", payload}).status, 0);
    ASSERT_EQ(run({"activation", "promote"}).status, 0);
  }

  tesmar::shell::store::ObservationStore store() {
    return std::move(*tesmar::shell::store::ObservationStore::open_app(dir_));
  }
  std::vector<tesmar::shell::store::StoredObservation> observations(const std::string& lineage = "default") {
    return *store().read_lineage(lineage);
  }

  tesmar::test_support::TempDir root_{"tesmar-run-effects"};
  fs::path dir_ = root_ / "app";
};

std::string text(const Value& v, const char* key) { return v.as_object().at(key).as_string(); }
std::uint64_t number(const Value& v, const char* key) { return v.as_object().at(key).as_u64().value_or(~0ull); }

TEST_F(RunEffects, ARunExecutesEveryKindOfEffectAndAReplayReachesItsDigestOffline) {
  FakeEndpointProcess fake(R"({"routes": [{"path": "/status", "responses": [{"status": 200, "body": "all good"}]}]})");
  set_up_app(fake.port());
  start_job();

  const Outcome ran = run({"run", "--json"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  const Value receipt = *tesmar::core::json::parse(ran.out);
  EXPECT_EQ(text(receipt, "status"), "quiescent");
  EXPECT_EQ(number(receipt, "from_head"), 1u);
  EXPECT_EQ(number(receipt, "to_head"), 4u);
  // Round one: fetch, blob, timer and the first log line; round two: the lines their outcomes asked for.
  EXPECT_EQ(number(receipt, "attempted_effect_count"), 6u);
  EXPECT_EQ(number(receipt, "appended_observation_count"), 3u);
  EXPECT_EQ(ran.err, "log.dev[info] requested\nlog.dev[info] all good\nlog.dev[info] woke\n");
  ASSERT_EQ(fake.requests().size(), 1u);

  std::vector<std::string> kinds;
  for (const auto& o : observations()) kinds.push_back(o.observation.kind);
  // The timer was due first; the fetch and the blob follow in request id order.
  ASSERT_EQ(kinds.size(), 4u);
  std::sort(kinds.begin() + 2, kinds.end());
  EXPECT_EQ(kinds, (std::vector<std::string>{"job.request", "job.wake", "effect.result", "job.saved"}));
  const std::string evaluator = text(*receipt.find("worldview"), "evaluator_digest");
  auto s = store();
  const auto requests = *ledger::list_effect_requests(s, "default", evaluator);
  ASSERT_EQ(requests.size(), 6u);
  for (const auto& r : requests) EXPECT_EQ(r.status, ledger::EffectRequestStatus::Succeeded) << r.intent_relation;

  // Nothing is left to do, and nothing is done twice.
  const Value again = json({"run", "--json"});
  EXPECT_EQ(text(again, "status"), "quiescent");
  EXPECT_EQ(number(again, "attempted_effect_count"), 0u);
  EXPECT_EQ(text(again, "world_digest"), text(receipt, "world_digest"));

  // The recorded observations replayed into a fresh lineage, with the endpoint gone.
  fake.stop();
  std::string fixture;
  for (const auto& o : observations()) {
    tesmar::core::json::Object line;
    line.emplace("kind", Value(o.observation.kind));
    line.emplace("payload", *tesmar::core::json::parse(o.observation.payload));
    line.emplace("ref", Value(o.observation.ref));
    line.emplace("observed_at", Value(o.observation.observed_at));
    line.emplace("source", Value(o.observation.source));
    fixture += tesmar::core::json::write_compact(Value(std::move(line))) + "\n";
  }
  root_.write("app/recorded.jsonl", fixture);
  const Outcome replayed = run({"replay", "recorded.jsonl", "--lineage", "copy"});
  ASSERT_EQ(replayed.status, 0) << replayed.err;
  const Value copy = json({"run", "--lineage", "copy", "--shadow", "--json"});
  EXPECT_EQ(text(copy, "world_digest"), text(receipt, "world_digest"));
  EXPECT_EQ(fake.requests().size(), 1u);
}

const std::string kJobRule = "rule job.requested(j, at) :- source.job(_, j, at).\n";

TEST_F(RunEffects, EveryWayARunEndsIsItsStatus) {
  FakeEndpointProcess fake(R"({"routes": [{"path": "/hangup", "responses": [{"close": "before_response"}]}]})");
  struct Case {
    std::string name;
    std::string rules;
    std::vector<std::string> options;
    std::string status;
    std::uint64_t attempted;
    std::string payload = kJob;
    std::string http_extra = "tls = \"allow_http\"\n";
  };
  const std::string log = "rule intent.log.dev.job_logged(j) :- job.requested(j, _).\n";
  const std::string fetch = "rule intent.http.fetch.api(\"GET\", \"/hangup\") :- job.requested(_, _).\n";
  const std::string post = "rule intent.http.fetch.api(\"POST\", \"/hangup\") :- job.requested(_, _).\n";
  const Case cases[] = {
      {"quiescent", log, {}, "quiescent", 1},
      {"a timer waits",
       "rule intent.timer.schedule.job_wake(at, \"job.wake\", j) :- job.requested(j, at).\n",
       {},
       "idle_pending_timers",
       0,
       R"({"job_id":"j1","fire_at_ms":4102444800000})"},
      {"a retry waits", fetch, {}, "idle_pending_retries", 1},
      {"a request without idempotency waits for an operator", post, {}, "reconciliation_required", 1},
      {"an egress refusal blocks", fetch, {}, "blocked", 0, kJob, ""},
      {"an invariant violation blocks",
       log + "invariant no_jobs(j) :- count job.requested(j, _) <= 0.\n",
       {},
       "blocked",
       0},
      {"the effect limit", log, {"--max-effects", "0"}, "max_effects_exceeded", 0},
      {"the round limit", log, {"--max-rounds", "0"}, "max_rounds_exceeded", 1},
      {"one round", log, {"--once"}, "quiescent", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::copy(TESMAR_EFFECTS_APP, dir_, fs::copy_options::recursive);
    set_up_app(fake.port(), c.http_extra);
    rules(kJobRule + c.rules);
    start_job(c.payload);
    std::vector<std::string> args = {"run", "--json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Value receipt = json(args);
    EXPECT_EQ(text(receipt, "status"), c.status);
    EXPECT_EQ(number(receipt, "attempted_effect_count"), c.attempted);
  }
}

TEST_F(RunEffects, WithoutTheCommittedActivationARunIsAShadowOrFails) {
  FakeEndpointProcess fake(R"({"routes": []})");
  set_up_app(fake.port());
  rules(kJobRule + "rule intent.log.dev.job_logged(j) :- job.requested(j, _).\n");
  ASSERT_EQ(run({"observe", "--kind", "job.request", "--source", "cli", "--payload", kJob}).status, 0);
  const Value shadow = json({"run", "--json"});
  EXPECT_EQ(text(shadow, "status"), "shadow_complete");
  EXPECT_EQ(number(shadow, "attempted_effect_count"), 0u);
  const Outcome required = run({"run", "--require-effect-authority"});
  EXPECT_EQ(required.status, 1);
  EXPECT_NE(required.err.find("authority.no_committed_activation: effect authority is required for lineage 'default'"),
            std::string::npos)
      << required.err;
}

// Starts `tesmar run` without waiting for it.
pid_t spawn(const fs::path& cwd, const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    std::vector<char*> argv{const_cast<char*>(TESMAR_PROGRAM)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(TESMAR_PROGRAM, argv.data());
    ::_exit(127);
  }
  return pid;
}

TEST_F(RunEffects, ARunKilledWhileAnAttemptIsStartedIsSettledByTheNextRun) {
  FakeEndpointProcess fake(R"({"routes": [{"path": "/slow", "responses": [
      {"status": 200, "delay_ms": 20000, "body": "too late"}, {"status": 200, "body": "on time"}]}]})");
  set_up_app(fake.port());
  rules(kJobRule + "rule intent.http.fetch.api(\"GET\", \"/slow\") :- job.requested(_, _).\n");
  start_job();

  const pid_t runner = spawn(dir_, {"run"});
  bool started = false;
  for (int i = 0; i < 200 && !started; ++i) {
    std::this_thread::sleep_for(50ms);
    started = !fake.requests().empty();
  }
  ASSERT_TRUE(started) << "the run never reached the endpoint";
  ::kill(runner, SIGKILL);
  int status = 0;
  ::waitpid(runner, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  {
    auto s = store();
    const auto left = *ledger::list_reconcile_required_effect_attempts(s);
    EXPECT_TRUE(left.empty());
    auto lineage = *s.lineage("default");
    EXPECT_EQ(lineage.head_observation_id, 1u);  // the outcome never arrived
  }

  // The next run finds the attempt started, closes it and schedules the retry its policy allows.
  const Value settled = json({"run", "--json"});
  EXPECT_EQ(text(settled, "status"), "idle_pending_retries");
  EXPECT_EQ(number(settled, "attempted_effect_count"), 1u);
  EXPECT_EQ(number(settled, "appended_observation_count"), 0u);
  std::uint64_t ready_at = 0;
  {
    auto s = store();
    const auto requests =
        *ledger::list_effect_requests(s, "default", text(*settled.find("worldview"), "evaluator_digest"));
    ASSERT_EQ(requests.size(), 1u);
    const auto attempts = *ledger::list_effect_attempts(s, requests[0].request_id);
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[0].state, ledger::EffectAttemptState::RetryScheduled);
    EXPECT_EQ(attempts[0].terminal_kind, ledger::EffectTerminalKind::CrashRecovered);
    ready_at = attempts[1].ready_at_ms;
  }
  while (static_cast<std::uint64_t>(
             std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                 .count()) <= ready_at)
    std::this_thread::sleep_for(20ms);

  const Value finished = json({"run", "--json"});
  EXPECT_EQ(text(finished, "status"), "quiescent");
  EXPECT_EQ(number(finished, "attempted_effect_count"), 1u);
  EXPECT_EQ(number(finished, "appended_observation_count"), 1u);
  const auto recorded = observations();
  ASSERT_EQ(recorded.size(), 2u);  // the job and one outcome: none lost, none twice
  EXPECT_EQ(recorded[1].observation.kind, "effect.result");
  EXPECT_NE(recorded[1].observation.payload.find("on time"), std::string::npos);
  EXPECT_EQ(fake.requests().size(), 2u);
}

}  // namespace
