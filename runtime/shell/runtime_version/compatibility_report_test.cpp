#include "shell/runtime_version/compatibility_report.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace tesmar::shell::runtime_version {
namespace {

template <class T>
std::string text(const T& record) {
  core::json::Writer w;
  record.write_json(w);
  return w.take_text();
}

RuntimeCompatibilityInput all_local(bool management, bool cell) {
  RuntimeCompatibilityInput in;
  in.local_identity = local_cli_runtime_identity();
  if (management) in.management_identity = cloud_management_runtime_identity();
  if (cell) {
    in.runtime_cell_identity = cloud_runtime_cell_identity();
    in.hosted_evaluator_identity = hosted_evaluator_runtime_identity();
    in.effect_broker_identity = managed_effect_broker_runtime_identity();
  }
  in.management_available = management;
  in.runtime_cell_available = cell;
  return in;
}

std::vector<std::string> codes(const RuntimeCompatibilityReport& r) {
  std::vector<std::string> out;
  for (const auto& d : r.diagnostics) out.push_back(d.code + "/" + std::string(severity_text(d.severity)));
  return out;
}

std::string availability(const RuntimeCompatibilityReport& r) {
  std::string out;
  for (const auto& a : r.actions.by_action) out += a.available ? 'y' : 'n';
  return out;
}

TEST(RuntimeCompatibility, StatusAndActionsFollowTheReachedRoles) {
  struct Case {
    bool management, cell;
    RuntimeCompatibilityStatus status;
    std::string actions;  // publish, promote, refresh, chat, effects, inspection
    std::vector<std::string> codes;
  };
  const Case cases[] = {
      {true, true, RuntimeCompatibilityStatus::Current, "yyyyyy", {}},
      {false,
       false,
       RuntimeCompatibilityStatus::Unsupported,
       "nnnnny",
       {"runtime.compatibility.identity_missing/degraded", "runtime.compatibility.identity_missing/blocking"}},
      {false,
       true,
       RuntimeCompatibilityStatus::Degraded,
       "nnyyyy",
       {"runtime.compatibility.identity_missing/degraded"}},
  };
  for (const auto& c : cases) {
    const auto report = runtime_compatibility_report(all_local(c.management, c.cell));
    EXPECT_EQ(report.status, c.status) << c.management << c.cell;
    EXPECT_EQ(availability(report), c.actions) << c.management << c.cell;
    EXPECT_EQ(codes(report), c.codes) << c.management << c.cell;
    for (std::size_t i = 0; i < kRuntimeActionCount; ++i) {
      EXPECT_EQ(report.blocking_diagnostic_for_action(static_cast<RuntimeAction>(i)) != nullptr,
                !c.cell && static_cast<RuntimeAction>(i) == RuntimeAction::HostedWorldviewRefresh);
    }
  }
  const auto missing = runtime_compatibility_report(all_local(false, true));
  EXPECT_EQ(text(missing.actions.at(RuntimeAction::Publish)),
            R"({"available":false,"severity":"blocking","diagnostics":["runtime.compatibility.identity_missing"]})");
}

TEST(RuntimeCompatibility, ARemoteCellFailingEveryCheckGivesContractAbiAndBrokerInOrder) {
  auto in = all_local(true, true);
  in.runtime_cell_identity->runtime_contract_version = "tesmar.runtime-contract.v2";
  in.runtime_cell_identity->supported_evaluator_abi_versions = {"other"};
  in.runtime_cell_identity->effect_broker_contract_version = "tesmar.managed-effect-broker.v0";
  // A management plane reporting the old broker contract is not checked for it.
  const auto report = runtime_compatibility_report(std::move(in));
  ASSERT_EQ(report.diagnostics.size(), 3u);
  EXPECT_EQ(report.diagnostics[0].message,
            "Runtime contract mismatch for cloud_runtime_cell: local tesmar.runtime-contract.v1 remote "
            "tesmar.runtime-contract.v2.");
  EXPECT_FALSE(report.diagnostics[0].action.has_value());
  EXPECT_EQ(report.diagnostics[1].action, "hosted_worldview_refresh");
  EXPECT_EQ(report.diagnostics[2].message,
            "Effect broker contract mismatch for cloud_runtime_cell: expected tesmar.managed-cloud-v1-effect-broker.v1 "
            "remote tesmar.managed-effect-broker.v0.");
  EXPECT_EQ(availability(report), "nnnnny");
  EXPECT_EQ(report.actions.at(RuntimeAction::HostedChatSend).diagnostics,
            std::vector<std::string>{"runtime.compatibility.effect_broker_contract_mismatch"});
  EXPECT_EQ(report.actions.at(RuntimeAction::Publish).diagnostics,
            std::vector<std::string>{"runtime.compatibility.contract_mismatch"});
  EXPECT_EQ(report.blocking_diagnostic_for_action(RuntimeAction::Publish), nullptr);
}

TEST(RuntimeCompatibility, CallerDiagnosticsBlockOnlyHostedExecutionWhenBlocking) {
  auto warn = all_local(true, true);
  warn.diagnostics.push_back({"x.warn", RuntimeDiagnosticSeverity::Warning, "m", "r", std::nullopt, std::nullopt});
  const auto w = runtime_compatibility_report(std::move(warn));
  EXPECT_EQ(w.status, RuntimeCompatibilityStatus::Compatible);
  EXPECT_EQ(availability(w), "yyyyyy");

  auto block = all_local(true, true);
  block.diagnostics.push_back(*validate_platform_receipt_payload(
      "llm.assistant_reply_result", *core::json::parse(R"({"session_id":"s","message_id":"m","text":""})")));
  const auto b = runtime_compatibility_report(std::move(block));
  EXPECT_EQ(b.status, RuntimeCompatibilityStatus::Unsupported);
  EXPECT_EQ(availability(b), "yyynny");
  EXPECT_EQ(b.diagnostics[0].message,
            "ReceiptContractMismatch: llm.assistant_reply_result used llm.assistant_reply_result/v1; required "
            "llm.assistant_reply_result/v2.");
}

TEST(RuntimeCompatibility, ReceiptContractsByPayloadShape) {
  struct Case {
    const char* payload;
    std::optional<std::string> contract;
  };
  const Case cases[] = {
      {R"({"system_context":{"session_id":"s","message_id":"m"},"model_output":{"text":""}})",
       "llm.assistant_reply_result/v2"},
      {R"({"system_context":{"session_id":"  ","message_id":"m"},"model_output":{"text":"t"},
           "session_id":"","message_id":"","text":""})",
       "llm.assistant_reply_result/v1"},
      {R"({"system_context":{"session_id":"  ","message_id":"m"},"model_output":{"text":"t"}})", std::nullopt},
      {R"({"system_context":{"session_id":"s","message_id":"m"},"model_output":{"text":3}})", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(assistant_reply_result_contract_id(*core::json::parse(c.payload)), c.contract) << c.payload;
  }
  const auto none = validate_platform_receipt_payload("llm.assistant_reply_result", *core::json::parse("{}"));
  ASSERT_TRUE(none.has_value());
  EXPECT_NE(none->message.find(" used unknown; "), std::string::npos);
  EXPECT_FALSE(validate_platform_receipt_payload("other.kind", *core::json::parse("{}")).has_value());
}

TEST(RuntimeCompatibility, ReportsReadBackAndRequireTheirKeys) {
  const auto report = runtime_compatibility_report(all_local(false, true));
  const std::string written = text(report);
  auto back = runtime_compatibility_report_from_json(*core::json::parse(written));
  ASSERT_TRUE(back.has_value()) << back.error().text;
  EXPECT_EQ(text(*back), written);

  auto tree = *core::json::parse(written);
  tree.as_object().erase("effect_broker_identity");
  ASSERT_TRUE(runtime_compatibility_report_from_json(tree).has_value());
  tree.as_object().erase("minimum_required_receipt_contracts");
  EXPECT_EQ(runtime_compatibility_report_from_json(tree).error().text,
            "missing field `minimum_required_receipt_contracts`");
}

}  // namespace
}  // namespace tesmar::shell::runtime_version
