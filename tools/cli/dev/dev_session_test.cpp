// The session in-process: its log lines, its events and its answers, without a child process.
#include "cli/dev/dev_session.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "shell/inspection/client.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::cli::dev {
namespace {

namespace fs = std::filesystem;
namespace inspection = shell::inspection;
namespace rq = inspection::inspection_request;
namespace rs = inspection::inspection_response;
namespace sc = inspection::shell_command;

struct Lines {
  std::mutex mutex;
  std::vector<std::string> lines;
  SessionLogger logger() {
    return [this](std::string line) {
      std::lock_guard lock(mutex);
      lines.push_back(std::move(line));
    };
  }
  std::size_t count(std::string_view line) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }
};

class DevSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::copy(TESMAR_EXAMPLE_APP, app_, fs::copy_options::recursive); }
  test_support::TempDir root_{"tesmar-dev-session"};
  fs::path app_ = root_ / "app";
};

TEST(SessionLogger, EveryLineIsRedacted) {
  std::vector<std::string> seen;
  auto logger = wrap_redacting_logger(shell::redaction::RedactionPolicy::from_secret_values({"hunter2-secret"}),
                                      [&](std::string line) { seen.push_back(std::move(line)); });
  logger("hot-reload failed: token hunter2-secret and Bearer abc.def");
  EXPECT_EQ(seen, std::vector<std::string>{"hot-reload failed: token [redacted] and Bearer [redacted]"});
}

TEST(SessionState, KeepsTheTwentyNewestEventsNewestFirst) {
  SessionState state;
  for (int i = 0; i < 25; ++i) state.push_event("reload", std::to_string(i));
  ASSERT_EQ(state.recent_events.size(), kRecentEventLimit);
  EXPECT_EQ(state.recent_events.front().summary, "24");
  EXPECT_EQ(state.recent_events.back().summary, "5");
}

TEST_F(DevSessionTest, StartsAnswersAndStopsOnce) {
  Lines lines;
  auto session = DevSession::start_with_logger(app_, lines.logger());
  ASSERT_TRUE(session.has_value()) << app::message(session.error());
  const auto& d = (*session)->descriptor();
  EXPECT_EQ(lines.count("Inspection API listening on " + d.listen_addr), 1u);
  EXPECT_EQ(lines.count("Shared Wasm runtime core active: generic_tesmar_wasm_evaluator_interpreter with "
                        "local_filesystem_sqlite_blob_and_secret_adapters"),
            1u);

  auto answer = inspection::send_request(d, rq::Status{});
  ASSERT_TRUE(answer.has_value());
  const auto& status = std::get<rs::Status>(*answer).status;
  EXPECT_EQ(status.api_version, 2u);
  EXPECT_EQ(status.lineage_id, "default");
  EXPECT_EQ(status.recent_events.front().kind, "shell_ready");
  EXPECT_EQ(status.recent_events.front().summary, "Shell ready with inspection API at " + d.listen_addr);
  EXPECT_EQ(status.ontology_file_count, 3u);
  EXPECT_EQ(status.observation_head, status.observation_count);

  // Planes of an empty lineage, and a command that fails answers ok false and counts as a
  // failure.
  auto plane = inspection::send_request(d, rq::FactPlane{0, 10});
  ASSERT_TRUE(plane.has_value());
  EXPECT_TRUE(std::get<rs::FactPlane>(*plane).entries.empty());
  auto listed = inspection::send_request(d, rq::Command{sc::ListContradictions{}});
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(std::get<rs::Command>(*listed).response.ok);
  EXPECT_EQ(std::get<rs::Command>(*listed).response.message, "Found 0 contradiction(s)");
  auto listed_status = std::get<rs::Status>(*inspection::send_request(d, rq::Status{})).status;
  EXPECT_EQ(listed_status.recent_events.front().kind, "contradictions_listed");
  EXPECT_EQ(listed_status.recent_events.front().summary, "Listed 0 contradiction(s) on default");
  auto resolved =
      inspection::send_request(d, rq::Command{sc::CommitContradictionResolution{"c-1", "defer", std::nullopt}});
  ASSERT_TRUE(resolved.has_value());
  const auto& response = std::get<rs::Command>(*resolved).response;
  EXPECT_FALSE(response.ok);
  EXPECT_EQ(response.message, "contradiction 'c-1' does not exist in the active lineage");
  auto after = std::get<rs::Status>(*inspection::send_request(d, rq::Status{})).status;
  EXPECT_EQ(after.last_error, response.message);
  EXPECT_EQ(after.recent_events.front().kind, "error");

  (*session)->stop();
  (*session)->stop();
  session->reset();
  EXPECT_EQ(lines.count("Shell stopped."), 1u);
  EXPECT_FALSE(fs::exists(inspection::descriptor_path(app_)));
}

TEST_F(DevSessionTest, AFailedVerificationIsAnAnswerNotAnError) {
  std::string expected = test_support::slurp(app_ / "fixtures/happy-path.expected.json");
  expected.replace(expected.find("slot-42"), 7, "slot-43");
  test_support::write_file(app_ / "fixtures/happy-path.expected.json", expected);
  Lines lines;
  auto session = DevSession::start_with_logger(app_, lines.logger());
  ASSERT_TRUE(session.has_value()) << app::message(session.error());
  const auto& d = (*session)->descriptor();

  auto answer = inspection::send_request(d, rq::Command{sc::Verify{}});
  ASSERT_TRUE(answer.has_value());
  const auto& response = std::get<rs::Command>(*answer).response;
  EXPECT_FALSE(response.ok);
  EXPECT_TRUE(response.message.starts_with("Verification failed: 1 fixture(s), ")) << response.message;
  ASSERT_TRUE(response.verify.has_value());
  auto status = std::get<rs::Status>(*inspection::send_request(d, rq::Status{})).status;
  EXPECT_EQ(status.recent_events.front().kind, "verify");
  EXPECT_TRUE(status.recent_events.front().summary.starts_with("verification failed for 1 fixture(s) across "))
      << status.recent_events.front().summary;
  EXPECT_FALSE(status.last_error.has_value());
  EXPECT_EQ(status.last_verify, response.verify);
}

TEST_F(DevSessionTest, StartOutsideAnAppWritesNoDescriptor) {
  Lines lines;
  auto session = DevSession::start_with_logger(root_.path(), lines.logger());
  ASSERT_FALSE(session.has_value());
  EXPECT_TRUE(app::message(session.error()).starts_with("could not locate tesmar.toml from "));
  EXPECT_TRUE(lines.lines.empty());
  EXPECT_FALSE(fs::exists(root_ / ".tesmar"));
}

}  // namespace
}  // namespace tesmar::cli::dev
