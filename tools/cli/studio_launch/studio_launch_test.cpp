#include "cli/studio_launch/studio_launch.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "test_support/program.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::cli::studio_launch {
namespace {

namespace fs = std::filesystem;
using test_support::slurp;
using test_support::TempDir;
using test_support::write_file;

void make_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms(0755));
}

// Keeps the test process's PATH and TESMAR_STUDIO_LINEAGE and puts them back afterwards.
struct StudioLaunchTest : ::testing::Test {
  TempDir dir{"tesmar-studio-launch"};
  std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  fs::path app = dir.path() / "app";
  fs::path record = dir.path() / "record.txt";

  void SetUp() override {
    ::unsetenv("TESMAR_STUDIO_LINEAGE");
    write_file(app / "tesmar.toml", "");
    fs::create_directories(app / "sub" / "deeper");
    fs::create_directories(dir.path() / "empty-path");
    use_path(dir.path() / "empty-path");
  }
  void TearDown() override {
    ::setenv("PATH", saved_path.c_str(), 1);
    ::unsetenv("TESMAR_STUDIO_LINEAGE");
  }
  static void use_path(const fs::path& p) { ::setenv("PATH", (p.string() + ":/usr/bin:/bin").c_str(), 1); }
  // A stand-in Studio that notes where it ran, its lineage variable and its name, and ends with `code`.
  void stand_in(const fs::path& at, const std::string& name, int code = 0) const {
    make_script(at, "printf '%s|%s|%s\\n' \"$(pwd)\" \"${TESMAR_STUDIO_LINEAGE-unset}\" '" + name + "' >> '" +
                        record.string() + "'\nexit " + std::to_string(code) + "\n");
  }
  StudioLaunch launch_from(const fs::path& cwd, std::optional<std::string> lineage = std::nullopt) const {
    return StudioLaunch{cwd, std::move(lineage), dir.path() / "engine" / "tesmar", SourceCheckout{}};
  }
  static std::string error_of(const std::expected<void, app::AppCommandError>& r) {
    return r ? std::string("ok") : app::message(r.error());
  }
};

TEST_F(StudioLaunchTest, TheProgramBesideTheEngineRunsInTheAppRoot) {
  stand_in(dir.path() / "engine" / "tesmar-studio", "beside");
  fs::create_directories(dir.path() / "on-path");
  stand_in(dir.path() / "on-path" / "tesmar-studio", "path");
  use_path(dir.path() / "on-path");
  EXPECT_EQ(error_of(run_studio(launch_from(app / "sub" / "deeper", "review"))), "ok");
  EXPECT_EQ(error_of(run_studio(launch_from(app, ""))), "ok");
  ::setenv("TESMAR_STUDIO_LINEAGE", "inherited", 1);
  EXPECT_EQ(error_of(run_studio(launch_from(dir.path() / "empty-path"))), "ok");
  EXPECT_EQ(slurp(record), app.string() + "|review|beside\n" + app.string() + "||beside\n" +
                               (dir.path() / "empty-path").string() + "|inherited|beside\n");
}

TEST_F(StudioLaunchTest, FailuresOfACandidateAreFinal) {
  fs::create_directories(dir.path() / "on-path");
  stand_in(dir.path() / "on-path" / "tesmar-studio", "path");
  use_path(dir.path() / "on-path");

  // Beside the engine but not runnable: reported, PATH not tried.
  const fs::path beside = dir.path() / "engine" / "tesmar-studio";
  fs::create_directories(beside);
  EXPECT_EQ(error_of(run_studio(launch_from(app))), "failed to launch " + beside.string() + ": Permission denied");
  fs::remove(beside);
  stand_in(beside, "beside", 4);
  EXPECT_EQ(error_of(run_studio(launch_from(app))), beside.string() + " exited unsuccessfully: exit status: 4");
  EXPECT_EQ(slurp(record), app.string() + "|unset|beside\n");
  fs::remove(beside);

  // On PATH and ending with code 3, or by a signal.
  stand_in(dir.path() / "on-path" / "tesmar-studio", "path", 3);
  EXPECT_EQ(error_of(run_studio(launch_from(app))), "tesmar-studio exited unsuccessfully: exit status: 3");
  make_script(dir.path() / "on-path" / "tesmar-studio", "kill -KILL $$\n");
  EXPECT_EQ(error_of(run_studio(launch_from(app))), "tesmar-studio exited unsuccessfully: signal: 9 (SIGKILL)");
}

TEST_F(StudioLaunchTest, WithoutAProgramOnlyTheRecordedSourceTreeIsTried) {
  const std::string not_found =
      "running shell rejected the command: could not find a tesmar-studio executable next to tesmar, on PATH, or in "
      "the current workspace";
  // A checkout-looking folder around the app is never used.
  write_file(app / "tools" / "studio" / "CMakeLists.txt", "");
  write_file(dir.path() / "tools" / "studio" / "CMakeLists.txt", "");
  EXPECT_EQ(error_of(run_studio(launch_from(app / "sub"))), not_found);

  // The recorded tree: its build tool builds quietly, then the built program runs in the app root.
  const fs::path src = dir.path() / "source";
  const fs::path build = dir.path() / "source-build";
  write_file(src / "tools" / "studio" / "CMakeLists.txt", "");
  write_file(build / "CMakeCache.txt", "");
  const fs::path tool = dir.path() / "tool" / "cmake";
  make_script(tool, "echo noisy build output\necho \"built $*\" >> '" + record.string() + "'\nexit ${TOOL_END:-0}\n");
  StudioLaunch launch = launch_from(app / "sub");
  launch.checkout = SourceCheckout{src, build, tool, build / "tesmar-studio"};
  stand_in(build / "tesmar-studio", "built");
  EXPECT_EQ(error_of(run_studio(launch)), "ok");
  EXPECT_EQ(slurp(record),
            "built --build " + build.string() + " --target tesmar-studio\n" + app.string() + "|unset|built\n");

  const std::string command = tool.string() + " --build " + build.string() + " --target tesmar-studio";
  ::setenv("TOOL_END", "2", 1);
  EXPECT_EQ(error_of(run_studio(launch)), command + " exited unsuccessfully: exit status: 2");
  ::unsetenv("TOOL_END");
  launch.checkout.build_tool = dir.path() / "tool" / "missing";
  EXPECT_EQ(error_of(run_studio(launch)),
            "failed to launch " + launch.checkout.build_tool.string() + ": No such file or directory");
  // A build without a Studio program records none: nothing to build.
  launch.checkout.studio_program.clear();
  EXPECT_EQ(error_of(run_studio(launch)), not_found);
}

TEST(ExitStatusText, ReadsLikeTheSystemsStatus) {
  EXPECT_EQ(exit_status_text(3 << 8), "exit status: 3");
  EXPECT_EQ(exit_status_text(SIGTERM), "signal: 15 (SIGTERM)");
}

// The built program: `tesmar studio` with a stand-in on PATH.
TEST_F(StudioLaunchTest, TheBuiltProgramRunsTheStudioFromPath) {
  fs::create_directories(dir.path() / "on-path");
  stand_in(dir.path() / "on-path" / "tesmar-studio", "path");
  use_path(dir.path() / "on-path");
  auto ok = test_support::run_program(TESMAR_PROGRAM, {"studio", "--lineage", "main"}, app / "sub");
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "");
  EXPECT_EQ(slurp(record), app.string() + "|main|path\n");

  stand_in(dir.path() / "on-path" / "tesmar-studio", "path", 3);
  auto failed = test_support::run_program(TESMAR_PROGRAM, {"studio"}, app);
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("tesmar-studio exited unsuccessfully: exit status: 3"), std::string::npos) << failed.err;
}

}  // namespace
}  // namespace tesmar::cli::studio_launch
