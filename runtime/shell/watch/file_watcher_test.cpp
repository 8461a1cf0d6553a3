#include "shell/watch/file_watcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "test_support/temp_dir.hpp"

namespace tesmar::shell::watch {
namespace {

namespace fs = std::filesystem;
using manifest::ReloadPath;
using manifest::SourceKind;
using namespace std::chrono_literals;

constexpr std::string_view kManifest =
    "app_id = \"demo\"\napp_version = \"0.1.0\"\n[paths]\nontology = [\"ontology/**/*.dh\"]\n";

class FileWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(tmp_.path());
    write("tesmar.toml", kManifest);
    write("ontology/rules.dh", "");
    write("mappings/order.rhai", "");
    write("prompts/system.md", "");
    write("fixtures/happy.jsonl", "");
    fs::create_directories(root_ / ".tesmar");
    auto loaded = manifest::LoadedManifest::load(root_.native());
    ASSERT_TRUE(loaded.has_value());
    manifest_.emplace(std::move(*loaded));
    auto w = FileWatcher::create(root_);
    ASSERT_TRUE(w.has_value()) << message(w.error());
    watcher_.emplace(std::move(*w));
  }
  void write(std::string_view rel, std::string_view text) const { test_support::write_file(root_ / rel, text); }
  // The first change within a few seconds, polling as the session does.
  std::optional<WatchedChange> next_change() {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto change = watcher_->poll_change(*manifest_, 200ms, 60ms);
      EXPECT_TRUE(change.has_value()) << message(change.error());
      if (change && *change) return std::move(**change);
    }
    return std::nullopt;
  }
  std::vector<std::string> relative(const WatchedChange& c) const { return c.relative_paths(root_); }

  test_support::TempDir tmp_{"tesmar-watch"};
  fs::path root_;
  std::optional<manifest::LoadedManifest> manifest_;
  std::optional<FileWatcher> watcher_;
};

TEST_F(FileWatcherTest, OneSavedMapperIsAMapperReplay) {
  write("mappings/order.rhai", "fn map_observation(obs) { [] }");
  auto change = next_change();
  ASSERT_TRUE(change);
  EXPECT_EQ(relative(*change), std::vector<std::string>{"mappings/order.rhai"});
  EXPECT_EQ(change->kinds, std::vector<SourceKind>{SourceKind::Mappings});
  EXPECT_EQ(change->reload_path, ReloadPath::MapperReplay);
}

TEST_F(FileWatcherTest, ChangesWithinTheWindowMergeUnderTheStrongestReload) {
  struct Case {
    std::vector<std::string_view> files;
    std::vector<std::string> relative;
    ReloadPath reload;
  };
  const Case cases[] = {
      {{"mappings/order.rhai", "ontology/rules.dh", "mappings/order.rhai"},
       {"mappings/order.rhai", "ontology/rules.dh"},
       ReloadPath::MapperReplay},
      {{"fixtures/happy.jsonl", "tesmar.toml"}, {"fixtures/happy.jsonl", "tesmar.toml"}, ReloadPath::ManifestReload},
      {{"prompts/system.md"}, {"prompts/system.md"}, ReloadPath::PromptRefresh},
  };
  for (const auto& c : cases) {
    for (auto file : c.files) write(file, file == "tesmar.toml" ? kManifest : "x");
    auto change = next_change();
    ASSERT_TRUE(change);
    EXPECT_EQ(relative(*change), c.relative);
    EXPECT_EQ(change->reload_path, c.reload);
  }
}

TEST_F(FileWatcherTest, TheStateFolderAndUnselectedFilesNeverWakeIt) {
  // A store write inside .tesmar produces no event at all, not merely an irrelevant one.
  write(".tesmar/observations.sqlite3", "data");
  fs::create_directories(root_ / ".tesmar" / "archive");
  write(".tesmar/archive/a.jsonl", "data");
  auto event = watcher_->next_event(std::chrono::steady_clock::now() + 150ms);
  ASSERT_TRUE(event.has_value());
  EXPECT_FALSE(*event);

  write("notes.txt", "irrelevant");
  write("ontology/rules.txt", "not selected by the glob");
  auto change = watcher_->poll_change(*manifest_, 200ms, 60ms);
  ASSERT_TRUE(change.has_value());
  EXPECT_FALSE(*change);
}

TEST_F(FileWatcherTest, NewFoldersAreWatchedAsTheyAppear) {
  fs::create_directories(root_ / "ontology" / "deep" / "deeper");
  write("ontology/deep/deeper/more.dh", "");
  auto change = next_change();
  ASSERT_TRUE(change);
  EXPECT_EQ(relative(*change), std::vector<std::string>{"ontology/deep/deeper/more.dh"});
  EXPECT_EQ(change->reload_path, ReloadPath::SemanticRebuild);
  // And a later edit in the new folder is seen too.
  write("ontology/deep/deeper/more.dh", "edit");
  change = next_change();
  ASSERT_TRUE(change);
  EXPECT_EQ(relative(*change), std::vector<std::string>{"ontology/deep/deeper/more.dh"});
}

TEST_F(FileWatcherTest, ARemovedSourceFileStillReloadsItsKind) {
  fs::remove(root_ / "fixtures" / "happy.jsonl");
  auto change = next_change();
  ASSERT_TRUE(change);
  EXPECT_EQ(relative(*change), std::vector<std::string>{"fixtures/happy.jsonl"});
  EXPECT_EQ(change->reload_path, ReloadPath::FixtureRefresh);
}

TEST_F(FileWatcherTest, TheAppFolderStandsForEveryLoadedFile) {
  auto paths = extract_relevant_paths({{root_}, true}, *manifest_);
  ASSERT_TRUE(paths);
  std::vector<std::string> rel;
  for (const auto& p : *paths) rel.push_back(manifest::render_relative_path(root_.native(), p.native()));
  EXPECT_EQ(rel, (std::vector<std::string>{"fixtures/happy.jsonl", "mappings/order.rhai", "ontology/rules.dh",
                                           "prompts/system.md", "tesmar.toml"}));
  // A folder moved away stands for the loaded files that were beneath it.
  paths = extract_relevant_paths({{root_ / "gone-mappings"}, true}, *manifest_);
  EXPECT_FALSE(paths);
  paths = extract_relevant_paths({{root_ / "mappings"}, true}, *manifest_);
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->size(), 1u);
}

TEST_F(FileWatcherTest, AQueueOverflowIsAFullReload) {
  int limit = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  if (limit > 200000) GTEST_SKIP() << "the kernel queue is too deep to overflow quickly";
  // Alternating files: the kernel merges identical consecutive events, not these.
  {
    std::ofstream a(root_ / "notes-a.txt"), b(root_ / "notes-b.txt");
    for (int i = 0; i < limit + 100; ++i) {
      auto& out = (i % 2 == 0) ? a : b;
      out << 'x';
      out.flush();
    }
  }
  auto change = next_change();
  ASSERT_TRUE(change);
  EXPECT_EQ(change->reload_path, ReloadPath::ManifestReload);
  EXPECT_EQ(change->paths.size(), 5u);
}

TEST_F(FileWatcherTest, AStreamOfIrrelevantEventsCannotHoldTheWait) {
  std::atomic<bool> stop{false};
  std::thread noise([&] {
    while (!stop) {
      write("notes.txt", "noise");
      std::this_thread::sleep_for(2ms);
    }
  });
  const auto started = std::chrono::steady_clock::now();
  auto change = watcher_->poll_change(*manifest_, 200ms, 60ms);
  const auto took = std::chrono::steady_clock::now() - started;
  stop = true;
  noise.join();
  ASSERT_TRUE(change.has_value());
  EXPECT_FALSE(*change);
  EXPECT_LT(took, 1s);
}

TEST(WatchPaths, NormalizeJoinsComponents) {
  struct Case {
    std::string_view input;
    std::string_view want;
  };
  constexpr Case kCases[] = {
      {"ontology//rules.dh/", "ontology/rules.dh"},
      {"/apps/demo/x.rhai", "/apps/demo/x.rhai"},
      {"./a/../b", "./a/../b"},
  };
  for (const auto& c : kCases) EXPECT_EQ(normalize_path(fs::path(c.input)), c.want) << c.input;
}

TEST(WatchError, Texts) {
  EXPECT_EQ(message(WatchError{WatchError::Kind::Platform, "No such file or directory"}),
            "failed to start watcher: No such file or directory");
  EXPECT_EQ(message(WatchError{WatchError::Kind::ChannelClosed, {}}), "watcher channel closed unexpectedly");
  auto missing = FileWatcher::create("/nonexistent/app");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(message(missing.error()), "failed to start watcher: No such file or directory");
}

}  // namespace
}  // namespace tesmar::shell::watch
