// Write-policy previews over the scaffolded chat starter: the customer's chat message is
// admitted only where the lineage's worldview grants that customer access to the session.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/app/write_policy.hpp"
#include "cli/scaffold/scaffold.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::cli::app {
namespace {

namespace fs = std::filesystem;
using core::json::Value;

class WritePolicyPreview : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = scaffold::execute_scaffold_command(root_.path().native(), "chat", std::nullopt, "chat");
    ASSERT_TRUE(made.has_value()) << message(made.error());
    auto loaded = AppSnapshot::load_with_redaction_mode(root_ / "chat", RedactionMode::LazyCredentials);
    ASSERT_TRUE(loaded.has_value()) << message(loaded.error());
    snapshot_.emplace(std::move(*loaded));
    command_.lineage = "chat:s1";
    command_.kind = "chat.user_message";
    command_.payload = R"({"message_id":"m1","session_id":"s1","text":"hello"})";
    command_.source = "studio";
    command_.create_lineage = true;
    context_.write_policy = "customer_chat_message";
    context_.actor_id = "a1";
    context_.actor_kind = "customer";
    context_.session_id = "s1";
    context_.source = "headers";
  }
  static core::canonical::Observation grant(std::string actor) {
    return {"access.grant", R"({"actor_id":")" + actor + R"(","session_id":"s1"})", "grant-1",
            "2026-01-01T00:00:00.000Z", "studio"};
  }
  test_support::TempDir root_{"tesmar-write-preview"};
  std::optional<AppSnapshot> snapshot_;
  ObserveCommand command_;
  ObserveWritePolicyContext context_;
};

TEST_F(WritePolicyPreview, ANewLineageGrantsNoAccessSoTheDraftIsRefused) {
  auto record = observe_write_policy_preview(*snapshot_, command_, context_);
  ASSERT_TRUE(record.has_value()) << message(record.error());
  EXPECT_EQ(core::json::write_compact(*record),
            R"({"allowed":false,"code":"write_policy.denied","message":"write policy 'customer_chat_message' denied )"
            R"(observation kind 'chat.user_message'","policy_id":"customer_chat_message","severity":"error"})");
}

TEST_F(WritePolicyPreview, HostedObservationsThatGrantAccessAdmitTheDraft) {
  auto record =
      observe_write_policy_preview_for_observations(*snapshot_, "hosted", "chat:s1", {grant("a1")}, command_, context_);
  ASSERT_TRUE(record.has_value()) << message(record.error());
  EXPECT_EQ(core::json::write_compact(*record),
            R"({"allowed":true,"code":"write_policy.allowed","idempotency_key":"m1","message":"write policy )"
            R"('customer_chat_message' admitted the observation draft against hosted observations",)"
            R"("policy_id":"customer_chat_message","severity":"info"})");
  auto other =
      observe_write_policy_preview_for_observations(*snapshot_, "hosted", "chat:s1", {grant("a2")}, command_, context_);
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->find("allowed")->as_bool());
}

TEST_F(WritePolicyPreview, FailuresThatAreNotRefusalsStayErrors) {
  command_.create_lineage = false;
  command_.lineage = "chat:missing";
  context_.session_id = "missing";
  auto record = observe_write_policy_preview(*snapshot_, command_, context_);
  ASSERT_FALSE(record.has_value());
  EXPECT_EQ(message(record.error()), "lineage 'chat:missing' does not exist");
}

}  // namespace
}  // namespace tesmar::cli::app
