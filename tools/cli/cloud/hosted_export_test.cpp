// Reading hosted export documents, and the id of a hosted refresh's runtime token.
#include "cli/cloud/hosted_export.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"

namespace tesmar::cli::app::cloud {
namespace {

core::json::Value json(std::string_view text) { return core::json::parse(text).value(); }

TEST(LiveHostedExport, RequiresAnObservationsArray) {
  for (std::string_view document : {"{}", R"({"observations":{}})", "null", "[]"}) {
    auto read = live_hosted_export_from_document(json(document), "main");
    ASSERT_FALSE(read.has_value()) << document;
    EXPECT_EQ(message(read.error()), "cloud command failed: hosted export omitted observations array");
  }
  auto empty = live_hosted_export_from_document(json(R"({"observations":[]})"), "main");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->observations.empty());
  EXPECT_FALSE(empty->runtime_compatibility);
}

TEST(LiveHostedExport, ReadsWhatItCanAndDegradesTheRest) {
  auto read =
      live_hosted_export_from_document(json(R"({"observations":[{"kind":"k","observed_at":"2024-01-02T03:04:05Z"}],
               "diagnostics":[{"code":"c1"},{"severity":"warning"},"x",{"code":"c2","severity":"info","message":"m"}],
               "round_trip":{"shared_runtime_error":"egress refused"},"evaluator_run":{"runtime_role":"degraded"},
               "facts":{},"intents":[1,2],"effects":[{"status":"succeeded"}],"hosted_export_digest":"",
               "projection_source":"p","runtime_truth":7,"runtime_compatibility":null})"),
                                       "main");
  ASSERT_TRUE(read.has_value()) << message(read.error());
  ASSERT_EQ(read->observations.size(), 1u);
  EXPECT_EQ(read->observations[0].ref, "cloud:main#1");
  ASSERT_EQ(read->diagnostics.size(), 2u);
  EXPECT_EQ(read->diagnostics[0],
            cloud_target_diagnostic("c1", "error", "Hosted runtime returned a terminal diagnostic."));
  EXPECT_EQ(read->diagnostics[1], cloud_target_diagnostic("c2", "info", "m"));
  EXPECT_EQ(read->shared_runtime_error, "egress refused");
  EXPECT_EQ(read->runtime_role, "degraded");
  EXPECT_TRUE(read->facts.empty());
  EXPECT_EQ(read->intents.size(), 2u);
  EXPECT_EQ(read->effects.size(), 1u);
  EXPECT_EQ(read->hosted_export_digest, "");
  EXPECT_EQ(read->projection_source, "p");
  EXPECT_FALSE(read->runtime_truth);
  EXPECT_FALSE(read->runtime_compatibility);

  auto string_round_trip = live_hosted_export_from_document(
      json(R"({"observations":[],"round_trip":"boom","runtime_compatibility":{"version":"x"}})"), "main");
  ASSERT_TRUE(string_round_trip.has_value());
  EXPECT_FALSE(string_round_trip->shared_runtime_error);
  EXPECT_FALSE(string_round_trip->runtime_compatibility);
}

TEST(LiveHostedExport, StopsAtTheFirstBadObservation) {
  auto read = live_hosted_export_from_document(
      json(R"({"observations":[{"observed_at":"2024-01-02T03:04:05Z"},{"kind":"k"}]})"), "main");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(message(read.error()), "cloud command failed: hosted observation 'cloud:main#2' omitted observed_at");
}

TEST(HostedRefreshTokenId, IsStablePerLineageAndKeepsTheDigestPrefix) {
  const std::string id = hosted_refresh_token_id("main");
  EXPECT_EQ(id, hosted_refresh_token_id("main"));
  EXPECT_NE(id, hosted_refresh_token_id("other"));
  ASSERT_EQ(id.size(), std::string("studio-hosted-refresh-").size() + 16);
  EXPECT_TRUE(id.starts_with("studio-hosted-refresh-a256")) << id;
}

}  // namespace
}  // namespace tesmar::cli::app::cloud
