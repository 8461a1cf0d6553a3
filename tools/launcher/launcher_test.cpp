#include "launcher/launcher.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "test_support/temp_dir.hpp"

namespace tesmar::launcher {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

enum class Plist { None, Good, NoKey, NoIdentifier, Binary };
enum class Engine { Executable, NotExecutable, Missing, Folder };

constexpr std::string_view kGoodPlist =
    "<plist><dict>\n<key>CFBundleName</key><string>Tesmar Studio</string>\n"
    "<key>CFBundleIdentifier</key>\n<string>com.tesmar.studio</string></dict></plist>\n";

// Lays out an application folder at `app`.
void make_app(const fs::path& app, Plist plist = Plist::None, Engine engine = Engine::Executable) {
  fs::create_directories(app / "Contents" / "MacOS");
  const fs::path list = app / "Contents" / "Info.plist";
  switch (plist) {
    case Plist::None:
      break;
    case Plist::Good:
      write_file(list, kGoodPlist);
      break;
    case Plist::NoKey:
      write_file(list, "<string>com.tesmar.studio</string>");
      break;
    case Plist::NoIdentifier:
      write_file(list, "<key>CFBundleIdentifier</key><string>com.other</string>");
      break;
    case Plist::Binary:
      write_file(list,
                 std::string("bplist00\xd1\x01\x02<key>CFBundleIdentifier</key><string>com.tesmar.studio</string>"));
      break;
  }
  const fs::path program = app / "Contents" / "MacOS" / "tesmar";
  switch (engine) {
    case Engine::Executable:
      write_file(program, "#!/bin/sh\nexit 0\n");
      fs::permissions(program, fs::perms(0700));
      break;
    case Engine::NotExecutable:
      write_file(program, "#!/bin/sh\nexit 0\n");
      fs::permissions(program, fs::perms(0644));
      break;
    case Engine::Missing:
      break;
    case Engine::Folder:
      fs::create_directories(program);
      break;
  }
}

TEST(ApplicationFolder, AcceptsOnlyTheStudioFolderWithItsEngine) {
  TempDir dir("tesmar-launcher");
  struct Case {
    std::string name;
    Plist plist;
    Engine engine;
    bool accepted;
  };
  const Case cases[] = {
      {"Tesmar Studio.app", Plist::None, Engine::Executable, true},
      {"Tesmar Studio.app", Plist::Good, Engine::Executable, true},
      {"Tesmar Studio.app", Plist::NoKey, Engine::Executable, false},
      {"Tesmar Studio.app", Plist::NoIdentifier, Engine::Executable, false},
      {"Tesmar Studio.app", Plist::Binary, Engine::Executable, false},
      {"Tesmar Studio.app", Plist::Good, Engine::NotExecutable, false},
      {"Tesmar Studio.app", Plist::Good, Engine::Missing, false},
      {"Tesmar Studio.app", Plist::Good, Engine::Folder, false},
      {"tesmar studio.app", Plist::Good, Engine::Executable, false},
      {"Tesmar Studio copy.app", Plist::Good, Engine::Executable, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path app = dir.path() / std::to_string(n++) / c.name;
    make_app(app, c.plist, c.engine);
    EXPECT_EQ(validated_app(app), c.accepted) << app;
  }
  // Trailing separators name the same folder; a plain file or a missing path is no application.
  const fs::path good = dir.path() / "0" / "Tesmar Studio.app";
  EXPECT_TRUE(validated_app(good.string() + "/"));
  write_file(dir.path() / "file" / "Tesmar Studio.app", "");
  EXPECT_FALSE(validated_app(dir.path() / "file" / "Tesmar Studio.app"));
  EXPECT_FALSE(validated_app(dir.path() / "none" / "Tesmar Studio.app"));
  EXPECT_FALSE(validated_app(""));
  // A link to an application folder is followed.
  fs::create_directories(dir.path() / "linked");
  fs::create_directory_symlink(good, dir.path() / "linked" / "Tesmar Studio.app");
  EXPECT_TRUE(validated_app(dir.path() / "linked" / "Tesmar Studio.app"));
}

TEST(ApplicationFolder, EngineFailureNamesTheFolderAndTheRepairHint) {
  TempDir dir("tesmar-launcher");
  const fs::path app = dir.path() / "Tesmar Studio.app";
  make_app(app, Plist::Good, Engine::NotExecutable);
  auto r = validated_engine(app);
  ASSERT_TRUE(std::holds_alternative<LauncherError>(r));
  EXPECT_EQ(std::get<LauncherError>(r).message,
            "Configured Tesmar Studio app is missing its bundled tesmar engine, moved, unsigned, or invalid at " +
                app.string() + ". Open Tesmar Studio from its current location and choose Repair CLI.");
}

struct Located {
  std::string path;   // the chosen folder, relative to the test folder
  std::string error;  // or the failure
};

Located locate(const Environment& env, const fs::path& base) {
  auto r = locate_app(env);
  if (auto* e = std::get_if<LauncherError>(&r)) return {"", e->message};
  return {fs::relative(std::get<fs::path>(r), base).string(), ""};
}

TEST(LocateApp, FollowsOverrideThenCandidatesThenDefault) {
  TempDir dir("tesmar-launcher");
  const fs::path base = dir.path();
  const fs::path a = base / "a" / "Tesmar Studio.app";
  const fs::path b = base / "b" / "Tesmar Studio.app";
  const fs::path def = base / "default" / "Tesmar Studio.app";
  const fs::path renamed = base / "c" / "Tesmar Studio 2.app";
  for (const auto& p : {a, b, def, renamed}) make_app(p, Plist::Good);
  const fs::path broken = base / "broken" / "Tesmar Studio.app";
  make_app(broken, Plist::Good, Engine::Missing);

  const std::string hint = ". Open Tesmar Studio from its current location and choose Repair CLI.";
  const std::string none = "Could not find a signed Tesmar Studio app bundle. Install Tesmar Studio at " +
                           def.string() + ", then run Repair CLI.";
  const std::string many = "Found multiple signed Tesmar Studio app bundles. Move the app you want to " + def.string() +
                           " or run Repair CLI from that app. Refusing to choose between ambiguous "
                           "bundles.";
  using V = std::optional<std::string>;
  struct Case {
    const char* what;
    V allow, app_path, candidates;
    bool default_exists;
    Located want;
  };
  const std::string invalid_text = "\xff\xfe";
  const Case cases[] = {
      {"override chosen", "1", " " + a.string() + "\t", V{}, true, {"a/Tesmar Studio.app", ""}},
      {"override wins over candidates", "1", a.string(), b.string(), true, {"a/Tesmar Studio.app", ""}},
      {"override renamed copy fails even with a default",
       "1",
       renamed.string(),
       V{},
       true,
       {"",
        "Configured Tesmar Studio app is missing, moved, renamed, unsigned, or invalid at " + renamed.string() + hint}},
      {"override switch 'true' is off", "true", renamed.string(), V{}, true, {"default/Tesmar Studio.app", ""}},
      {"override switch ' 1' is off", " 1", renamed.string(), V{}, true, {"default/Tesmar Studio.app", ""}},
      {"blank override path ignored", "1", "   ", V{}, true, {"default/Tesmar Studio.app", ""}},
      {"override path not text is unset", "1", invalid_text, V{}, true, {"default/Tesmar Studio.app", ""}},
      {"no variables, default", V{}, V{}, V{}, true, {"default/Tesmar Studio.app", ""}},
      {"no variables, nothing", V{}, V{}, V{}, false, {"", none}},
      {"one candidate", V{}, V{}, broken.string() + "::" + a.string(), true, {"a/Tesmar Studio.app", ""}},
      {"same candidate twice", V{}, V{}, a.string() + ":" + a.string(), false, {"", many}},
      {"two candidates", V{}, V{}, a.string() + ":" + b.string(), true, {"", many}},
      {"list set: default not consulted", V{}, V{}, broken.string(), true, {"", none}},
      {"list empty: default not consulted", V{}, V{}, "", true, {"", none}},
      {"list not text: no candidates, no default", V{}, V{}, invalid_text, true, {"", none}},
  };
  // Without a list, the folder the launcher runs from is the candidate; the default still wins.
  Environment own;
  own.own_app = b;
  own.default_app = base / "missing" / "Tesmar Studio.app";
  EXPECT_EQ(locate(own, base).path, "b/Tesmar Studio.app");
  own.default_app = def;
  EXPECT_EQ(locate(own, base).path, "default/Tesmar Studio.app");
  own.app_candidates = a.string();
  EXPECT_EQ(locate(own, base).path, "a/Tesmar Studio.app");
  for (const auto& c : cases) {
    Environment env;
    env.allow_app_override = c.allow;
    env.app_path = c.app_path;
    env.app_candidates = c.candidates;
    env.default_app = c.default_exists ? def : base / "missing" / "Tesmar Studio.app";
    Located got = locate(env, base);
    if (!c.default_exists) {
      // The messages name the default location whether or not it exists.
      auto replace = [&](std::string s) {
        const auto at = s.find(def.string());
        if (at != std::string::npos) s.replace(at, def.string().size(), env.default_app.string());
        return s;
      };
      EXPECT_EQ(got.error, replace(c.want.error)) << c.what;
    } else {
      EXPECT_EQ(got.error, c.want.error) << c.what;
    }
    EXPECT_EQ(got.path, c.want.path) << c.what;
  }
}

TEST(ShellishQuote, QuotesAllButTheSafeCharacters) {
  struct Case {
    std::string_view in, want;
  };
  constexpr Case kCases[] = {
      {"run", "run"},
      {"--lineage=main", "--lineage=main"},
      {"a/b.c:d_e-f", "a/b.c:d_e-f"},
      {"", ""},
      {"a b", "'a b'"},
      {"it's", "'it'\\''s'"},
      {"$HOME", "'$HOME'"},
      {"caf\xc3\xa9", "'caf\xc3\xa9'"},
      {"*", "'*'"},
  };
  for (const auto& c : kCases) EXPECT_EQ(shellish_quote(c.in), c.want) << c.in;
}

TEST(DefaultLocation, IsTheStudioFolderBelowTheInstallRoot) {
  EXPECT_EQ(default_app_path(), default_app_root() / "Tesmar Studio.app");
  EXPECT_TRUE(default_app_root().is_absolute());
}

}  // namespace
}  // namespace tesmar::launcher
