// The deployment commands through the built `tesmar` against the local simulated cell: deploy,
// promote, pause, archive and rollback with their receipts and the cell file they leave, and the
// compatibility gate's verdicts (a passing package, a refused verification, a stored deployment
// without compatibility metadata, a package that may publish but not execute effects).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/cloud/local_cell.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "test_support/program.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::cli::app::cloud {
namespace {

namespace fs = std::filesystem;
using test_support::ProgramOutcome;
using test_support::slurp;
using test_support::write_file;

constexpr std::string_view kLocalSession = R"({
  "version": "tesmar_cloud_session_v0", "provider": "local", "subject_id": "dev", "organization_id": "org-1",
  "session_token_digest": "local-secret-token", "management_plane_url": "local://cell",
  "runtime_cell_url": "local://cell", "expires_at": "never",
  "selection": {"project_id": "proj", "app_id": "app", "environment_id": "dev"}
})";

class LocalCellDeploy : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run(root_.path(), {"scaffold", "shop"}).status, 0);
    write_file(app_ / ".tesmar/cloud/session.json", kLocalSession);
  }
  ProgramOutcome run(const fs::path& cwd, const std::vector<std::string>& args) {
    return test_support::run_program(TESMAR_PROGRAM, args, cwd);
  }
  ProgramOutcome tesmar(const std::vector<std::string>& args) { return run(app_, args); }
  core::json::Value json_of(const ProgramOutcome& o) {
    auto v = core::json::parse(o.out);
    EXPECT_TRUE(v.has_value()) << o.out << o.err;
    return v ? *v : core::json::Value();
  }
  LocalCloudCellState cell() { return *load_cell_state(app_ / ".tesmar/cloud/local-cell.json"); }
  std::string cell_text() { return slurp(app_ / ".tesmar/cloud/local-cell.json"); }

  test_support::TempDir root_{"tesmar-cloud-deploy-test"};
  fs::path app_ = root_ / "shop";
};

std::string member(const core::json::Value& v, std::string_view key) {
  const auto& o = v.as_object();
  auto it = o.find(key);
  if (it == o.end()) return "<missing>";
  if (it->second.is_string()) return it->second.as_string();
  if (it->second.is_null()) return "null";
  if (it->second.is_bool()) return it->second.as_bool() ? "true" : "false";
  if (auto u = it->second.as_u64()) return std::to_string(*u);
  return "<other>";
}

TEST_F(LocalCellDeploy, DeployPromotePauseRollbackArchive) {
  const auto deployed = tesmar({"cloud", "deploy", "--json"});
  ASSERT_EQ(deployed.status, 0) << deployed.err;
  const auto receipt = json_of(deployed);
  EXPECT_EQ(member(receipt, "version"), "tesmar_local_cloud_cell_v0");
  EXPECT_EQ(member(receipt, "lineage_id"), "default");
  EXPECT_EQ(member(receipt, "verification_status"), "passed");
  EXPECT_EQ(member(receipt, "project_id"), "proj");
  EXPECT_EQ(member(receipt.as_object().at("compatibility"), "status"), "compatible");
  EXPECT_EQ(member(receipt.as_object().at("runtime_compatibility"), "status"), "current");
  EXPECT_EQ(member(receipt, "package_artifact"), "generated/tesmar-v1/shop.evaluation-package.json");
  EXPECT_EQ(receipt.as_object().size(), 30u);
  const std::string package = member(receipt, "package_digest");
  EXPECT_EQ(cell().deployments.size(), 1u);
  EXPECT_FALSE(cell().live_activation.has_value());

  const auto text = tesmar({"cloud", "deploy"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, "Deployed package " + package +
                          " for default (passed, compatibility=compatible, admission=target_cell_package_admitted, "
                          "evaluator=hosted_generic_wasm_evaluator_ready, runtime_role=wasm_authoritative; local "
                          "replay=parity_verification_evidence_only)\n");
  EXPECT_EQ(cell().deployments.size(), 2u);

  const auto promoted = tesmar({"cloud", "promote", "--json"});
  ASSERT_EQ(promoted.status, 0) << promoted.err;
  const auto p = json_of(promoted);
  EXPECT_EQ(member(p, "activation_epoch"), "1");
  EXPECT_EQ(member(p, "activation_identity"), "cloud:proj/app/dev/default@1:" + package);
  EXPECT_EQ(member(p, "activation_authority"), "target_cell_effect_authoritative_activation");
  EXPECT_EQ(p.as_object().size(), 27u);

  const auto paused = tesmar({"cloud", "pause"});
  ASSERT_EQ(paused.status, 0) << paused.err;
  EXPECT_EQ(paused.out, "Paused hosted activation " + package + " for default (effects=paused)\n");
  EXPECT_FALSE(cell().live_activation->effect_authoritative);
  const std::string before = cell_text();
  const auto again = tesmar({"cloud", "pause"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("cloud command failed: no effect-authoritative hosted activation is currently live for "
                           "lineage 'default'"),
            std::string::npos)
      << again.err;
  EXPECT_EQ(cell_text(), before);

  // Both recorded deployments carry the same package: rollback by digest picks it again, epoch 2.
  const auto rolled = tesmar({"cloud", "rollback", "--package-digest", package});
  ASSERT_EQ(rolled.status, 0) << rolled.err;
  EXPECT_EQ(rolled.out, "Rolled back hosted activation to " + package + " for default at epoch 2\n");
  const auto none = tesmar({"cloud", "rollback"});
  EXPECT_NE(none.err.find("no rollback-eligible hosted deployment has been recorded for lineage 'default'"),
            std::string::npos)
      << none.err;

  const auto archived = tesmar({"cloud", "archive", "--json", "--reason", "done"});
  ASSERT_EQ(archived.status, 0) << archived.err;
  const auto a = json_of(archived);
  EXPECT_EQ(member(a, "activation_epoch"), "2");
  EXPECT_EQ(member(a, "reason"), "done");
  EXPECT_EQ(member(a, "live_management_handoff"), "false");
  const auto after = cell();
  EXPECT_FALSE(after.live_activation.has_value());
  EXPECT_EQ(after.deployments.back().lifecycle_status, "archived");
  EXPECT_EQ(after.deployments.back().archive_reason, "done");
  EXPECT_EQ(after.deployments.front().lifecycle_status, "deployed");
  EXPECT_NE(cell_text().find("\"live_activation\": null"), std::string::npos);

  // The archived newest deployment is still what promote takes.
  const auto repromoted = tesmar({"cloud", "promote"});
  ASSERT_EQ(repromoted.status, 0) << repromoted.err;
  EXPECT_TRUE(repromoted.out.starts_with("Promoted " + package + " for default at activation epoch 1 ("))
      << repromoted.out;
  for (const auto* o : {&deployed, &promoted, &archived}) {
    EXPECT_EQ(o->out.find("local-secret-token"), std::string::npos);
  }
}

TEST_F(LocalCellDeploy, RefusalsLeaveTheCellUnchanged) {
  // No session at all.
  fs::remove(app_ / ".tesmar/cloud/session.json");
  auto o = tesmar({"cloud", "deploy"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("run `tesmar cloud login` before using hosted cloud commands"), std::string::npos) << o.err;
  write_file(app_ / ".tesmar/cloud/session.json", kLocalSession);

  o = tesmar({"cloud", "promote", "--lineage", "main"});
  EXPECT_NE(o.err.find("no hosted deployment has been recorded for lineage 'main'"), std::string::npos) << o.err;
  o = tesmar({"cloud", "pause"});
  EXPECT_NE(o.err.find("no effect-authoritative hosted activation is currently live"), std::string::npos) << o.err;

  // A failing fixture: refused before anything is recorded, the package and bundle stay on disk.
  write_file(app_ / "fixtures/happy-path.expected.json",
             R"({"facts":[{"relation":"booking.request_received","value":["req-9","x","y"]}]})");
  o = tesmar({"cloud", "deploy"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("cloud command failed: local verification failed; refusing to publish to cloud. "
                       "failed_fixtures=1 [fixtures/happy-path.jsonl(passed=false"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("; bundle="), std::string::npos);
  EXPECT_FALSE(fs::exists(app_ / ".tesmar/cloud/local-cell.json"));
  EXPECT_TRUE(fs::exists(app_ / "generated/tesmar-v1/shop.evaluation-package.json"));
}

TEST_F(LocalCellDeploy, TheGateRefusesLegacyAndEffectlessPackages) {
  ASSERT_EQ(tesmar({"cloud", "deploy"}).status, 0);
  auto state = cell();

  // A deployment stored before compatibility metadata existed reads as quarantined.
  auto text = cell_text();
  auto tree = *core::json::parse(text);
  auto& d = tree.as_object().at("deployments").as_array().at(0).as_object();
  d.erase("compatibility");
  write_file(app_ / ".tesmar/cloud/local-cell.json", core::json::write_pretty(tree));
  const std::string legacy = cell_text();
  auto o = tesmar({"cloud", "promote"});
  EXPECT_EQ(o.status, 1);
  const std::string p = state.deployments[0].package_digest;
  EXPECT_NE(o.err.find("cloud command failed: cloud.compatibility.incompatible: refusing to activate package " + p +
                       " for evaluator " + state.deployments[0].evaluator_digest +
                       " before effect-authoritative activation. quarantine_reason=missing_compatibility_metadata; "
                       "failures=[evaluation_package_schema=legacy_unknown expected=tesmar_evaluation_package_v1; "
                       "compatibility_deployment_record_schema=legacy_unversioned "
                       "expected=tesmar_cloud_deployment_record_v1; compatibility_evaluator_digest=unknown expected=" +
                       state.deployments[0].evaluator_digest + "; compatibility_package_digest=unknown expected=" + p +
                       "; can_activate=false; can_execute_effects=false; status=quarantined]; "
                       "diagnostics=[error:cloud.compatibility.metadata_missing:"),
            std::string::npos)
      << o.err;
  o = tesmar({"cloud", "rollback"});
  EXPECT_NE(o.err.find("refusing to activate package"), std::string::npos) << o.err;
  EXPECT_EQ(cell_text(), legacy);

  // A compatible package that may not execute effects publishes but does not activate.
  state.deployments[0].compatibility.can_execute_effects = false;
  ASSERT_TRUE(write_json(app_ / ".tesmar/cloud/local-cell.json", state).has_value());
  o = tesmar({"cloud", "promote"});
  EXPECT_NE(o.err.find("quarantine_reason=compatibility_check_failed; failures=[can_execute_effects=false]; "
                       "diagnostics=[info:cloud.compatibility.accepted:"),
            std::string::npos)
      << o.err;
}

TEST_F(LocalCellDeploy, PromoteTakesTheNextEpochAndRefusesUnverifiedPackages) {
  ASSERT_EQ(tesmar({"cloud", "deploy", "--lineage", "b"}).status, 0);
  auto state = cell();
  // Lineage "a" holds the live activation at epoch 4: promoting "b" replaces it with epoch 5.
  CloudActivationRecord live;
  live.project_id = "proj";
  live.app_id = "app";
  live.environment_id = "dev";
  live.lineage_id = "a";
  live.evaluator_digest = state.deployments[0].evaluator_digest;
  live.package_digest = "sha256:other";
  live.activation_epoch = 4;
  live.effect_broker = cloud_effect_broker_state({});
  live.compatibility = legacy_unknown_cloud_package_compatibility();
  live.runtime_compatibility = default_cloud_runtime_compatibility();
  live.promoted_at = "2026-01-01T00:00:00.000Z";
  state.live_activation = live;
  ASSERT_TRUE(write_json(app_ / ".tesmar/cloud/local-cell.json", state).has_value());
  auto o = tesmar({"cloud", "promote", "--lineage", "b"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find(" for b at activation epoch 5 "), std::string::npos) << o.out;
  EXPECT_EQ(cell().live_activation->lineage_id, "b");

  // Pausing "a", which is no longer live, names the lineage.
  o = tesmar({"cloud", "pause", "--lineage", "a"});
  EXPECT_NE(o.err.find("currently live for lineage 'a'"), std::string::npos) << o.err;

  state = cell();
  state.deployments[0].verification_status = CloudPackageVerificationStatus::Failed;
  ASSERT_TRUE(write_json(app_ / ".tesmar/cloud/local-cell.json", state).has_value());
  const std::string before = cell_text();
  o = tesmar({"cloud", "promote", "--lineage", "b"});
  EXPECT_NE(o.err.find("cloud command failed: package " + state.deployments[0].package_digest +
                       " is not verified for promotion"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(cell_text(), before);
  // Rollback does not look at the verification status.
  o = tesmar({"cloud", "rollback", "--lineage", "b", "--package-digest", state.deployments[0].package_digest});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(cell().live_activation->activation_epoch, 6u);
}

}  // namespace
}  // namespace tesmar::cli::app::cloud
