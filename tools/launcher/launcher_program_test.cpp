// The built launcher end to end: application folders laid out in temporary folders with stand-in
// programs, and the layout `make install` writes with the real engine.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_support/program.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tesmar::test_support::ProgramOutcome;
using tesmar::test_support::run_program;
using tesmar::test_support::slurp;
using tesmar::test_support::TempDir;
using tesmar::test_support::write_file;

constexpr const char* kVariables[] = {"TESMAR_CLI_SHIM_ALLOW_APP_OVERRIDE", "TESMAR_STUDIO_APP_PATH",
                                      "TESMAR_CLI_SHIM_APP_CANDIDATES", "TESMAR_CLI_SHIM_ENGINE_DRY_RUN",
                                      "TESMAR_CLI_SHIM_STUDIO_OPEN_DRY_RUN"};

void make_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms(0755));
}

struct Launcher : ::testing::Test {
  TempDir dir{"tesmar-launcher"};
  fs::path app = dir.path() / "apps" / "Tesmar Studio.app";

  void SetUp() override {
    for (const char* v : kVariables) ::unsetenv(v);
    fs::create_directories(app / "Contents" / "MacOS");
    write_file(app / "Contents" / "Info.plist",
               "<dict><key>CFBundleIdentifier</key><string>com.tesmar.studio</string></dict>\n");
    // The stand-in engine shows its arguments one per line, then its standard input, writes one
    // line to standard error and ends as STANDIN_END says.
    make_script(engine(),
                "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
                "printf 'in:'; cat\n"
                "echo 'engine error line' >&2\n"
                "case \"$STANDIN_END\" in signal) kill -TERM $$ ;; '') exit 0 ;; *) exit \"$STANDIN_END\" ;; esac\n");
    use_candidates(app.string());
  }
  void TearDown() override {
    for (const char* v : kVariables) ::unsetenv(v);
    ::unsetenv("STANDIN_END");
  }
  fs::path engine() const { return app / "Contents" / "MacOS" / "tesmar"; }
  static void use_candidates(const std::string& list) { ::setenv("TESMAR_CLI_SHIM_APP_CANDIDATES", list.c_str(), 1); }
  ProgramOutcome shim(const std::vector<std::string>& args) const { return run_program(TESMAR_SHIM, args, dir.path()); }
  // Runs the launcher with `input` on its standard input.
  ProgramOutcome shim_with_input(const std::string& input, const std::string& args) const {
    return run_program("/bin/sh", {"-c", "printf '" + input + "' | '" + std::string(TESMAR_SHIM) + "' " + args},
                       dir.path());
  }
};

TEST_F(Launcher, IdentityLineNeedsNoApplication) {
  use_candidates("");
  for (const auto& args : {std::vector<std::string>{"--tesmar-shim-info"},
                           std::vector<std::string>{"--tesmar-shim-info", "studio", "--version"}}) {
    auto r = shim(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "tesmar-cli-shim com.tesmar.studio v1\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Launcher, RunsTheEngineWithArgumentsStreamsAndStatus) {
  auto r = shim_with_input("hello", "observe 'a b' '' Studio");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "[observe]\n[a b]\n[]\n[Studio]\nin:hello");
  EXPECT_EQ(r.err, "engine error line\n");

  auto none = shim({});
  EXPECT_EQ(none.out, "in:");

  ::setenv("STANDIN_END", "42", 1);
  EXPECT_EQ(shim({"run"}).status, 42);
  ::setenv("STANDIN_END", "signal", 1);
  EXPECT_EQ(shim({"run"}).status, 1);
}

TEST_F(Launcher, OwnFailuresAreOneLineAndStatus69) {
  const std::string hint = ". Open Tesmar Studio from its current location and choose Repair CLI.\n";
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, std::string>> env;
    std::string err;
  };
  const fs::path other = dir.path() / "other" / "Tesmar Studio.app";
  fs::create_directories(other.parent_path());
  fs::copy(app, other, fs::copy_options::recursive);
  const std::string renamed = (dir.path() / "apps" / "Studio.app").string();
  const std::string default_app = "/opt/Tesmar Studio.app";
  const Case cases[] = {
      {"nothing found",
       {{"TESMAR_CLI_SHIM_APP_CANDIDATES", (dir.path() / "nowhere").string()}},
       "tesmar: Could not find a signed Tesmar Studio app bundle. Install Tesmar Studio at "},
      {"two found",
       {{"TESMAR_CLI_SHIM_APP_CANDIDATES", app.string() + ":" + other.string()}},
       "tesmar: Found multiple signed Tesmar Studio app bundles. Move the app you want to "},
      {"explicit path not the application",
       {{"TESMAR_CLI_SHIM_ALLOW_APP_OVERRIDE", "1"}, {"TESMAR_STUDIO_APP_PATH", renamed}},
       "tesmar: Configured Tesmar Studio app is missing, moved, renamed, unsigned, or invalid at " + renamed + hint},
  };
  for (const auto& c : cases) {
    for (const auto& [k, v] : c.env) ::setenv(k, v.c_str(), 1);
    for (const auto& args : {std::vector<std::string>{"run"}, std::vector<std::string>{"studio"}}) {
      auto r = shim(args);
      EXPECT_EQ(r.status, 69) << c.what;
      EXPECT_EQ(r.err.rfind(c.err, 0), 0U) << c.what << ": " << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what;
      EXPECT_EQ(r.out, "") << c.what;
    }
    for (const char* v : kVariables) ::unsetenv(v);
    use_candidates(app.string());
  }

  // An engine that is executable but cannot be started.
  make_script(engine(), "");
  write_file(engine(), "#!/nonexistent/interpreter\n");
  auto r = shim({"run"});
  EXPECT_EQ(r.status, 69);
  EXPECT_EQ(r.err, "tesmar: Failed to execute bundled Tesmar engine at " + engine().string() +
                       ": No such file or directory.\n");

  // No Studio program inside the application folder.
  auto open = shim({"studio"});
  EXPECT_EQ(open.status, 69);
  EXPECT_EQ(open.err, "tesmar: Failed to open Tesmar Studio at " + app.string() + ": No such file or directory.\n");
}

TEST_F(Launcher, DryRunsPrintInsteadOfRunning) {
  ::setenv("TESMAR_CLI_SHIM_ENGINE_DRY_RUN", "1", 1);
  auto r = shim({"run", "--lineage=main", "it's here", ""});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "tesmar: would execute " + engine().string() + " run --lineage=main 'it'\\''s here' \n");
  EXPECT_EQ(shim({}).out, "tesmar: would execute " + engine().string() + "\n");

  ::setenv("TESMAR_CLI_SHIM_ENGINE_DRY_RUN", "yes", 1);
  EXPECT_EQ(shim({"run"}).out.rfind("[run]", 0), 0U);

  ::setenv("TESMAR_CLI_SHIM_STUDIO_OPEN_DRY_RUN", "1", 1);
  auto open = shim({"studio", "--lineage", "x"});
  EXPECT_EQ(open.status, 0);
  EXPECT_EQ(open.out, "tesmar: would open " + app.string() + "\n");
}

TEST_F(Launcher, StudioStartsDetachedWithTheFollowingArguments) {
  const fs::path seen = dir.path() / "seen.txt";
  make_script(app / "Contents" / "MacOS" / "tesmar-studio", "for a in \"$@\"; do printf '[%s]' \"$a\" >> '" +
                                                                seen.string() +
                                                                ".part'; done\n"
                                                                "ps -o sid= -p $$ | tr -d ' ' >> '" +
                                                                seen.string() +
                                                                ".part'\n"
                                                                "mv '" +
                                                                seen.string() + ".part' '" + seen.string() + "'\n");
  for (const auto& [args, want] :
       {std::pair{std::vector<std::string>{"studio"}, std::string("")},
        std::pair{std::vector<std::string>{"studio", "a", "b c"}, std::string("[a][b c]")}}) {
    fs::remove(seen);
    auto r = shim(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    for (int i = 0; i < 200 && !fs::exists(seen); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    const std::string text = slurp(seen);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.substr(0, want.size()), want);
    // The Studio leads a session of its own.
    EXPECT_NE(text.substr(want.size()), std::to_string(::getsid(0)) + "\n");
  }
}

// The layout `make install` writes (cmake --install with DESTDIR), run through the launcher.
TEST_F(Launcher, InstalledLayoutRunsTheInstalledEngine) {
  const fs::path root = dir.path() / "destdir";
  ::setenv("DESTDIR", root.c_str(), 1);
  auto installed = run_program(TESMAR_CMAKE, {"--install", TESMAR_BUILD_DIR, "--prefix", "/opt"}, dir.path());
  ::unsetenv("DESTDIR");
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;

  const fs::path bundle = root / "opt" / "Tesmar Studio.app";
  const fs::path programs = bundle / "Contents" / "MacOS";
  EXPECT_TRUE(fs::exists(programs / "tesmar"));
  EXPECT_TRUE(fs::exists(programs / "tesmar-shim"));
  EXPECT_NE(slurp(bundle / "Contents" / "Info.plist").find("<string>com.tesmar.studio</string>"), std::string::npos);
  EXPECT_NE(slurp(bundle / "Contents" / "Resources" / "release-info.json").find("\"tesmar_version\""),
            std::string::npos);

  // Nothing set: the launcher finds the application folder it runs from (or the default one).
  ::unsetenv("TESMAR_CLI_SHIM_APP_CANDIDATES");
  auto r = run_program(programs / "tesmar-shim", {"--version"}, dir.path());
  auto direct = run_program(TESMAR_PROGRAM, {"--version"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, direct.out);
  EXPECT_EQ(r.out.rfind("tesmar ", 0), 0U);
  // The engine's own usage error passes through with its status.
  auto bad = run_program(programs / "tesmar-shim", {"no-such-command"}, dir.path());
  EXPECT_EQ(bad.status, run_program(TESMAR_PROGRAM, {"no-such-command"}, dir.path()).status);
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.status, 69);
}

}  // namespace
