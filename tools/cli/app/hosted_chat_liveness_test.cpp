// Hosted chat liveness over the scaffolded chat starter, sound as written, then broken one way
// at a time.
#include "cli/app/hosted_chat_liveness.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "cli/app/verify_command.hpp"
#include "cli/scaffold/scaffold.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::cli::app {
namespace {

namespace fs = std::filesystem;

class HostedChatLiveness : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = scaffold::execute_scaffold_command(root_.path().native(), "chat", std::nullopt, "chat");
    ASSERT_TRUE(made.has_value()) << message(made.error());
  }
  std::vector<HostedChatLivenessDiagnostic> diagnostics() {
    auto snapshot = AppSnapshot::load_with_redaction_mode(app_, RedactionMode::LazyCredentials);
    EXPECT_TRUE(snapshot.has_value()) << message(snapshot.error());
    if (!snapshot) return {};
    return hosted_chat_liveness_diagnostics_for_snapshot(*snapshot);
  }
  // Replaces the first occurrence of `from` in the app file.
  void edit(std::string_view relative, std::string_view from, std::string_view to) {
    std::string text = test_support::slurp(app_ / relative);
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    test_support::write_file(app_ / relative, text);
  }
  test_support::TempDir root_{"tesmar-liveness"};
  fs::path app_ = root_ / "chat";
};

TEST_F(HostedChatLiveness, TheChatStarterIsSound) { EXPECT_TRUE(diagnostics().empty()); }

TEST_F(HostedChatLiveness, AKeyWithoutTheMessageIsAMetadataFinding) {
  edit("tesmar.toml", R"(terminal_key = ["session_id", "message_id"])", R"(terminal_key = ["session_id"])");
  auto found = diagnostics();
  ASSERT_EQ(found.size(), 1u);
  const auto& d = found[0];
  EXPECT_EQ(d.code, "hosted_chat_liveness");
  EXPECT_EQ(d.error_code, CommandErrorCode::HostedChatLivenessMissing);
  EXPECT_EQ(d.agent_id, "sales_chat");
  EXPECT_EQ(d.interface_id, "customer_chat");
  EXPECT_EQ(d.reply_intent, "intent.assistant_reply_requested");
  EXPECT_EQ(d.terminal_predicate, "chat.message_answered");
  EXPECT_EQ(d.message,
            "Hosted production chat requires terminal_predicate and terminal_key metadata. "
            "intent.assistant_reply_requested uses hosted production chat interface 'sales_chat.customer_chat' with "
            "output relation 'chat.assistant_message'. Migration: derive chat.message_answered(session_id, "
            "message_id) from accepted assistant reply evidence and guard reply intents with not "
            "chat.message_answered(session_id, message_id).");
  EXPECT_EQ(d.remediation.size(), 275u);
}

TEST_F(HostedChatLiveness, APredicateDerivedFromNothingAcceptedIsADerivationFinding) {
  edit("ontology/rules.dh", "chat.assistant_message(session_id, message_id, _).",
       "chat.user_message(session_id, message_id, _).");
  auto found = diagnostics();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].message.starts_with("The declared terminal predicate is not positively derived"));
}

TEST_F(HostedChatLiveness, AReplyGuardedByItsOutputAloneIsAGuardFinding) {
  edit("ontology/intents.dh", "not chat.message_answered(session_id, message_id),",
       "not chat.assistant_message(session_id, message_id, _),");
  auto found = diagnostics();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].error_code, CommandErrorCode::HostedChatOutputGuardUnproven);
  EXPECT_TRUE(found[0].message.starts_with("The reply intent is guarded by assistant output/display negation"));
  // Guarding on both is sound.
  edit("ontology/intents.dh", "not chat.assistant_message(session_id, message_id, _),",
       "not chat.assistant_message(session_id, message_id, _),\n  not chat.message_answered(session_id, message_id),");
  EXPECT_TRUE(diagnostics().empty());
}

TEST_F(HostedChatLiveness, ManualInterfacesAreNotChecked) {
  edit("tesmar.toml", R"(terminal_key = ["session_id", "message_id"])", R"(terminal_key = ["session_id"])");
  edit("tesmar.toml", R"(run = "until_quiescent")", R"(run = "manual")");
  EXPECT_TRUE(diagnostics().empty());
}

TEST_F(HostedChatLiveness, VerifyWarnsOfEachFindingBeforeTheSharedRuntime) {
  auto clean = execute_verify_command_with_options(app_, std::nullopt, std::nullopt);
  ASSERT_TRUE(clean.has_value()) << message(clean.error());
  EXPECT_EQ(clean->message.find("Hosted chat preflight warning"), std::string::npos) << clean->message;

  edit("tesmar.toml", R"(terminal_key = ["session_id", "message_id"])", R"(terminal_key = ["session_id"])");
  auto warned = execute_verify_command_with_options(app_, std::nullopt, std::nullopt);
  ASSERT_TRUE(warned.has_value()) << message(warned.error());
  const auto at = warned->message.find(
      "\n\nHosted chat preflight warning [E_HOSTED_CHAT_LIVENESS_MISSING]: Hosted production chat requires");
  ASSERT_NE(at, std::string::npos) << warned->message;
  EXPECT_NE(warned->message.find("\nShared runtime: ", at), std::string::npos) << warned->message;
  EXPECT_EQ(warned->ok, clean->ok);
}

}  // namespace
}  // namespace tesmar::cli::app
