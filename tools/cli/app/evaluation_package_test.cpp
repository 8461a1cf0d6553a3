// The evaluation package built at load: a source changed after the load is refused instead of
// being packaged with the old digests, and mapper budgets reduce to whole milliseconds.
#include "cli/app/evaluation_package.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "cli/app/snapshot.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tesmar::cli::app;

TEST(EvaluationPackage, ASourceChangedAfterTheLoadFailsAndWritesNothing) {
  tesmar::test_support::TempDir root("tesmar-package-test");
  const fs::path app = root / "app";
  fs::copy(TESMAR_EXAMPLE_APP, app, fs::copy_options::recursive);
  auto snapshot = AppSnapshot::load_with_redaction_mode(app, RedactionMode::LazyCredentials);
  ASSERT_TRUE(snapshot) << message(snapshot.error());
  EXPECT_EQ(snapshot->package_digest, artifact_digest(snapshot->package_content));

  tesmar::test_support::write_file(app / "mappings/inbound.rhai",
                                   tesmar::test_support::slurp(app / "mappings/inbound.rhai") + "\n// edited\n");
  auto exported = snapshot->export_evaluation_package();
  ASSERT_FALSE(exported);
  EXPECT_EQ(message(exported.error()), "source file " +
                                           (fs::path(snapshot->manifest.app_dir()) / "mappings/inbound.rhai").string() +
                                           " changed after the app was loaded; run the command again");
  EXPECT_FALSE(fs::exists(app / "generated"));

  auto reloaded = AppSnapshot::load_with_redaction_mode(app, RedactionMode::LazyCredentials);
  ASSERT_TRUE(reloaded);
  EXPECT_NE(reloaded->package_digest, snapshot->package_digest);
  ASSERT_TRUE(reloaded->export_evaluation_package());
}

TEST(MapperLimitsReport, TimeoutInWholeMilliseconds) {
  tesmar::shell::manifest::MapperResourceLimits limits;
  limits.timeout = std::chrono::milliseconds(2500);
  EXPECT_EQ(mapper_limits_report(limits).timeout_ms, 2500u);
  limits.timeout = std::chrono::seconds(1) + std::chrono::nanoseconds(999'999);
  EXPECT_EQ(mapper_limits_report(limits).timeout_ms, 1000u);
}

}  // namespace
