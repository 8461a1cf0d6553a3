#include "studio/model/workspace_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "studio/testing/scoped.hpp"

namespace tesmar::studio::model {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WorkspaceFile, PathFollowsConfigDirThenHome) {
  TempDir tmp;
  {
    ScopedEnv dir("TESMAR_STUDIO_CONFIG_DIR", (tmp / "cfg").string());
    ScopedEnv home("HOME", (tmp / "home").string());
    EXPECT_EQ(workspace_config_path(), tmp / "cfg" / "workspaces.json");
  }
  {
    ScopedEnv dir("TESMAR_STUDIO_CONFIG_DIR", std::nullopt);
    ScopedEnv home("HOME", (tmp / "home").string());
    EXPECT_EQ(workspace_config_path(), tmp / "home" / ".tesmar-studio" / "workspaces.json");
  }
  {
    ScopedEnv dir("TESMAR_STUDIO_CONFIG_DIR", "");
    ScopedEnv home("HOME", std::nullopt);
    ScopedEnv profile("USERPROFILE", (tmp / "profile").string());
    EXPECT_EQ(workspace_config_path(), tmp / "profile" / ".tesmar-studio" / "workspaces.json");
  }
  {
    ScopedEnv dir("TESMAR_STUDIO_CONFIG_DIR", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    ScopedEnv profile("USERPROFILE", std::nullopt);
    EXPECT_FALSE(workspace_config_path());
    EXPECT_EQ(load_workspace_config(), WorkspaceConfig{});
    ASSERT_FALSE(save_workspace_config(WorkspaceConfig{}));
    EXPECT_EQ(message(save_workspace_config(WorkspaceConfig{}).error()),
              "the workspace list has no place: set HOME or TESMAR_STUDIO_CONFIG_DIR");
  }
}

TEST(WorkspaceFile, SavesPrivatelyAndLoadsBack) {
  TempDir tmp;
  ScopedEnv home("HOME", (tmp / "home").string());
  ScopedEnv dir("TESMAR_STUDIO_CONFIG_DIR", std::nullopt);
  EXPECT_EQ(load_workspace_config(), WorkspaceConfig{});  // no file yet

  WorkspaceConfig c;
  c.set_current(Workspace{tmp.path() / "app", "app", std::nullopt});
  c.remember_cloud_magic_auth_email("ada@example.com");
  ASSERT_TRUE(save_workspace_config(c));
  const fs::path file = tmp / "home" / ".tesmar-studio" / "workspaces.json";
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  EXPECT_NE(read_text(file).back(), '\n');
  EXPECT_EQ(load_workspace_config(), c);

  // A second save replaces the file and keeps it private even if someone widened it.
  fs::permissions(file, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
  c.set_current(Workspace{tmp.path() / "other", "other", std::nullopt});
  ASSERT_TRUE(save_workspace_config(c));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(load_workspace_config().recent.size(), 2u);
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST(WorkspaceFile, CorruptFileGivesAClearErrorAndIsKeptAside) {
  TempDir tmp;
  ScopedEnv dir("TESMAR_STUDIO_CONFIG_DIR", (tmp / "cfg").string());
  const fs::path file = tmp / "cfg" / "workspaces.json";
  const std::string corrupt = R"({"bundled_examples":[{"id":"a"}],"recent":[{"path":"/keep","label":"k"}]})";
  write_text(file, corrupt);
  auto strict = read_workspace_config(file);
  ASSERT_FALSE(strict);
  EXPECT_EQ(message(strict.error()), "workspace list '" + file.string() + "' is not valid: missing field `installed`");

  write_text(file, "{\"recent\": [");
  EXPECT_TRUE(message(read_workspace_config(file).error())
                  .starts_with("workspace list '" + file.string() + "' is not valid: "));
  write_text(file, corrupt);
  EXPECT_EQ(load_workspace_config(), WorkspaceConfig{});
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(read_text(file.string() + ".corrupt"), corrupt);
}

TEST(WorkspaceFile, UnreadableAndUnwritablePlacesAreErrors) {
  TempDir tmp;
  const fs::path dir_as_file = tmp / "workspaces.json";
  fs::create_directories(dir_as_file);
  auto r = read_workspace_config(dir_as_file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, WorkspaceFileError::Kind::Read);

  write_text(tmp / "blocker", "x");
  auto w = write_workspace_config(tmp / "blocker" / "workspaces.json", WorkspaceConfig{});
  ASSERT_FALSE(w);
  EXPECT_EQ(message(w.error()), "workspace list '" + (tmp / "blocker" / "workspaces.json").string() +
                                    "' could not be written: '" + (tmp / "blocker").string() + "' is not a directory");
}

TEST(WorkspaceFile, SyncReportsWhetherTheExamplesChanged) {
  WorkspaceConfig c;
  BundledExampleMeta a, b;
  a.id = "a";
  b.id = "b";
  const BundledExampleMeta catalog[] = {b, a};
  EXPECT_TRUE(sync_bundled_examples(c, catalog));
  EXPECT_EQ(c.bundled_examples, (std::vector<BundledExampleMeta>{a, b}));
  EXPECT_FALSE(sync_bundled_examples(c, catalog));
  b.installed = true;
  const BundledExampleMeta changed[] = {b};
  EXPECT_TRUE(sync_bundled_examples(c, changed));
  EXPECT_TRUE(c.bundled_examples[1].installed);
}

}  // namespace
}  // namespace tesmar::studio::model
