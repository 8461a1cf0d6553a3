#include "shell/runtime_version/runtime_identity.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace tesmar::shell::runtime_version {
namespace {

std::string text(const RuntimeIdentity& identity) {
  core::json::Writer w;
  identity.write_json(w);
  return w.take_text();
}

TEST(RuntimeIdentity, InterfaceTextIsTheContractedDocument) {
  EXPECT_EQ(kEvaluatorInterfaceText.size(), 2397u);
  EXPECT_TRUE(kEvaluatorInterfaceText.starts_with("package tesmar:evaluator;\n\ninterface types {\n"));
  EXPECT_TRUE(kEvaluatorInterfaceText.ends_with("-> run-output;\n}\n"));
}

TEST(RuntimeIdentity, LocalRolesDifferOnlyInFamilyAndCheckTime) {
  auto cli = local_cli_runtime_identity();
  auto serve = studio_serve_runtime_identity();
  serve.freshness.checked_at = cli.freshness.checked_at;
  serve.endpoint_family = cli.endpoint_family;
  EXPECT_EQ(text(cli), text(serve));
  const std::string t = text(studio_serve_runtime_identity());
  EXPECT_NE(t.find(R"("endpoint_family":"studio_serve","runtime_role":"local_authoritative")"), std::string::npos);
  EXPECT_NE(t.find(R"("built_at":null)"), std::string::npos);
  EXPECT_NE(t.find(R"("component_digests":{"evaluator_component":"sha256:)"), std::string::npos);
  EXPECT_NE(t.find(R"("effect_broker_contract_version":"tesmar.managed-effect-broker.v0")"), std::string::npos);
  EXPECT_EQ(runtime_identity(RuntimeEndpointFamily::CloudRuntimeCell, RuntimeRole::HostedAuthoritative)
                .effect_broker_contract_version,
            "tesmar.managed-cloud-v1-effect-broker.v1");
}

TEST(RuntimeIdentity, ReceiptContractNamesTheSchemaDigest) {
  const auto contracts = current_platform_receipt_contracts();
  ASSERT_EQ(contracts.size(), 1u);
  const auto& c = contracts.at("llm.assistant_reply_result");
  EXPECT_EQ(c.contract_id, "llm.assistant_reply_result/v2");
  ASSERT_TRUE(c.schema_digest);
  EXPECT_EQ(c.schema_digest->size(), 71u);
}

TEST(RuntimeIdentity, ReadingKeepsWrittenIdentitiesAndRefusesWhatIsNotOne) {
  const std::string written = text(cloud_runtime_cell_identity());
  auto back = runtime_identity_from_json_text(written);
  ASSERT_TRUE(back.has_value()) << back.error().text;
  EXPECT_EQ(text(*back), written);

  auto tree = *core::json::parse(written);
  tree.as_object().erase("built_at");
  tree.as_object().emplace("added_by_newer_service", 1);
  tree.as_object()["runtime_role"] = "deprecated";
  ASSERT_TRUE(runtime_identity_from_json(tree).has_value());
  tree.as_object()["endpoint_family"] = "edge";
  EXPECT_EQ(runtime_identity_from_json(tree).error().text,
            "unknown variant `edge`, expected one of `local_cli`, `studio_serve`, `cloud_management`, "
            "`cloud_runtime_cell`, `hosted_evaluator`, `managed_effect_broker`");
  tree.as_object()["endpoint_family"] = "local_cli";
  tree.as_object().erase("freshness");
  EXPECT_EQ(runtime_identity_from_json(tree).error().text, "missing field `freshness`");
  EXPECT_FALSE(runtime_identity_from_json_text(R"({"version":"a","version":"b"})").has_value());
}

TEST(RuntimeIdentity, HostedRolesSpeakTheManagedBrokerContract) {
  EXPECT_EQ(cloud_management_runtime_identity().effect_broker_contract_version, "tesmar.managed-effect-broker.v0");
  for (const auto& id :
       {cloud_runtime_cell_identity(), hosted_evaluator_runtime_identity(), managed_effect_broker_runtime_identity()}) {
    EXPECT_EQ(id.effect_broker_contract_version, "tesmar.managed-cloud-v1-effect-broker.v1");
    EXPECT_EQ(id.runtime_role, RuntimeRole::HostedAuthoritative);
  }
}

TEST(RuntimeIdentity, TimestampIsRfc3339Utc) {
  const std::string t = current_timestamp();
  EXPECT_EQ(t.back(), 'Z');
  EXPECT_EQ(t[4], '-');
  EXPECT_EQ(t[10], 'T');
}

}  // namespace
}  // namespace tesmar::shell::runtime_version
