// Several processes writing to one store, and a writer killed in the middle of a batch.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "shell/store/observation_store.hpp"
#include "shell/store/store_test_support.hpp"

extern char** environ;

namespace tesmar::shell::store {
namespace {

using testing::must;
using testing::rows;
using testing::TempDir;

pid_t spawn_writer(const std::vector<std::string>& args, int* stdout_fd = nullptr) {
  std::vector<char*> argv;
  std::string program = STORE_TEST_WRITER;
  argv.push_back(program.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipe_fds[2] = {-1, -1};
  if (stdout_fd != nullptr) {
    if (pipe(pipe_fds) != 0) return -1;
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  }
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (stdout_fd != nullptr) {
    close(pipe_fds[1]);
    *stdout_fd = pipe_fds[0];
  }
  return rc == 0 ? pid : -1;
}

int wait_status(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

std::vector<std::string> expected_ids(int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back(std::to_string(i));
  return out;
}

// Four processes open a store that does not exist yet, all at once, and append 250
// observations each; every append must succeed and ids must be dense per lineage.
void run_writers(bool shared_lineage) {
  TempDir dir;
  const auto db = dir / "app/.tesmar/observations.sqlite3";
  std::vector<pid_t> pids;
  for (int w = 0; w < 4; ++w) {
    const std::string lineage = shared_lineage ? "shared" : "lane-" + std::to_string(w);
    pids.push_back(spawn_writer({db.string(), "append", lineage, "250"}));
    ASSERT_GT(pids.back(), 0);
  }
  for (pid_t pid : pids) {
    const int status = wait_status(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
  }
  const std::vector<std::string> lineages = shared_lineage
                                                ? std::vector<std::string>{"shared"}
                                                : std::vector<std::string>{"lane-0", "lane-1", "lane-2", "lane-3"};
  const int per_lineage = shared_lineage ? 1000 : 250;
  for (const auto& l : lineages) {
    EXPECT_EQ(rows(db, "SELECT observation_id FROM observations WHERE lineage_id = '" + l + "' ORDER BY 1"),
              expected_ids(per_lineage))
        << l;
    EXPECT_EQ(rows(db, "SELECT head_observation_id FROM lineages WHERE lineage_id = '" + l + "'"),
              std::vector<std::string>{std::to_string(per_lineage)});
  }
  EXPECT_EQ(rows(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(rows(db, "SELECT lineage_id FROM lineages WHERE lineage_id = 'default'"),
            std::vector<std::string>{"default"});
}

TEST(StoreConcurrency, FourProcessesAppendToOneLineage) { run_writers(true); }

TEST(StoreConcurrency, FourProcessesAppendToFourLineages) { run_writers(false); }

// Four processes send the same keyed appends: each key is stored once, and the writers that
// come second get the stored observation back instead of an error.
TEST(StoreConcurrency, RacingKeyedAppendsStoreEachKeyOnce) {
  TempDir dir;
  const auto db = dir / "s.sqlite3";
  std::vector<pid_t> pids;
  for (int w = 0; w < 4; ++w) pids.push_back(spawn_writer({db.string(), "keyed", "shared", "100"}));
  for (pid_t pid : pids) {
    ASSERT_GT(pid, 0);
    const int status = wait_status(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
  }
  EXPECT_EQ(rows(db, "SELECT observation_id FROM observations ORDER BY 1"), expected_ids(100));
  EXPECT_EQ(rows(db, "SELECT COUNT(DISTINCT idempotency_key), COUNT(*) FROM observation_idempotency"),
            std::vector<std::string>{"100|100"});
}

// A writer killed while its keyed batch is being written leaves all of the batch or none.
TEST(StoreConcurrency, KilledBatchIsAllOrNothing) {
  TempDir dir;
  const auto db = dir / "s.sqlite3";
  must(ObservationStore::open(db));
  constexpr int kBatch = 20000;
  for (int delay_ms : {20, 150}) {
    const std::string lineage = "batch-" + std::to_string(delay_ms);
    int out = -1;
    pid_t pid = spawn_writer({db.string(), "keyed-batch", lineage, std::to_string(kBatch)}, &out);
    ASSERT_GT(pid, 0);
    char buf[16] = {};
    ASSERT_GT(read(out, buf, 8), 0);  // "writing": the batch has begun
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    kill(pid, SIGKILL);
    wait_status(pid);
    close(out);

    const auto count = rows(db, "SELECT COUNT(*) FROM observations WHERE lineage_id = '" + lineage + "'");
    const auto keys = rows(db, "SELECT COUNT(*) FROM observation_idempotency WHERE lineage_id = '" + lineage + "'");
    const auto head =
        rows(db, "SELECT COALESCE(MAX(head_observation_id), 0) FROM lineages WHERE lineage_id = '" + lineage + "'");
    ASSERT_EQ(count.size(), 1u);
    EXPECT_TRUE(count[0] == "0" || count[0] == std::to_string(kBatch)) << count[0];
    EXPECT_EQ(keys, count);
    EXPECT_EQ(head, count);
    EXPECT_EQ(rows(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});

    // Appends continue where the log stands.
    auto store = must(ObservationStore::open(db));
    auto next = must(store.append_observations(lineage, {testing::obs("k", "{}", "after")}));
    EXPECT_EQ(next.at(0).observation_id, std::stoull(count[0]) + 1);
  }
}

}  // namespace
}  // namespace tesmar::shell::store
