// The local live snapshot over a copy of the basic example app.
#include "studio/engine_ops/local_snapshot.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "cli/app/app_command_error.hpp"
#include "studio/testing/scoped.hpp"

namespace tesmar::studio::engine_ops {
namespace {

namespace fs = std::filesystem;

class LocalSnapshot : public ::testing::Test {
 protected:
  void SetUp() override { fs::copy(TESMAR_EXAMPLE_APP, app_, fs::copy_options::recursive); }
  testing::TempDir root_;
  fs::path app_ = root_ / "app";
};

TEST_F(LocalSnapshot, BuildsHereFromAFolderInsideTheAppEvenBesideASessionDescriptor) {
  // A descriptor of a session that no longer answers: the engine's command would try it first.
  fs::create_directories(app_ / ".tesmar");
  std::ofstream(app_ / ".tesmar" / "dev-shell.json") << R"({"addr":"127.0.0.1:1","token":"t"})";
  const fs::path inside = app_ / "fixtures";
  ASSERT_TRUE(fs::is_directory(inside));
  auto snapshot = execute_load_local_studio_snapshot_for_lineage(inside, std::nullopt);
  ASSERT_TRUE(snapshot) << cli::app::message(snapshot.error());
  EXPECT_FALSE(snapshot->status);
  EXPECT_EQ(snapshot->app_dir, fs::canonical(app_).string());
  EXPECT_EQ(snapshot->lineage.find("lineage_id")->as_string(), "default");
}

TEST_F(LocalSnapshot, FailuresAreTheEngineCommandsErrors) {
  auto outside = execute_load_local_studio_snapshot_for_lineage(root_.path(), std::nullopt);
  ASSERT_FALSE(outside);
  EXPECT_TRUE(std::holds_alternative<cli::app::AppCommandError::Manifest>(outside.error().value))
      << cli::app::message(outside.error());
  std::ofstream(app_ / "tesmar.toml", std::ios::app) << "\n[broken\n";
  auto unloadable = execute_load_local_studio_snapshot_for_lineage(app_, std::nullopt);
  ASSERT_FALSE(unloadable);
  EXPECT_NE(cli::app::message(unloadable.error()).find("tesmar.toml"), std::string::npos)
      << cli::app::message(unloadable.error());
}

}  // namespace
}  // namespace tesmar::studio::engine_ops
