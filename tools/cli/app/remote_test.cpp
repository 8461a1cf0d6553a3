// What the command layer makes of a running session's answers: a fake session (the inspection
// server with a handler that answers one fixed payload) stands in for `tesmar dev`.
#include "cli/app/remote.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "cli/app/run.hpp"
#include "cli/app/verify_command.hpp"
#include "shell/inspection/server.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::cli::app {
namespace {

namespace fs = std::filesystem;
namespace inspection = shell::inspection;
namespace rs = inspection::inspection_response;

class RemoteCommand : public ::testing::Test {
 protected:
  void SetUp() override { fs::copy(TESMAR_EXAMPLE_APP, app_, fs::copy_options::recursive); }
  std::unique_ptr<inspection::InspectionServer> fake_session(inspection::InspectionResponse answer) {
    auto server = inspection::InspectionServer::start_with_redaction(
        app_, "basic", "dev-1-2", "2026-01-01T00:00:00.000Z", {"default", 0, "sha256:ev", std::nullopt, std::nullopt},
        shell::redaction::RedactionPolicy(), [answer](const inspection::InspectionRequest&) {
          return std::pair{inspection::InspectionProtocolContext{"default", 0, "sha256:ev", std::nullopt, std::nullopt},
                           answer};
        });
    EXPECT_TRUE(server.has_value()) << message(server.error());
    return server ? std::move(*server) : nullptr;
  }
  test_support::TempDir root_{"tesmar-remote"};
  fs::path app_ = root_ / "app";
};

inspection::CommandResponse completed(std::string text) {
  inspection::CommandResponse r;
  r.ok = true;
  r.message = std::move(text);
  return r;
}

TEST_F(RemoteCommand, TheSessionsAnswerDecidesAndNothingRunsLocally) {
  struct Case {
    const char* name;
    inspection::InspectionResponse answer;
    const char* error;  // nullptr: an answer with `ok` false and the session's text
  };
  const std::vector<Case> cases = {
      {"error answer", rs::Error{"too many requests"}, "running shell rejected the command: too many requests"},
      {"other payload", rs::Status{}, "running shell returned an unexpected response"},
      {"completed without its record", rs::Command{completed("Replayed")},
       "running shell returned an unexpected response"},
      {"failed command", rs::Command{inspection::CommandResponse::failure("lineage 'x' does not exist")}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = fake_session(c.answer);
    auto replay = execute_replay_command_for_lineage(app_, "fixtures/happy-path.jsonl", std::nullopt);
    auto verify = execute_verify_command_with_options(app_, std::nullopt, std::nullopt);
    for (const auto* outcome : {&replay, &verify}) {
      if (c.error) {
        ASSERT_FALSE(outcome->has_value());
        EXPECT_EQ(message(outcome->error()), c.error);
      } else {
        ASSERT_TRUE(outcome->has_value()) << message(outcome->error());
        EXPECT_FALSE((*outcome)->ok);
        EXPECT_TRUE((*outcome)->remote);
        EXPECT_EQ((*outcome)->message, "lineage 'x' does not exist");
      }
    }
  }
  // Nothing ran here: a local run would have opened (and so created) the app's store.
  EXPECT_FALSE(fs::exists(app_ / ".tesmar" / "observations.sqlite3"));
}

}  // namespace
}  // namespace tesmar::cli::app
