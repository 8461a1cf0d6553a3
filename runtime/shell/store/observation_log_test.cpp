// Appending and reading the observation log: ids, times, blobs and fork-aware reads.
#include <gtest/gtest.h>

#include "shell/store/observation_store.hpp"
#include "shell/store/store_test_support.hpp"

namespace tesmar::shell::store {
namespace {

using testing::exec;
using testing::must;
using testing::obs;
using testing::rows;
using testing::TempDir;

class ObservationLogTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::filesystem::path db_ = dir_ / "s.sqlite3";
  ObservationStore store_ = must(ObservationStore::open(db_));

  std::vector<std::string> times(const std::vector<StoredObservation>& v) {
    std::vector<std::string> out;
    for (const auto& s : v) out.push_back(s.observation.observed_at);
    return out;
  }
};

TEST_F(ObservationLogTest, EmptyAppendCreatesTheLineage) {
  EXPECT_TRUE(must(store_.append_observations("fresh", {})).empty());
  auto l = must(store_.lineage("fresh"));
  EXPECT_EQ(l.head_observation_id, 0u);
  EXPECT_FALSE(l.parent_lineage_id);
}

TEST_F(ObservationLogTest, AnAppendAtAHeadWritesOnlyWhileTheHeadHolds) {
  auto created = must(store_.append_observations_at_head("seeded", 0, {obs("a", "1", "r1"), obs("b", "2", "r2")}));
  ASSERT_TRUE(created);
  EXPECT_EQ(created->back().observation_id, 2u);
  // A second writer that read head 0 too finds the lineage moved and writes nothing.
  EXPECT_FALSE(must(store_.append_observations_at_head("seeded", 0, {obs("a", "1", "r1")})));
  EXPECT_FALSE(must(store_.append_observations_at_head("never", 3, {obs("a", "1", "r1")})));
  EXPECT_FALSE(must(store_.lineage_optional("never")));
  ASSERT_TRUE(must(store_.append_observations_at_head("seeded", 2, {obs("c", "3", "r3")})));
  EXPECT_EQ(must(store_.lineage("seeded")).head_observation_id, 3u);
}

TEST_F(ObservationLogTest, IdsFollowTheHeadInListOrder) {
  auto first =
      must(store_.append_observations("default", {obs("a", "1", "r1"), obs("b", "2", "r2"), obs("c", "3", "r3")}));
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].observation_id, 1u);
  EXPECT_EQ(first[2].observation_id, 3u);
  EXPECT_EQ(first[1].observation.kind, "b");
  auto next = must(store_.append_observations("default", {obs("d", "4", "r4")}));
  EXPECT_EQ(next.at(0).observation_id, 4u);
  EXPECT_EQ(must(store_.lineage("default")).head_observation_id, 4u);
  auto read = must(store_.read_lineage("default"));
  ASSERT_EQ(read.size(), 4u);
  EXPECT_EQ(read[0], first[0]);
  EXPECT_EQ(read[3], next[0]);
  EXPECT_EQ(to_json(read[0]), R"({"lineage_id":"default","observation_id":1,"observation":{"kind":"a","payload":"1",)"
                              R"("ref":"r1","observed_at":")" +
                                  read[0].observation.observed_at + R"(","source":"test"}})");
}

TEST_F(ObservationLogTest, PayloadsAboveTheLimitBecomeSharedBlobs) {
  const std::string at_limit(4096, 'a');
  const std::string over(4097, 'b');
  must(store_.append_observations("default", {obs("k", at_limit, "r1"), obs("k", over, "r2")}));
  must(store_.append_observations("other", {obs("k", over, "r3")}));
  EXPECT_EQ(rows(db_,
                 "SELECT observation_id, length(payload_text), payload_blob_digest FROM observations "
                 "WHERE lineage_id = 'default' ORDER BY observation_id"),
            (std::vector<std::string>{"1|4096|NULL", "2|NULL|" + payload_digest(over)}));
  EXPECT_EQ(rows(db_, "SELECT blob_digest, byte_len, typeof(content) FROM blob_refs"),
            std::vector<std::string>{payload_digest(over) + "|4097|blob"});
  EXPECT_EQ(must(store_.read_lineage("other")).at(0).observation.payload, over);
  auto blob = must(store_.read_blob(payload_digest(over)));
  EXPECT_EQ(blob.content, over);
  EXPECT_EQ(blob.byte_len, 4097u);
}

TEST_F(ObservationLogTest, PutBlobStoresContentOnce) {
  auto ref = must(store_.put_blob("hello", "2024-01-01T00:00:00.000Z"));
  EXPECT_EQ(ref.blob_digest, "sha256:2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
  EXPECT_EQ(ref.byte_len, 5u);
  must(store_.put_blob("hello", "2025-01-01T00:00:00.000Z"));
  EXPECT_EQ(rows(db_, "SELECT created_at FROM blob_refs"), std::vector<std::string>{"2024-01-01T00:00:00.000Z"});
}

struct TimeCase {
  std::string given;
  std::string stored;
};

TEST_F(ObservationLogTest, TimesAreStoredCanonically) {
  const TimeCase cases[] = {
      {"2024-03-01T10:00:00Z", "2024-03-01T10:00:00.000Z"},
      {"2024-03-01T12:00:00+02:00", "2024-03-01T10:00:00.000Z"},
      {"2024-03-01T10:00:01.5Z", "2024-03-01T10:00:01.500Z"},
  };
  int i = 0;
  for (const auto& c : cases) {
    auto r = must(store_.append_observations("lineage-" + std::to_string(i++), {obs("k", "{}", "r", c.given)}));
    EXPECT_EQ(r.at(0).observation.observed_at, c.stored) << c.given;
  }
}

TEST_F(ObservationLogTest, BlankTimeIsNowAndPaddedTimeIsRefused) {
  auto r = must(store_.append_observations("default", {obs("k", "{}", "r", "   ")}));
  EXPECT_EQ(r.at(0).observation.observed_at.size(), 24u);
  auto bad = store_.append_observations("default", {obs("k", "{}", "r9", " 2024-03-01T10:00:00Z")});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ObservationStoreError::Kind::InvalidObservedAt);
  EXPECT_TRUE(message(bad.error())
                  .starts_with(
                      "observation 'r9' on lineage 'default' has invalid observed_at value ' 2024-03-01T10:00:00Z': "));
  EXPECT_EQ(must(store_.lineage("default")).head_observation_id, 1u);
}

TEST_F(ObservationLogTest, TimesNeverGoBackWithinAnAnchorPeriod) {
  must(store_.append_observations("default", {obs("k", "{}", "r1", "2024-03-01T10:00:00.000Z")}));
  auto later = must(store_.append_observations(
      "default", {obs("k", "{}", "r2", "2024-03-01T09:00:00.000Z"), obs("k", "{}", "r3", "2024-03-01T11:00:00.000Z"),
                  obs("k", "{}", "r4", "2024-03-01T10:30:00.000Z")}));
  EXPECT_EQ(times(later), (std::vector<std::string>{"2024-03-01T10:00:00.000Z", "2024-03-01T11:00:00.000Z",
                                                    "2024-03-01T11:00:00.000Z"}));
  // A reset keeps its own earlier time and starts a new period.
  auto reset = must(store_.append_observations(
      "default", {obs("system.time_anchor_reset", "{}", "r5", "2024-01-01T00:00:00.000Z"),
                  obs("k", "{}", "r6", "2023-12-31T00:00:00.000Z"), obs("k", "{}", "r7", "2024-02-01T00:00:00.000Z")}));
  EXPECT_EQ(times(reset), (std::vector<std::string>{"2024-01-01T00:00:00.000Z", "2024-01-01T00:00:00.000Z",
                                                    "2024-02-01T00:00:00.000Z"}));
  auto after = must(store_.append_observations("default", {obs("k", "{}", "r8", "2024-01-15T00:00:00.000Z")}));
  EXPECT_EQ(after.at(0).observation.observed_at, "2024-02-01T00:00:00.000Z");
}

TEST_F(ObservationLogTest, ClampingAppliesWithinTheFirstCallOfANewLineage) {
  auto r = must(store_.append_observations(
      "new", {obs("k", "{}", "a", "2024-03-01T10:00:00Z"), obs("k", "{}", "b", "2024-03-01T08:00:00Z")}));
  EXPECT_EQ(times(r), (std::vector<std::string>{"2024-03-01T10:00:00.000Z", "2024-03-01T10:00:00.000Z"}));
}

TEST_F(ObservationLogTest, AFailedAppendStoresNothing) {
  auto bad = store_.append_observations(
      "default", {obs("k", std::string(5000, 'x'), "r1", "2024-03-01T10:00:00Z"), obs("k", "{}", "r2", "nonsense")});
  ASSERT_FALSE(bad);
  EXPECT_EQ(rows(db_,
                 "SELECT (SELECT COUNT(*) FROM observations), (SELECT COUNT(*) FROM blob_refs), "
                 "(SELECT head_observation_id FROM lineages WHERE lineage_id = 'default')"),
            std::vector<std::string>{"0|0|0"});
}

class ForkReadTest : public ObservationLogTest {
 protected:
  void SetUp() override {
    for (int i = 1; i <= 2; ++i) {
      must(store_.append_observations("default", {obs("p", std::to_string(i), "p" + std::to_string(i))}));
    }
    fork_ = must(store_.fork_lineage("default", 2));
    for (int i = 3; i <= 5; ++i) {
      must(store_.append_observations("default", {obs("p", std::to_string(i), "p" + std::to_string(i))}));
    }
    must(store_.append_observations(fork_.lineage_id,
                                    {obs("f", "3", "f3", "2000-01-01T00:00:00Z"), obs("f", "4", "f4")}));
  }
  std::vector<std::string> ids(const std::vector<StoredObservation>& v) {
    std::vector<std::string> out;
    for (const auto& s : v) {
      out.push_back((s.lineage_id == "default" ? "p" : "f") + std::to_string(s.observation_id));
    }
    return out;
  }
  LineageRecord fork_;
};

TEST_F(ForkReadTest, ForkReadsItsAncestryThenItsOwnRows) {
  EXPECT_EQ(ids(must(store_.read_lineage(fork_.lineage_id))), (std::vector<std::string>{"p1", "p2", "f3", "f4"}));
  EXPECT_EQ(ids(must(store_.read_lineage_since(fork_.lineage_id, 2))), (std::vector<std::string>{"f3", "f4"}));
  EXPECT_TRUE(must(store_.read_lineage_since(fork_.lineage_id, 4)).empty());
  EXPECT_TRUE(must(store_.read_lineage_since(fork_.lineage_id, UINT64_MAX)).empty());
  EXPECT_EQ(ids(must(store_.read_lineage("default"))), (std::vector<std::string>{"p1", "p2", "p3", "p4", "p5"}));
}

TEST_F(ForkReadTest, FirstForkObservationIsNotClampedByItsParent) {
  EXPECT_EQ(must(store_.read_lineage(fork_.lineage_id)).at(2).observation.observed_at, "2000-01-01T00:00:00.000Z");
}

TEST_F(ForkReadTest, ForkExportStartsWithTheParentsRows) {
  auto text = must(store_.export_jsonl_redacted(fork_.lineage_id));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
  EXPECT_TRUE(text.starts_with(R"({"kind":"p","payload":1,"ref":"p1",)"));
}

TEST_F(ObservationLogTest, UnknownLineageReadFails) {
  auto r = store_.read_lineage("nope");
  ASSERT_FALSE(r);
  EXPECT_EQ(message(r.error()), "lineage 'nope' does not exist");
}

TEST_F(ObservationLogTest, MissingBlobRowFailsTheRead) {
  const std::string big(5000, 'z');
  must(store_.append_observations("default", {obs("k", "small", "r1"), obs("k", big, "r2")}));
  exec(db_, "PRAGMA foreign_keys = OFF; DELETE FROM blob_refs");
  auto r = store_.read_lineage("default");
  ASSERT_FALSE(r);
  EXPECT_EQ(message(r.error()), "payload blob '" + payload_digest(big) + "' is missing");
  // Nothing else is lost: the inline row still reads, and appends go on.
  exec(db_, "PRAGMA foreign_keys = OFF; DELETE FROM observations WHERE observation_id = 2");
  EXPECT_EQ(must(store_.read_lineage_since("default", 0)).size(), 1u);
}

TEST_F(ObservationLogTest, BlobThatIsNotUtf8FailsTheRead) {
  const std::string digest = payload_digest("x");
  exec(db_, "INSERT INTO blob_refs VALUES ('" + digest + "', X'FF00', 2, 't')");
  auto r = store_.read_blob(digest);
  ASSERT_FALSE(r);
  EXPECT_TRUE(message(r.error()).starts_with("payload blob '" + digest + "' is not valid UTF-8: "))
      << message(r.error());
}

TEST_F(ObservationLogTest, RowWithBothPayloadColumnsIsCorrupt) {
  must(store_.append_observations("default", {obs("k", "1", "r1")}));
  exec(db_,
       "PRAGMA ignore_check_constraints = ON; PRAGMA foreign_keys = OFF;"
       "UPDATE observations SET payload_blob_digest = 'sha256:x'");
  auto r = store_.read_lineage("default");
  ASSERT_FALSE(r);
  EXPECT_EQ(message(r.error()), "observation default#1 is corrupt");
}

TEST_F(ObservationLogTest, IdsBeyondTheSqliteRangeAreRefused) {
  must(store_.ensure_lineage("full"));
  exec(db_, "UPDATE lineages SET head_observation_id = 9223372036854775807 WHERE lineage_id = 'full'");
  auto r = store_.append_observations("full", {obs("k", "{}", "r")});
  ASSERT_FALSE(r);
  EXPECT_EQ(message(r.error()), "observation count 9223372036854775808 exceeds SQLite INTEGER range");
  EXPECT_EQ(rows(db_, "SELECT COUNT(*) FROM observations"), std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace tesmar::shell::store
