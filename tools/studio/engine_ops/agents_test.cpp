// The agent operations over a copy of an app that declares two agents, a sensor and a proposer.
#include "studio/engine_ops/agents.hpp"

#include <gtest/gtest.h>

#include "core/json/writer.hpp"
#include "studio/testing/scoped.hpp"

namespace tesmar::studio::engine_ops {
namespace {

namespace fs = std::filesystem;

template <class R>
std::string text_of(const R& report) {
  core::json::Writer w;
  report.write_json(w);
  return w.take_text();
}

class LazyAgents : public ::testing::Test {
 protected:
  void SetUp() override { fs::copy(TESMAR_RELAY_APP, app_, fs::copy_options::recursive); }
  testing::TempDir root_;
  fs::path app_ = root_ / "app";
};

TEST_F(LazyAgents, GiveTheEngineCommandsReportsFromAFolderInsideTheApp) {
  auto list = execute_agent_list_command_lazy_credentials(app_ / "ontology");
  ASSERT_TRUE(list) << cli::app::message(list.error());
  auto engine_list = cli::app::execute_agent_list_command(app_);
  ASSERT_TRUE(engine_list) << cli::app::message(engine_list.error());
  EXPECT_EQ(text_of(*list), text_of(*engine_list));
  ASSERT_EQ(list->agents.size(), 2u);

  auto triage = execute_agent_inspect_command_lazy_credentials(app_ / "ontology", "triage");
  ASSERT_TRUE(triage) << cli::app::message(triage.error());
  EXPECT_EQ(text_of(*triage), text_of(cli::app::execute_agent_inspect_command(app_, "triage").value()));
  ASSERT_EQ(triage->sensors.size(), 1u);
  EXPECT_EQ(triage->sensors[0].tool_id, "topic_sensor");
  EXPECT_TRUE(triage->proposers.empty());  // the proposer belongs to the other agent

  auto writer = execute_agent_inspect_command_lazy_credentials(app_, "writer");
  ASSERT_TRUE(writer) << cli::app::message(writer.error());
  EXPECT_TRUE(writer->sensors.empty());
  ASSERT_EQ(writer->proposers.size(), 1u);
}

TEST_F(LazyAgents, Failures) {
  auto undeclared = execute_agent_inspect_command_lazy_credentials(app_, "nobody");
  ASSERT_FALSE(undeclared);
  // The engine command's own error, unchanged.
  EXPECT_EQ(cli::app::message(undeclared.error()),
            cli::app::message(cli::app::execute_agent_inspect_command(app_, "nobody").error()));
  EXPECT_TRUE(cli::app::message(undeclared.error()).ends_with("agent 'nobody' is not declared"));
  auto outside = execute_agent_list_command_lazy_credentials(root_.path());
  ASSERT_FALSE(outside);
  EXPECT_TRUE(std::holds_alternative<cli::app::AppCommandError::Manifest>(outside.error().value));
}

}  // namespace
}  // namespace tesmar::studio::engine_ops
