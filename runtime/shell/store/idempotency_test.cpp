// Keyed idempotent appends.
#include <gtest/gtest.h>

#include "shell/store/observation_store.hpp"
#include "shell/store/store_test_support.hpp"

namespace tesmar::shell::store {
namespace {

using testing::must;
using testing::obs;
using testing::rows;
using testing::TempDir;

class IdempotencyTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::filesystem::path db_ = dir_ / "s.sqlite3";
  ObservationStore store_ = must(ObservationStore::open(db_));

  static IdempotentObservation entry(std::string key, std::string digest, std::string source = "client",
                                     std::string payload = "{}") {
    return IdempotentObservation{obs("k", std::move(payload), "ref-" + key, "2024-03-01T10:00:00Z", std::move(source)),
                                 std::move(key), std::move(digest), "sha256"};
  }
  std::uint64_t head() { return must(store_.lineage("default")).head_observation_id; }
};

TEST_F(IdempotencyTest, RepeatReturnsTheFirstObservation) {
  auto first = must(store_.append_idempotent_observations("default", {entry("k1", "d1")}));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_FALSE(first[0].idempotent_replay);
  auto again = must(store_.append_idempotent_observations("default", {entry("k1", "d1", "client", "[1]")}));
  EXPECT_TRUE(again[0].idempotent_replay);
  EXPECT_EQ(again[0].stored_observation, first[0].stored_observation);
  EXPECT_EQ(head(), 1u);
  auto record = must(store_.idempotency_record("default", "client", "k1"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->idempotency_digest, "d1");
  EXPECT_EQ(record->observation_id, 1u);
  EXPECT_EQ(record->observation_ref, "ref-k1");
  EXPECT_FALSE(record->tombstone_only);
  EXPECT_FALSE(must(store_.idempotency_record("default", "other", "k1")));
}

TEST_F(IdempotencyTest, AnotherSourceIsAnotherIdentity) {
  must(store_.append_idempotent_observations("default", {entry("k1", "d1", "a")}));
  auto r = must(store_.append_idempotent_observations("default", {entry("k1", "d1", "b")}));
  EXPECT_FALSE(r[0].idempotent_replay);
  EXPECT_EQ(head(), 2u);
}

TEST_F(IdempotencyTest, ReusedKeyWithAnotherDigestIsRefused) {
  must(store_.append_idempotent_observations("default", {entry("k1", "d1")}));
  auto r = store_.append_idempotent_observations("default", {entry("k2", "d2"), entry("k1", "other")});
  ASSERT_FALSE(r);
  EXPECT_EQ(message(r.error()),
            "idempotency key 'k1' for source 'client' on lineage 'default' was reused with a different digest: "
            "existing 'd1', requested 'other'");
  EXPECT_EQ(head(), 1u);
  EXPECT_EQ(rows(db_, "SELECT idempotency_key, idempotency_digest FROM observation_idempotency"),
            std::vector<std::string>{"k1|d1"});
  auto algo = entry("k1", "d1");
  algo.idempotency_algorithm = "sha512";
  EXPECT_EQ(message(store_.append_idempotent_observations("default", {algo}).error()),
            "idempotency key 'k1' for source 'client' on lineage 'default' was reused with a different digest: "
            "existing 'd1', requested 'd1'");
}

TEST_F(IdempotencyTest, RepeatsWithinOneBatch) {
  auto r = must(store_.append_idempotent_observations("default", {entry("k", "d"), entry("x", "y"), entry("k", "d")}));
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0], r[2]);
  EXPECT_FALSE(r[2].idempotent_replay);
  EXPECT_EQ(r[1].stored_observation.observation_id, 2u);
  EXPECT_EQ(head(), 2u);
  auto conflict = store_.append_idempotent_observations("default", {entry("n", "1"), entry("n", "2")});
  ASSERT_FALSE(conflict);
  EXPECT_EQ(message(conflict.error()),
            "batch contains conflicting idempotency entries for key 'n' from source 'client' on lineage 'default'");
  EXPECT_EQ(head(), 2u);
}

TEST_F(IdempotencyTest, BlankKeyOrDigestIsRefusedBeforeAnyAppend) {
  EXPECT_EQ(message(store_.append_idempotent_observations("default", {entry("ok", "d"), entry(" \t", "d")}).error()),
            "idempotency key for source 'client' on lineage 'default' must not be blank");
  EXPECT_EQ(message(store_.append_idempotent_observations("default", {entry("k", "\xe2\x80\x83")}).error()),
            "idempotency digest for key 'k' from source 'client' on lineage 'default' must not be blank");
  EXPECT_EQ(head(), 0u);
}

TEST_F(IdempotencyTest, EmptyBatchStillCreatesTheLineage) {
  EXPECT_TRUE(must(store_.append_idempotent_observations("new", {})).empty());
  EXPECT_TRUE(must(store_.lineage_optional("new")));
}

TEST_F(IdempotencyTest, ReplayOfABlobPayloadReturnsItsText) {
  const std::string big = "\"" + std::string(5000, 'q') + "\"";
  must(store_.append_idempotent_observations("default", {entry("k", "d", "client", big)}));
  auto r = must(store_.append_idempotent_observations("default", {entry("k", "d")}));
  EXPECT_TRUE(r[0].idempotent_replay);
  EXPECT_EQ(r[0].stored_observation.observation.payload, big);
  EXPECT_EQ(r[0].stored_observation.observation.observed_at, "2024-03-01T10:00:00.000Z");
}

TEST_F(IdempotencyTest, CanonicalValueDigestHashesTheCanonicalText) {
  auto v = parse_json(R"({"b":1,"a":[true,null]})");
  ASSERT_TRUE(v);
  EXPECT_EQ(must(canonical_value_digest(*v)), sha256_digest(R"({"a":[true,null],"b":1})"));
}

}  // namespace
}  // namespace tesmar::shell::store
