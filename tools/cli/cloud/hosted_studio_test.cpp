// The Studio-only hosted functions against the local simulated cell, in process: observation
// targets, hosted appends (heads, idempotency, stale heads) and the hosted worldview.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "cli/app/snapshot.hpp"
#include "cli/cloud/hosted_append.hpp"
#include "cli/cloud/hosted_worldview.hpp"
#include "cli/cloud/local_cell.hpp"
#include "cli/cloud/observation_targets.hpp"
#include "cli/cloud/testing/environment.hpp"
#include "cli/cloud/testing/hosted_data_routes.hpp"
#include "cli/cloud/testing/stand_in.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::cli::app::cloud {
namespace {

namespace json = core::json;

class HostedStudio : public ::testing::Test {
 protected:
  HostedStudio() {
    std::filesystem::copy(TESMAR_EXAMPLE_APP, app_, std::filesystem::copy_options::recursive);
    env_.set("HOME", (root_.path() / "home").string());
    env_.unset("TESMAR_STUDIO_CONFIG_DIR");
    env_.unset("USERPROFILE");
  }

  void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  void write_live_session(const testing::HostedStandIn& stand_in) {
    write(app_ / ".tesmar/cloud/session.json",
          R"({"version":"tesmar_cloud_session_v0","provider":"workos","subject_id":"u","organization_id":"org",)"
          R"("session_token_digest":")" +
              stand_in.session_token() + R"(","management_plane_url":")" + stand_in.management_url() +
              R"(","runtime_cell_url":")" + stand_in.cell_url() +
              R"(","expires_at":"later","selection":{"project_id":"proj","app_id":"app1","environment_id":"dev"}})");
  }
  void write_session(std::string_view scopes =
                         R"("studio.local","cloud.publish","hosted.lineage.read",)"
                         R"("hosted.provenance.read","hosted.evidence.export","telemetry.write")") {
    write(app_ / ".tesmar/cloud/session.json",
          std::string(R"({"version":"tesmar_cloud_session_v0","provider":"local-test","subject_id":"u",)"
                      R"("organization_id":"org","session_token_digest":"sha256:00","management_plane_url":)"
                      R"("local://tesmar-management","runtime_cell_url":"local://tesmar-cell","expires_at":"later",)"
                      R"("scopes":[)") +
              std::string(scopes) + R"(],"selection":{"project_id":"proj","app_id":"app1","environment_id":"dev"}})");
  }
  // A cell with a live activation of `main` (digests of the loaded app unless given), a usable
  // token and `records` observations of main.
  void write_cell(int records, std::string_view heads = "{}", std::optional<std::string> package = std::nullopt) {
    auto snapshot = AppSnapshot::load_with_redaction_mode(app_, RedactionMode::ResolveCredentials).value();
    std::string observations;
    for (int i = 0; i < records; ++i) {
      observations += std::string(i ? "," : "") + R"({"lineage_id":"main","observation_class":"k","payload":{"n":)" +
                      std::to_string(i) + R"(},"observed_at":"2024-01-01T00:00:0)" + std::to_string(i) + R"(.000Z"})";
    }
    observations +=
        std::string(records ? "," : "") +
        R"({"lineage_id":"other","observation_class":"k","payload":1,"observed_at":"2024-01-01T00:00:00.000Z"})";
    write(app_ / ".tesmar/cloud/local-cell.json",
          R"({"version":"tesmar_local_cloud_cell_v0","deployments":[],"exports":[],"live_activation":{)"
          R"("project_id":"proj","app_id":"app1","environment_id":"dev","lineage_id":"main","evaluator_digest":")" +
              snapshot.evaluator_digest + R"(","package_digest":")" + package.value_or(snapshot.package_digest) +
              R"(","activation_epoch":1,"promoted_at":"2024-01-01T00:00:00.000Z"},"runtime_tokens":[{"token_id":"t1",)"
              R"("token_digest":"sha256:t1","app_id":"app1","environment_id":"dev","runtime_endpoint":"e",)"
              R"("scopes":["observe","export"],"status":"issued","issued_at":"2024-01-01T00:00:00.000Z"}],)"
              R"("observations":[)" +
              observations + R"(],"lineage_heads":)" + std::string(heads) + "}");
  }
  LocalCloudCellState cell() const { return load_cell_state(app_ / ".tesmar/cloud/local-cell.json").value(); }
  static std::vector<std::string> codes(const std::vector<CloudObservationTargetDiagnostic>& diagnostics) {
    std::vector<std::string> out;
    for (const auto& d : diagnostics) out.push_back(d.code);
    return out;
  }

  testing::ScopedEnvironment env_;
  test_support::TempDir root_{"tesmar-hosted-studio"};
  std::filesystem::path app_ = root_.path() / "app";
};

TEST_F(HostedStudio, WithoutASessionNothingIsResolved) {
  auto target = execute_cloud_observation_target_command(app_, {});
  ASSERT_TRUE(target.has_value()) << message(target.error());
  EXPECT_EQ(target->provider, "none");
  EXPECT_EQ(codes(target->diagnostics), std::vector<std::string>{"cloud.auth.unauthenticated"});
  EXPECT_EQ(target->target.target_id, "cloud:unresolved");

  auto worldview = execute_cloud_hosted_worldview_command(app_, {"main", std::nullopt, std::nullopt});
  ASSERT_TRUE(worldview.has_value()) << message(worldview.error());
  EXPECT_EQ(worldview->status, "target_unavailable");
  EXPECT_EQ(codes(worldview->diagnostics),
            (std::vector<std::string>{"cloud.auth.unauthenticated", "cloud.worldview.refresh_unavailable"}));
  EXPECT_EQ(worldview->diagnostics[1].message,
            "Hosted worldview refresh is unavailable: cloud command failed: run `tesmar cloud login` before using "
            "hosted cloud commands");
  EXPECT_FALSE(std::filesystem::exists(app_ / ".tesmar/cloud"));
}

TEST_F(HostedStudio, ResolvedTargetIsWritable) {
  write_session();
  write_cell(2, R"({"main":9})");
  auto target = execute_cloud_observation_target_command(app_, {});
  ASSERT_TRUE(target.has_value()) << message(target.error());
  EXPECT_TRUE(target->diagnostics.empty()) << codes(target->diagnostics)[0];
  EXPECT_EQ(target->target.target_id, "cloud:proj/dev/main");
  EXPECT_EQ(target->target.display_label, "Cloud: dev/main");
  EXPECT_EQ(target->target.writability, "writable");
  EXPECT_EQ(target->target.current_observation_head, 9u);
  EXPECT_EQ(target->runtime.append_path, "local://tesmar-cell/v0/apps/app1/envs/dev/observe");
  EXPECT_EQ(target->runtime.token_status, "available");
  EXPECT_EQ(target->target.safety_restrictions, (std::vector<std::string>{"effect_authoritative_activation_required",
                                                                          "raw_runtime_tokens_withheld_from_studio"}));

  auto stale = execute_cloud_observation_target_command(app_, {3, "other"});
  ASSERT_TRUE(stale.has_value());
  EXPECT_EQ(codes(stale->diagnostics),
            (std::vector<std::string>{"cloud.activation_missing", "observation_target.stale_head"}));
  EXPECT_EQ(stale->diagnostics[0].message,
            "No promoted effect-authoritative cloud activation is available for the selected project/app/environment "
            "for lineage 'other'.");
  EXPECT_EQ(stale->diagnostics[1].message,
            "Cloud observation target head is stale: request referenced 3, current head is 1.");
  EXPECT_EQ(stale->target.target_id, "cloud:proj/dev/other");
  EXPECT_EQ(stale->target.writability, "unavailable");
}

TEST_F(HostedStudio, MissingScopesAreReportedTwice) {
  write_session(
      R"("studio.local","cloud.publish","hosted.lineage.read","hosted.provenance.read","hosted.evidence.export")");
  write_cell(0);
  auto target = execute_cloud_observation_target_command(app_, {});
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(codes(target->diagnostics),
            (std::vector<std::string>{"cloud.auth.insufficient_scope", "cloud.auth.insufficient_scope"}));
  EXPECT_EQ(target->diagnostics[0].message,
            "Cloud observation targets require an authenticated Studio session; current state is insufficient_scope.");
  EXPECT_EQ(target->diagnostics[1].message, "Studio cloud session is missing required scopes: telemetry.write.");
}

TEST_F(HostedStudio, LocalAppendRaisesTheHeadAndReplaysByKey) {
  write_session();
  write_cell(2);
  CloudObservationAppendCommand command;
  command.lineage_id = "main";
  command.kind = "k";
  command.payload_json = R"({"b":1,"a":2})";
  command.idempotency_key = "key-1";
  auto first = execute_cloud_observation_append_command(app_, command);
  ASSERT_TRUE(first.has_value()) << message(first.error());
  EXPECT_EQ(first->previous_head, 2u);
  EXPECT_EQ(first->current_head, 3u);
  EXPECT_EQ(first->observation_number, 3u);
  EXPECT_EQ(first->observation_ref, "cloud:main#3");
  EXPECT_EQ(first->hosted_observation_ref, "cloud:main#3");
  EXPECT_FALSE(first->idempotent_replay);
  EXPECT_EQ(first->observation_digest,
            cloud_append_observation_digest("main", "k", core::json::parse(R"({"a":2,"b":1})").value()));
  EXPECT_TRUE(first->runtime_token_id.starts_with("studio-observation-append-sha256:")) << first->runtime_token_id;
  const auto after = cell();
  ASSERT_EQ(after.observations.size(), 4u);
  EXPECT_EQ(after.observations.back().idempotency_key, "key-1");
  EXPECT_EQ(after.observations.back().observation_digest, first->observation_digest);
  const auto tokens = after.runtime_tokens.size();

  command.expected_head = 1;  // stale, but the key is known: the earlier append is replayed
  auto replay = execute_cloud_observation_append_command(app_, command);
  ASSERT_TRUE(replay.has_value()) << message(replay.error());
  EXPECT_TRUE(replay->idempotent_replay);
  EXPECT_EQ(replay->observation_number, 3u);
  EXPECT_EQ(replay->observed_at, first->observed_at);
  EXPECT_EQ(cell().observations.size(), 4u);
  EXPECT_EQ(cell().runtime_tokens.size(), tokens);

  command.payload_json = R"({"a":3})";
  auto conflict = execute_cloud_observation_append_command(app_, command);
  ASSERT_FALSE(conflict.has_value());
  EXPECT_EQ(message(conflict.error()), "cloud command failed: idempotency conflict for cloud observation append");

  command.idempotency_key = "key-2";
  command.expected_head = 1;
  auto stale = execute_cloud_observation_append_command(app_, command);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(message(stale.error()),
            "cloud command failed: cloud observation target head is stale: request referenced 1, current head is 3");
  command.idempotency_key.reset();
  auto unkeyed = execute_cloud_observation_append_command(app_, command);
  ASSERT_FALSE(unkeyed.has_value());
  EXPECT_EQ(message(unkeyed.error()),
            "cloud command failed: cloud observation target unavailable: observation_target.stale_head");
}

TEST_F(HostedStudio, LocalWorldviewReadsTheCellAndChecksThePackage) {
  write_session();
  write_cell(3);
  auto lagging = execute_cloud_hosted_worldview_command(app_, {"main", std::nullopt, 5});
  ASSERT_TRUE(lagging.has_value()) << message(lagging.error());
  EXPECT_EQ(lagging->status, "lagging");
  ASSERT_FALSE(lagging->diagnostics.empty());
  EXPECT_EQ(lagging->diagnostics.back().message,
            "Hosted worldview projection is behind the requested head 5; latest available head is 3.");

  auto available = execute_cloud_hosted_worldview_command(app_, {"main", std::nullopt, 3});
  ASSERT_TRUE(available.has_value()) << message(available.error());
  EXPECT_EQ(available->status, "available");
  ASSERT_EQ(available->observations.size(), 3u);
  EXPECT_EQ(available->observations[2].ref, "cloud:main#3");
  EXPECT_EQ(available->observations[2].source, "tesmar-cloud-local");
  EXPECT_EQ(available->observations[0].payload, R"({"n":0})");
  ASSERT_TRUE(available->hosted_observations_artifact);
  EXPECT_EQ(*available->hosted_observations_artifact, "generated/verification/hosted-main.observations.jsonl");
  EXPECT_TRUE(std::filesystem::exists(app_ / *available->hosted_observations_artifact));
  EXPECT_EQ(cell().lineage_heads.at("main"), 3u);

  auto mismatch = execute_cloud_hosted_worldview_command(app_, {"main", std::string("sha256:other"), std::nullopt});
  ASSERT_TRUE(mismatch.has_value());
  EXPECT_EQ(mismatch->status, "target_unavailable");
  EXPECT_EQ(mismatch->diagnostics.back().code, "cloud.worldview.evaluator_mismatch");

  write_cell(3, "{}", std::string("sha256:stale"));
  std::filesystem::remove_all(app_ / "generated");
  auto stale = execute_cloud_hosted_worldview_command(app_, {"main", std::nullopt, std::nullopt});
  ASSERT_TRUE(stale.has_value());
  EXPECT_EQ(stale->status, "lagging");
  EXPECT_EQ(stale->remediation,
            std::vector<std::string>{"Reload or republish the matching evaluation package before deriving hosted facts "
                                     "locally."});
  EXPECT_FALSE(std::filesystem::exists(app_ / "generated"));
}

TEST_F(HostedStudio, LiveTargetWithBothPlanesDownIsOffline) {
  write(app_ / ".tesmar/cloud/session.json",
        R"({"version":"tesmar_cloud_session_v0","provider":"workos","subject_id":"u","organization_id":"org",)"
        R"("session_token_digest":"t","management_plane_url":"http://127.0.0.1:1","runtime_cell_url":)"
        R"("http://127.0.0.1:1/","expires_at":"later","selection":{"project_id":"proj","app_id":"app1",)"
        R"("environment_id":"dev"}})");
  write_cell(0);
  auto target = execute_cloud_observation_target_command(app_, {});
  ASSERT_TRUE(target.has_value()) << message(target.error());
  ASSERT_GE(target->diagnostics.size(), 2u);
  EXPECT_EQ(target->diagnostics[0],
            cloud_target_diagnostic("cloud.runtime_unavailable", "error",
                                    "Cloud observation targets require an authenticated Studio session; current "
                                    "state is offline."));
  EXPECT_EQ(target->diagnostics[1], cloud_target_diagnostic("cloud.runtime_unavailable", "error",
                                                            "The selected cloud runtime cell is not reachable."));
  EXPECT_EQ(target->target.writability, "unavailable");
  EXPECT_EQ(target->runtime.endpoint, "http://127.0.0.1:1/v0/apps/app1/envs/dev");
  EXPECT_EQ(target->target.safety_restrictions.back(), "cloud_runtime_must_be_reachable");

  auto worldview = execute_cloud_hosted_worldview_command(app_, {"main", std::nullopt, std::nullopt});
  ASSERT_TRUE(worldview.has_value()) << message(worldview.error());
  EXPECT_EQ(worldview->status, "offline");
  EXPECT_EQ(worldview->remediation,
            std::vector<std::string>{"Resolve the cloud target diagnostics, then refresh the hosted worldview again."});
}

TEST_F(HostedStudio, LiveAppendPostsThenVerifiesTheHeadAndTheWorldviewWaitsForIt) {
  testing::HostedStandIn stand_in;
  testing::install_hosted_data_routes(stand_in);
  env_.set("TESMAR_CLOUD_HTTP_TIMEOUT_MS", "2000");
  write_live_session(stand_in);
  write_cell(0);
  CloudObservationAppendCommand command;
  command.lineage_id = "main";
  command.kind = "k";
  command.payload_json = R"({"n":1})";
  auto appended = execute_cloud_observation_append_command(app_, command);
  ASSERT_TRUE(appended.has_value()) << message(appended.error());
  EXPECT_EQ(appended->version, "tesmar_live_cloud_management_v0");
  EXPECT_EQ(appended->observation_number, 1u);
  EXPECT_EQ(appended->current_head, 1u);
  EXPECT_TRUE(appended->diagnostics.empty());
  EXPECT_EQ(appended->runtime_endpoint, stand_in.cell_url() + "/v0/apps/app1/envs/dev");
  EXPECT_EQ(cell().lineage_heads.at("main"), 1u);
  const auto posts = stand_in.requests(testing::Plane::Cell, "POST", "/v0/apps/app1/envs/dev/observe");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, R"({"class":"k","lineage_id":"main","payload":{"n":1}})");

  // The export that verifies the head fails: the append stands, with a warning.
  stand_in.script(testing::Plane::Cell, "GET", "/v0/apps/{app}/envs/{env}/export",
                  {testing::StandInAnswer::json(500, R"({"error":"export down"})")});
  auto unverified = execute_cloud_observation_append_command(app_, command);
  ASSERT_TRUE(unverified.has_value()) << message(unverified.error());
  EXPECT_EQ(unverified->observation_number, 2u);
  EXPECT_EQ(unverified->current_head, 2u);
  ASSERT_EQ(unverified->diagnostics.size(), 1u);
  EXPECT_EQ(json::write_compact(unverified->diagnostics[0]),
            R"({"code":"cloud.append_head_unverified","message":"Cloud observation was accepted, but export head )"
            R"(verification is degraded: cloud command failed: runtime export returned HTTP 500: export down",)"
            R"("severity":"warning"})");
  stand_in.script(testing::Plane::Cell, "GET", "/v0/apps/{app}/envs/{env}/export", {});

  auto available = execute_cloud_hosted_worldview_command(app_, {"main", std::nullopt, 2});
  ASSERT_TRUE(available.has_value()) << message(available.error());
  EXPECT_EQ(available->status, "available");
  ASSERT_EQ(available->observations.size(), 2u);
  EXPECT_EQ(available->observations[0].ref, "obs-1");
  EXPECT_EQ(available->managed_runtime_truth, "hosted_wasm_runtime");
  ASSERT_TRUE(available->hosted_export_digest);
  EXPECT_TRUE(available->hosted_export_digest->starts_with("sha256:"));

  const auto started = std::chrono::steady_clock::now();
  auto lagging = execute_cloud_hosted_worldview_command(app_, {"main", std::nullopt, 5});
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(lagging.has_value()) << message(lagging.error());
  EXPECT_EQ(lagging->status, "lagging");
  EXPECT_EQ(lagging->diagnostics.back().message,
            "Hosted worldview projection is behind the requested head 5; latest available head is 2.");
  EXPECT_GE(waited, std::chrono::milliseconds(700));
  EXPECT_LT(waited, std::chrono::seconds(5));
  for (const auto& request : stand_in.requests()) {
    for (const auto& token : stand_in.issued_runtime_tokens()) {
      EXPECT_EQ(request.body.find(token), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tesmar::cli::app::cloud
