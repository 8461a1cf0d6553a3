// Lineages and forks.
#include <gtest/gtest.h>

#include <regex>

#include "shell/store/observation_store.hpp"
#include "shell/store/store_test_support.hpp"

namespace tesmar::shell::store {
namespace {

using testing::exec;
using testing::must;
using testing::obs;
using testing::TempDir;

class LineagesTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::filesystem::path db_ = dir_ / "s.sqlite3";
  ObservationStore store_ = must(ObservationStore::open(db_));
};

TEST_F(LineagesTest, EnsureLineageCreatesARootOnce) {
  auto a = must(store_.ensure_lineage("x"));
  EXPECT_EQ(a.forked_observation_id, 0u);
  EXPECT_EQ(a.head_observation_id, 0u);
  EXPECT_EQ(a.metadata, JsonValue(JsonObject{}));
  EXPECT_FALSE(a.parent_lineage_id);
  EXPECT_EQ(must(store_.ensure_lineage("x")), a);
  EXPECT_EQ(to_json(a), R"({"lineage_id":"x","parent_lineage_id":null,"forked_observation_id":0,)"
                        R"("head_observation_id":0,"created_at":")" +
                            a.created_at + R"(","metadata":{}})");
}

TEST_F(LineagesTest, RecordsReadBackFromTheirJson) {
  auto fork = must(store_.fork_lineage_with_metadata("default", 0, JsonValue(JsonObject{{"k", JsonValue(1)}})));
  auto back = lineage_record_from_json(to_json(fork));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, fork);
  auto extra = lineage_record_from_json(
      R"({"lineage_id":"x","parent_lineage_id":null,"forked_observation_id":0,"head_observation_id":2,)"
      R"("created_at":"t","metadata":{},"other":true})");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->head_observation_id, 2u);
  EXPECT_FALSE(lineage_record_from_json(R"({"lineage_id":"x"})"));
  auto stored = must(store_.append_observations("default", {obs("k", "{}", "r1")}));
  auto read = stored_observation_from_json(to_json(stored.at(0)));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, stored.at(0));
}

TEST_F(LineagesTest, ForksGetGeneratedIdsAtTheParentsHead) {
  auto empty = must(store_.fork_lineage("default", 0));
  EXPECT_TRUE(std::regex_match(empty.lineage_id, std::regex("lineage-fork-[0-9a-f]{64}")));
  EXPECT_EQ(empty.parent_lineage_id, std::optional<std::string>("default"));
  EXPECT_EQ(empty.head_observation_id, 0u);
  auto second = must(store_.fork_lineage("default", 0));
  EXPECT_NE(second.lineage_id, empty.lineage_id);

  must(store_.append_observations("default", {obs("k", "1", "r1"), obs("k", "2", "r2")}));
  auto r = store_.fork_lineage("default", 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(message(r.error()), "cannot fork lineage 'default' at observation 1; current head is 2");
  JsonValue meta(JsonObject{{"b", JsonValue(1)}, {"a", JsonValue("x")}});
  auto at_head = must(store_.fork_lineage_with_metadata("default", 2, meta));
  EXPECT_EQ(at_head.forked_observation_id, 2u);
  EXPECT_EQ(at_head.head_observation_id, 2u);
  EXPECT_EQ(testing::rows(db_, "SELECT metadata_json FROM lineages WHERE lineage_id = '" + at_head.lineage_id + "'"),
            std::vector<std::string>{R"({"a":"x","b":1})"});
  EXPECT_EQ(message(store_.fork_lineage("missing", 0).error()), "lineage 'missing' does not exist");
}

TEST_F(LineagesTest, ForkAsIsIdempotentUntilTheParentMoves) {
  auto child = must(store_.fork_lineage_as("default", 0, "child", JsonValue(JsonObject{{"a", JsonValue(1)}})));
  EXPECT_EQ(must(store_.fork_lineage_as("default", 0, "child", JsonValue(JsonObject{{"b", JsonValue(2)}}))), child);
  must(store_.append_observations("default", {obs("k", "1", "r1")}));
  auto moved = store_.fork_lineage_as("default", 0, "child", JsonValue(JsonObject{}));
  ASSERT_FALSE(moved);
  EXPECT_EQ(message(moved.error()), "cannot fork lineage 'default' at observation 0; current head is 1");
  must(store_.ensure_lineage("root"));
  auto conflict = store_.fork_lineage_as("default", 1, "root", JsonValue(JsonObject{}));
  ASSERT_FALSE(conflict);
  EXPECT_EQ(message(conflict.error()),
            "cannot fork child lineage 'root' from 'default' at observation 1; it already exists with parent 'None' "
            "and fork point 0");
  auto other = store_.fork_lineage_as("default", 1, "child", JsonValue(JsonObject{}));
  EXPECT_EQ(message(other.error()),
            "cannot fork child lineage 'child' from 'default' at observation 1; it already exists with parent "
            "'Some(\"default\")' and fork point 0");
}

// The legacy root's name would make the next open refuse the store, so no way of making a
// lineage takes it; names that only resemble it are ordinary.
TEST_F(LineagesTest, TheLegacyRootNameIsNeverCreated) {
  const std::string refusal =
      "lineage name 'main' is reserved for the root lineage of older stores; choose another name";
  EXPECT_EQ(message(store_.ensure_lineage("main").error()), refusal);
  EXPECT_EQ(message(store_.fork_lineage_as("default", 0, "main", JsonValue(JsonObject{})).error()), refusal);
  EXPECT_EQ(message(store_.insert_lineage("main", std::nullopt, 0, 0, JsonValue(JsonObject{})).error()), refusal);
  EXPECT_EQ(store_.append_observations("main", {obs("k", "{}", "r1")}).error().kind,
            ObservationStoreError::Kind::ReservedLineageName);
  EXPECT_FALSE(must(store_.lineage_optional("main")));
  for (const char* name : {"Main", " main", "main ", "mainline"}) must(store_.ensure_lineage(name));
  EXPECT_TRUE(ObservationStore::open(db_));
}

TEST_F(LineagesTest, ListIsInByteOrder) {
  must(store_.ensure_lineage("b"));
  must(store_.ensure_lineage("B"));
  must(store_.ensure_lineage("a"));
  std::vector<std::string> ids;
  for (const auto& l : must(store_.list_lineages())) ids.push_back(l.lineage_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"B", "a", "b", "default"}));
}

TEST_F(LineagesTest, MetadataThatIsNotAnObjectFailsEveryRead) {
  must(store_.ensure_lineage("bad"));
  exec(db_, "UPDATE lineages SET metadata_json = '[1]' WHERE lineage_id = 'bad'");
  auto r = store_.lineage("bad");
  ASSERT_FALSE(r);
  EXPECT_TRUE(message(r.error()).starts_with("observation store query failed: ")) << message(r.error());
  exec(db_, "UPDATE lineages SET head_observation_id = -3 WHERE lineage_id = 'default'");
  EXPECT_EQ(message(store_.lineage("default").error()),
            "observation store query failed: conversion failure of column 3 (type integer): negative integer -3 "
            "cannot be represented as an observation id");
}

}  // namespace
}  // namespace tesmar::shell::store
