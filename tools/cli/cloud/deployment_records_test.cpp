#include "cli/cloud/deployment_records.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::app::cloud {
namespace {

template <class T>
std::string text(const T& record) {
  core::json::Writer w;
  record.write_json(w);
  return w.take_text();
}

constexpr std::string_view kRequiredOnly = R"({
  "project_id": "p", "app_id": "a", "environment_id": "e", "lineage_id": "main",
  "evaluator_digest": "sha256:ev", "package_digest": "sha256:pk",
  "package_artifact": "generated/tesmar-v1/app.evaluation-package.json", "package_artifact_digest": "sha256:art",
  "verification_status": "passed", "verification_bundle": "generated/verification/bundle.json",
  "deployed_at": "2026-01-01T00:00:00.000Z"
})";

TEST(CloudDeploymentRecord, AnOldRecordReadsWithEveryDefault) {
  auto d = CloudDeploymentRecord::from_json(kRequiredOnly);
  ASSERT_TRUE(d.has_value()) << d.error().text;
  EXPECT_EQ(d->schema_version, "tesmar_cloud_deployment_record_v1");
  EXPECT_EQ(d->runtime_role, "wasm_authoritative");
  EXPECT_EQ(d->source_app_identity, "");
  EXPECT_EQ(d->redaction_status, "unknown");
  EXPECT_EQ(d->lifecycle_status, "deployed");
  EXPECT_FALSE(d->archived_at.has_value());
  EXPECT_TRUE(d->effect_capabilities.empty());
  EXPECT_TRUE(d->effect_broker.configured_capabilities.empty());
  EXPECT_EQ(d->effect_broker.supported_capabilities.size(), 6u);
  EXPECT_EQ(d->compatibility, legacy_unknown_cloud_package_compatibility());
  EXPECT_EQ(d->runtime_identity.endpoint_family, shell::runtime_version::RuntimeEndpointFamily::CloudRuntimeCell);
  EXPECT_EQ(d->runtime_compatibility.status, shell::runtime_version::RuntimeCompatibilityStatus::Current);
  EXPECT_EQ(d->evaluator_component_digest, hosted_evaluator_component_digest());

  // Written again it keeps every key in order and reads back to the same text.
  const std::string written = text(*d);
  EXPECT_TRUE(written.starts_with(R"({"schema_version":"tesmar_cloud_deployment_record_v1","project_id":"p",)"));
  EXPECT_EQ(written.find("archived_at"), std::string::npos);
  EXPECT_EQ(text(*CloudDeploymentRecord::from_json(written)), written);
}

TEST(CloudDeploymentRecord, ReadingRefusesWhatIsNotARecord) {
  struct Case {
    std::string edit_from, edit_to;
    std::string error;
  };
  const Case cases[] = {
      {R"("project_id": "p", )", "", "missing field `project_id`"},
      {R"("deployed_at": "2026-01-01T00:00:00.000Z")", R"("x": 1)", "missing field `deployed_at`"},
      {R"("verification_status": "passed")", R"("verification_status": "PASSED")",
       "unknown variant `PASSED`, expected `passed` or `failed`"},
      {R"("app_id": "a")", R"("app_id": "a", "app_id": "b")", "duplicate field `app_id`"},
  };
  for (const auto& c : cases) {
    std::string doc(kRequiredOnly);
    doc.replace(doc.find(c.edit_from), c.edit_from.size(), c.edit_to);
    auto d = CloudDeploymentRecord::from_json(doc);
    ASSERT_FALSE(d.has_value()) << doc;
    EXPECT_TRUE(d.error().text.starts_with(c.error)) << d.error().text;
  }
  std::string object_form(kRequiredOnly);
  object_form.replace(object_form.find(R"("passed")"), 8, R"({"passed": null})");
  EXPECT_TRUE(CloudDeploymentRecord::from_json(object_form).has_value());
  std::string nulls(kRequiredOnly);
  nulls.replace(nulls.find(R"("deployed_at")"), 0, R"("archived_at": null, "archive_reason": null, "extra": [1], )");
  auto d = CloudDeploymentRecord::from_json(nulls);
  ASSERT_TRUE(d.has_value()) << d.error().text;
  EXPECT_FALSE(d->archived_at.has_value());
}

TEST(CloudActivationRecord, DefaultsAndRequiredEpoch) {
  constexpr std::string_view kActivation = R"({
    "project_id": "p", "app_id": "a", "environment_id": "e", "lineage_id": "main",
    "evaluator_digest": "sha256:ev", "package_digest": "sha256:pk", "activation_epoch": 3,
    "promoted_at": "2026-01-01T00:00:00.000Z"})";
  auto a = CloudActivationRecord::from_json(kActivation);
  ASSERT_TRUE(a.has_value()) << a.error().text;
  EXPECT_TRUE(a->effect_authoritative);
  EXPECT_EQ(a->effect_execution_status, "permitted");
  EXPECT_EQ(a->activation_identity, "");
  EXPECT_EQ(a->lifecycle_status, "active");
  const std::string written = text(*a);
  EXPECT_EQ(text(*CloudActivationRecord::from_json(written)), written);

  std::string negative(kActivation);
  negative.replace(negative.find("3,"), 1, "-3");
  EXPECT_FALSE(CloudActivationRecord::from_json(negative).has_value());
  std::string missing(kActivation);
  missing.replace(missing.find(R"("activation_epoch": 3,)"), 22, "");
  EXPECT_EQ(CloudActivationRecord::from_json(missing).error().text, "missing field `activation_epoch`");
}

TEST(CloudPackageCompatibility, AcceptedAndLegacyRecords) {
  const auto accepted = accepted_cloud_package_compatibility("sha256:ev", "sha256:pk");
  const std::string t = text(accepted);
  EXPECT_EQ(t.find("max_tesmar_engine_version"), std::string::npos);
  EXPECT_EQ(t.find("quarantine_reason"), std::string::npos);
  EXPECT_EQ(*CloudPackageCompatibility::from_value(*core::json::parse(t)), accepted);

  auto legacy = legacy_unknown_cloud_package_compatibility();
  EXPECT_EQ(legacy.status, "quarantined");
  EXPECT_FALSE(legacy.can_publish || legacy.can_activate || legacy.can_execute_effects);
  legacy.max_tesmar_engine_version = "9.9.9";
  const std::string lt = text(legacy);
  EXPECT_EQ(*CloudPackageCompatibility::from_value(*core::json::parse(lt)), legacy);

  auto tree = *core::json::parse(lt);
  tree.as_object().erase("diagnostics");
  EXPECT_EQ(CloudPackageCompatibility::from_value(tree).error().text, "missing field `diagnostics`");
}

}  // namespace
}  // namespace tesmar::cli::app::cloud
