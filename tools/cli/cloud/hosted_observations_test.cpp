// Hosted observation entries as observations, their file-name slug, and the redacted JSONL file.
#include "cli/cloud/hosted_observations.hpp"

#include <gtest/gtest.h>

#include "cli/app/app_command_error.hpp"
#include "core/json/reader.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::cli::app::cloud {
namespace {

core::json::Value json(std::string_view text) { return core::json::parse(text).value(); }

TEST(HostedObservationEntry, TakesFirstNonBlankTextOrDefaults) {
  struct Case {
    std::string_view entry;
    std::uint64_t position;
    std::string_view kind, payload, ref, observed_at, source;
  };
  const Case cases[] = {
      {R"({"kind":"","class":"c","payload":{"b":1,"a":2},"observed_at":"2024-01-02T03:04:05Z"})", 1, "c",
       R"({"a":2,"b":1})", "cloud:main#1", "2024-01-02T03:04:05.000Z", "tesmar-cloud-runtime"},
      {R"({"payload":null,"recorded_at":"2024-01-02T03:04:05+01:00","source":"cell"})", 3, "hosted.observation", "null",
       "cloud:main#3", "2024-01-02T02:04:05.000Z", "cell"},
      {R"({"observation_id":"o-7","observed_at":" ","timestamp":"unix:0"})", 2, "hosted.observation", "{}", "o-7",
       "1970-01-01T00:00:00.000Z", "tesmar-cloud-runtime"},
      {R"({"ref":"r","reference":"x","kind":"k","observed_at":"2024-01-02T03:04:05.5Z","source":"  "})", 4, "k", "{}",
       "r", "2024-01-02T03:04:05.500Z", "tesmar-cloud-runtime"},
  };
  for (const auto& c : cases) {
    auto observation = cloud_observation_from_hosted_value(json(c.entry), "main", c.position);
    ASSERT_TRUE(observation.has_value()) << c.entry << ": " << message(observation.error());
    EXPECT_EQ(observation->kind, c.kind) << c.entry;
    EXPECT_EQ(observation->payload, c.payload) << c.entry;
    EXPECT_EQ(observation->ref, c.ref) << c.entry;
    EXPECT_EQ(observation->observed_at, c.observed_at) << c.entry;
    EXPECT_EQ(observation->source, c.source) << c.entry;
  }
}

TEST(HostedObservationEntry, RefusesMissingOrInvalidTimesNamingTheRef) {
  auto missing = cloud_observation_from_hosted_value(json(R"({"kind":"k","observed_at":""})"), "team", 3);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(message(missing.error()), "cloud command failed: hosted observation 'cloud:team#3' omitted observed_at");
  auto invalid = cloud_observation_from_hosted_value(json(R"({"ref":"r1","observed_at":"yesterday"})"), "team", 1);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_TRUE(message(invalid.error())
                  .starts_with("cloud command failed: hosted observation 'r1' has invalid "
                               "observed_at: "))
      << message(invalid.error());
  EXPECT_FALSE(cloud_observation_from_hosted_value(json("[1]"), "team", 1).has_value());
}

TEST(HostedObservationsSlug, FoldsEverythingButLettersDigitsDashAndUnderscore) {
  struct Case {
    std::string_view lineage, slug;
  };
  const Case cases[] = {
      {"Team Alpha/\xCE\xB2--2", "team-alpha-2"},
      {"__x__", "__x__"},
      {"///", "lineage"},
      {"", "lineage"},
      {"-a-", "a"},
      {"main", "main"},
      {"../etc", "etc"},
  };
  for (const auto& c : cases) EXPECT_EQ(hosted_observations_slug(c.lineage), c.slug) << c.lineage;
}

TEST(HostedObservationsExport, WritesRedactedJsonlWithAStableDigest) {
  test_support::TempDir dir("tesmar-hosted-observations");
  std::vector<core::canonical::Observation> observations = {
      {"k", R"({"key":"s3cret"})", "cloud:main#1", "2024-01-02T03:04:05.000Z", "cell"}};
  const auto policy = shell::redaction::RedactionPolicy::from_secret_values({"s3cret"});
  auto written = write_hosted_observations_export(dir.path(), policy, "Main Line", observations);
  ASSERT_TRUE(written.has_value()) << message(written.error());
  EXPECT_EQ(written->relative_path, "generated/verification/hosted-main-line.observations.jsonl");
  const std::string text = test_support::slurp(dir.path() / written->relative_path);
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  EXPECT_EQ(written->digest, hosted_observations_digest(text));
  auto again = write_hosted_observations_export(dir.path(), policy, "Main Line", observations);
  EXPECT_EQ(again->digest, written->digest);
  EXPECT_NE(hosted_observations_digest(text + " "), written->digest);
}

}  // namespace
}  // namespace tesmar::cli::app::cloud
