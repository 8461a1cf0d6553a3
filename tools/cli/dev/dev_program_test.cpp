// `tesmar dev` end to end: the built program runs as a child in a copy of the basic example
// app, files are edited on disk, the session is asked over its inspection API, and other
// `tesmar` processes forward their commands to it. Every wait is a poll with a deadline.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "shell/inspection/client.hpp"
#include "shell/inspection/descriptor.hpp"
#include "test_support/child_process.hpp"
#include "test_support/program.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::cli::dev {
namespace {

namespace fs = std::filesystem;
namespace inspection = shell::inspection;
namespace rq = inspection::inspection_request;
namespace rs = inspection::inspection_response;
using namespace std::chrono_literals;
using test_support::ChildProcess;

class DevProgram : public ::testing::Test {
 protected:
  void SetUp() override { fs::copy(TESMAR_EXAMPLE_APP, app_, fs::copy_options::recursive); }

  std::unique_ptr<ChildProcess> start_session() {
    auto child = std::make_unique<ChildProcess>(TESMAR_PROGRAM, std::vector<std::string>{"dev"}, app_);
    EXPECT_TRUE(child->wait_for_line("Shell ready. Hot-reload active.", 20s)) << child->err();
    return child;
  }
  test_support::ProgramOutcome run(const std::vector<std::string>& args) {
    return test_support::run_program(TESMAR_PROGRAM, args, app_);
  }
  std::optional<inspection::InspectionStatus> status() {
    auto d = inspection::read_descriptor(app_);
    if (!d) return std::nullopt;
    auto answer = inspection::send_request(*d, rq::Status{});
    if (!answer || !std::holds_alternative<rs::Status>(*answer)) return std::nullopt;
    return std::get<rs::Status>(*answer).status;
  }
  // Polls the status until `done` holds (or 15 s pass) and returns the last status seen.
  template <typename Done>
  inspection::InspectionStatus wait_status(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    std::optional<inspection::InspectionStatus> last;
    while (std::chrono::steady_clock::now() < deadline) {
      last = status();
      if (last && done(*last)) return *last;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the session never reached the awaited state";
    return last.value_or(inspection::InspectionStatus{});
  }
  void append_to(std::string_view relative, std::string_view text) {
    std::ofstream(app_ / relative, std::ios::app | std::ios::binary) << text;
  }
  static bool has_event(const inspection::InspectionStatus& s, std::string_view kind) {
    for (const auto& e : s.recent_events) {
      if (e.kind == kind) return true;
    }
    return false;
  }

  test_support::TempDir root_{"tesmar-dev-test"};
  fs::path app_ = root_ / "app";
};

const std::vector<std::string> kObserve = {"observe",
                                           "--kind",
                                           "booking.request",
                                           "--source",
                                           "cli",
                                           "--payload",
                                           R"({"request_id":"req-9","email":"a@b.example","slot_id":"slot-1"})"};

TEST_F(DevProgram, ReloadsEditsAndServesItsState) {
  auto session = start_session();
  auto d = inspection::read_descriptor(app_);
  ASSERT_TRUE(d.has_value());
  EXPECT_NE(
      std::find(session->lines().begin(), session->lines().end(), "Inspection API listening on " + d->listen_addr),
      session->lines().end());
  struct stat st {};
  ASSERT_EQ(::stat(inspection::descriptor_path(app_).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((app_ / ".tesmar").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto first = status();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->listen_addr, d->listen_addr);
  ASSERT_FALSE(first->recent_events.empty());
  EXPECT_EQ(first->recent_events.front().kind, "shell_ready");
  EXPECT_EQ(first->observation_count, 0u);

  // An append by another process shows in the next answer.
  ASSERT_EQ(run(kObserve).status, 0);
  EXPECT_EQ(wait_status([](const auto& s) { return s.observation_count == 1; }).observation_head, 1u);

  // A saved mapper reloads the mappers and replays the lineage.
  append_to("mappings/inbound.rhai", "\n// edited\n");
  auto mapped =
      wait_status([](const auto& s) { return s.last_reload && s.last_reload->reload_path == "mapper_replay"; });
  EXPECT_EQ(mapped.last_reload->changed_paths, std::vector<std::string>{"mappings/inbound.rhai"});
  ASSERT_TRUE(mapped.last_replay);
  EXPECT_EQ(mapped.last_replay->fixture, "lineage:default");
  EXPECT_EQ(mapped.last_replay->observation_count, 1u);
  EXPECT_TRUE(session->wait_for_line("hot-reload MapperReplay in", 5s));

  // A broken rule file fails the reload; the session keeps running and the fix clears it.
  const std::string rules = test_support::slurp(app_ / "ontology/rules.dh");
  append_to("ontology/rules.dh", "\nthis is not a rule\n");
  auto broken = wait_status([](const auto& s) { return s.last_error.has_value(); });
  EXPECT_EQ(broken.recent_events.front().kind, "error");
  EXPECT_TRUE(session->wait_for_line("hot-reload failed: ", 5s));
  test_support::write_file(app_ / "ontology/rules.dh", rules);
  auto fixed = wait_status(
      [](const auto& s) { return !s.last_error && s.last_reload && s.last_reload->reload_path == "semantic_rebuild"; });
  EXPECT_EQ(fixed.recent_events.front().kind, "reload");
  EXPECT_TRUE(session->wait_for_line("hot-reload ontology in", 5s));
  EXPECT_TRUE(session->wait_for_line("  Monotonicity: ", 5s));

  // A new fixture only reloads the manifest.
  test_support::write_file(app_ / "fixtures/second.jsonl", "");
  auto fixtures = wait_status([](const auto& s) { return s.fixture_file_count == 2; });
  EXPECT_EQ(fixtures.last_reload->reload_path, "fixture_refresh");

  // Ctrl-C ends the session within a second and takes its descriptor with it.
  const auto interrupted = std::chrono::steady_clock::now();
  session->signal(SIGINT);
  auto exit = session->wait(5s);
  EXPECT_LT(std::chrono::steady_clock::now() - interrupted, 1s);
  ASSERT_TRUE(exit);
  EXPECT_EQ(*exit, 0);
  EXPECT_FALSE(fs::exists(inspection::descriptor_path(app_)));
  EXPECT_TRUE(session->wait_for_line("Shell stopped.", 2s));
}

TEST_F(DevProgram, CommandsForwardToTheSessionAndFallBackWhenItIsGone) {
  auto session = start_session();

  auto replay = run({"replay", "fixtures/happy-path.jsonl"});
  EXPECT_EQ(replay.status, 0) << replay.err;
  EXPECT_TRUE(replay.out.starts_with("Replayed fixtures/happy-path.jsonl: 1 observations, ")) << replay.out;
  auto fork = run({"lineage", "fork"});
  EXPECT_EQ(fork.status, 0) << fork.err;
  EXPECT_NE(fork.out.find("\"parent_lineage_id\": \"default\""), std::string::npos) << fork.out;
  EXPECT_NE(fork.out.find("\"fork_head_observation_id\": 1"), std::string::npos) << fork.out;

  auto verify = run({"verify"});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_TRUE(verify.out.starts_with("Verified ")) << verify.out;
  EXPECT_NE(verify.out.find("\nShared runtime: "), std::string::npos) << verify.out;

  auto s = status();
  ASSERT_TRUE(s);
  EXPECT_TRUE(has_event(*s, "replay"));
  EXPECT_TRUE(has_event(*s, "lineage_fork"));
  EXPECT_EQ(s->recent_events.front().kind, "verify");
  EXPECT_TRUE(s->recent_events.front().summary.starts_with("verified ")) << s->recent_events.front().summary;
  EXPECT_TRUE(s->last_verify.has_value());
  EXPECT_EQ(s->last_replay->fixture, "fixtures/happy-path.jsonl");
  EXPECT_EQ(s->observation_count, 1u);

  // The Studio read model comes from the session, with its status inside.
  auto model = run({"studio", "--snapshot"});
  EXPECT_EQ(model.status, 0) << model.err;
  EXPECT_NE(model.out.find("\"session_id\": \"dev-"), std::string::npos);
  EXPECT_NE(model.out.find("\"fixture_replays\": ["), std::string::npos);
  auto direct = inspection::send_request(*inspection::read_descriptor(app_), rq::StudioLiveSnapshot{});
  ASSERT_TRUE(direct.has_value());
  ASSERT_TRUE(std::holds_alternative<rs::StudioLiveSnapshot>(*direct));
  EXPECT_EQ(std::get<rs::StudioLiveSnapshot>(*direct).snapshot.find("observations")->as_array().size(), 1u);

  // A replay into a named lineage never asks the session.
  auto named = run({"replay", "fixtures/happy-path.jsonl", "--lineage", "other"});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_TRUE(named.out.starts_with("Replayed fixtures/happy-path.jsonl into other: ")) << named.out;

  // Killed without stopping, the session leaves its descriptor: ten attempts, then local work.
  session->signal(SIGKILL);
  ASSERT_TRUE(session->wait(5s));
  ASSERT_TRUE(fs::exists(inspection::descriptor_path(app_)));
  const auto started = std::chrono::steady_clock::now();
  auto local = run({"lineage", "fork"});
  EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms);
  EXPECT_EQ(local.status, 0) << local.err;
  EXPECT_NE(local.out.find("\"parent_lineage_id\": \"default\""), std::string::npos) << local.out;

  // A descriptor that cannot be read as one fails the command instead of running it locally.
  test_support::write_file(inspection::descriptor_path(app_), "not a descriptor");
  auto refused = run({"lineage", "fork"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.err.starts_with("failed to parse inspection descriptor ")) << refused.err;
  fs::remove(inspection::descriptor_path(app_));
  auto plain = run({"lineage", "fork"});
  EXPECT_EQ(plain.status, 0) << plain.err;
}

TEST_F(DevProgram, RefusesToStartOnAStaleActivation) {
  ASSERT_EQ(run({"activation", "promote", "--select-for-live"}).status, 0);
  append_to("mappings/inbound.rhai", "\n// the evaluator digest moves\n");
  auto refused = run({"dev"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.err.starts_with("selected activation is stale for evaluator_digest: referenced 'sha256:"))
      << refused.err;
  EXPECT_FALSE(fs::exists(inspection::descriptor_path(app_)));
}

}  // namespace
}  // namespace tesmar::cli::dev
