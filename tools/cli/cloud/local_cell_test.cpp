#include "cli/cloud/local_cell.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "shell/manifest/manifest.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::cli::app::cloud {
namespace {

using test_support::slurp;
using test_support::TempDir;

CloudDeploymentRecord deployment(std::string lineage, std::string package) {
  CloudDeploymentRecord d;
  d.project_id = "p";
  d.app_id = "a";
  d.environment_id = "e";
  d.lineage_id = std::move(lineage);
  d.evaluator_digest = "sha256:ev";
  d.package_digest = std::move(package);
  d.effect_broker = cloud_effect_broker_state({});
  d.compatibility = accepted_cloud_package_compatibility(d.evaluator_digest, d.package_digest);
  d.runtime_identity = shell::runtime_version::cloud_runtime_cell_identity();
  d.runtime_compatibility = default_cloud_runtime_compatibility();
  d.deployed_at = "2026-01-01T00:00:00.000Z";
  return d;
}

TEST(LocalCloudCell, AMissingFileIsTheEmptyStateAndIsNotCreated) {
  TempDir dir;
  const auto path = dir / ".tesmar/cloud/local-cell.json";
  auto cell = load_cell_state(path);
  ASSERT_TRUE(cell.has_value());
  EXPECT_EQ(cell->version, "tesmar_local_cloud_cell_v0");
  EXPECT_TRUE(cell->deployments.empty());
  EXPECT_FALSE(cell->live_activation.has_value());
  EXPECT_FALSE(std::filesystem::exists(dir / ".tesmar"));
}

TEST(LocalCloudCell, AMinimalFileLoadsAndIsWrittenBackWithEveryKey) {
  TempDir dir;
  const auto path = dir / ".tesmar/cloud/local-cell.json";
  dir.write(".tesmar/cloud/local-cell.json", R"({"version": "x", "deployments": [], "exports": [], "other": 1})");
  auto cell = load_cell_state(path);
  ASSERT_TRUE(cell.has_value());
  ASSERT_TRUE(write_json(path, *cell).has_value());
  EXPECT_EQ(slurp(path),
            "{\n  \"version\": \"x\",\n  \"deployments\": [],\n  \"live_activation\": null,\n  \"exports\": [],\n"
            "  \"runtime_tokens\": [],\n  \"observations\": [],\n  \"lineage_heads\": {}\n}");

  dir.write(".tesmar/cloud/local-cell.json", R"({"version": "x", "deployments": []})");
  auto broken = load_cell_state(path);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(message(broken.error()), "failed to decode artifact " + path.string() + ": missing field `exports`");
}

TEST(LocalCloudCell, DeploymentsRoundTripAndHeadsNeverFall) {
  TempDir dir;
  const auto path = dir / "cell/local-cell.json";
  LocalCloudCellState cell;
  auto archived = deployment("main", "sha256:two");
  archived.lifecycle_status = "archived";
  archived.archived_at = "2026-01-02T00:00:00.000Z";
  cell.deployments = {deployment("main", "sha256:one"), archived, deployment("other", "sha256:three")};
  ASSERT_TRUE(write_json(path, cell).has_value());
  const std::string first = slurp(path);
  auto back = load_cell_state(path);
  ASSERT_TRUE(back.has_value());
  ASSERT_TRUE(write_json(path, *back).has_value());
  EXPECT_EQ(slurp(path), first);

  EXPECT_EQ(latest_deployment_for_lineage(back->deployments, "main")->package_digest, "sha256:two");
  EXPECT_EQ(message(latest_deployment_for_lineage(back->deployments, "x").error()),
            "cloud command failed: no hosted deployment has been recorded for lineage 'x'");

  ASSERT_TRUE(remember_cloud_lineage_head(path, "main", 5).has_value());
  ASSERT_TRUE(remember_cloud_lineage_head(path, "main", 3).has_value());
  ASSERT_TRUE(remember_cloud_lineage_head(path, "zero", 0).has_value());
  auto heads = load_cell_state(path)->lineage_heads;
  EXPECT_EQ(heads.at("main"), 5u);
  EXPECT_EQ(heads.at("zero"), 0u);
}

TEST(LocalCloudCell, BrokerInForcePrefersTheLiveActivation) {
  LocalCloudCellState cell;
  EXPECT_TRUE(cloud_effect_broker_for_cell(cell).configured_capabilities.empty());
  auto d = deployment("main", "sha256:one");
  d.effect_broker.configured_capabilities.push_back(cloud_effect_capability_config(
      shell::capabilities::TesmarEffectCapability::LogDev, {"capability", {}, {}, {}, {}, false, {}}));
  cell.deployments.push_back(d);
  EXPECT_EQ(cloud_effect_broker_for_cell(cell).configured_capabilities.size(), 1u);
  CloudActivationRecord a;
  a.effect_broker = cloud_effect_broker_state({});
  cell.live_activation = a;
  EXPECT_TRUE(cloud_effect_broker_for_cell(cell).configured_capabilities.empty());
}

TEST(CloudEffectCapabilityConfigs, SortedByCapabilityKindResourceAndRelation) {
  shell::manifest::TesmarManifest m;
  m.capabilities.http_clients = {"zeta"};
  m.capabilities.models = {"gpt"};
  m.capabilities.blob_store = true;
  m.capabilities.dev_log = true;
  m.resources.model["gpt"].credential_ref = "";
  shell::capabilities::TesmarIntentCapabilityBinding fetch;
  fetch.resource = "zeta";
  fetch.retry_policy = "missing-policy";
  m.capabilities.intents.emplace("intent.fetch_page", fetch);
  const auto configs = cloud_effect_capability_configs(m);
  std::vector<std::string> order;
  for (const auto& c : configs) order.push_back(c.capability + "/" + c.binding_kind);
  EXPECT_EQ(order, (std::vector<std::string>{"blob.get/capability", "blob.put/capability", "http.fetch/intent_binding",
                                             "http.fetch/resource", "llm.complete/resource", "log.dev/capability"}));
  EXPECT_EQ(configs[0].retry_class, "safe_auto_retry");
  EXPECT_EQ(configs[1].retry_class, "manual_reconcile");
  EXPECT_FALSE(configs[2].retry_policy.has_value());  // the named policy does not exist
  EXPECT_TRUE(configs[4].credential_ref_present);
  EXPECT_EQ(configs[4].secret_source, "external_credential_ref");

  core::json::Writer w;
  configs[2].write_json(w);
  const std::string t = w.take_text();
  EXPECT_EQ(t.find("retry_policy"), std::string::npos);
  auto back = CloudEffectCapabilityConfig::from_value(*core::json::parse(t));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->resource, "zeta");
}

}  // namespace
}  // namespace tesmar::cli::app::cloud
