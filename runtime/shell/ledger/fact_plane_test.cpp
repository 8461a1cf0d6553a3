#include "shell/ledger/fact_plane.hpp"

#include <gtest/gtest.h>

#include "core/digest/sha256.hpp"
#include "shell/store/sql_access.hpp"
#include "shell/store/store_test_support.hpp"

namespace tesmar::shell::ledger {
namespace {

using evaluator::EvaluatorCheckpointState;
using evaluator::MaterializedContradiction;
using evaluator::MaterializedFact;
using store::ObservationStore;
using store::testing::exec;
using store::testing::rows;
using store::testing::TempDir;

constexpr std::string_view kLineage = "default";
constexpr std::string_view kEval = "sha256:eval";

ObservationStore open_store(const TempDir& dir) {
  auto s = ObservationStore::open(dir / "observations.sqlite3");
  EXPECT_TRUE(s);
  return std::move(*s);
}

EvaluatorCheckpointState state(std::vector<MaterializedFact> facts,
                               std::vector<MaterializedContradiction> contradictions = {}) {
  EvaluatorCheckpointState s;
  s.facts = std::move(facts);
  s.contradictions = std::move(contradictions);
  return s;
}

MaterializedContradiction contradiction(std::string id) {
  MaterializedContradiction x;
  x.contradiction_id = std::move(id);
  x.relation = "conflict";
  x.value = CanonicalValue(CanonicalValue::Array{CanonicalValue(1)});
  x.rule_ids = {"r1"};
  x.observation_refs = {"o1", "o2"};
  return x;
}

// Persists one committed head in its own write transaction.
void persist(ObservationStore& s, std::uint64_t head, const EvaluatorCheckpointState* prev,
             const EvaluatorCheckpointState& next, std::string at = "2026-01-01T00:00:00.000Z") {
  auto& c = s.connection();
  auto tx = store::sql_access::begin_write(c);
  ASSERT_TRUE(tx);
  auto r = persist_fact_plane_entries(c, kLineage, kEval, head, prev, next, at);
  ASSERT_TRUE(r) << store::message(r.error());
  ASSERT_TRUE(store::sql_access::commit(*tx));
}

TEST(FactPlane, RecordsAddsAndRemovesPerCommittedHead) {
  TempDir dir;
  auto s = open_store(dir);
  const auto first =
      state({{"f1", "person", CanonicalValue("ann")}, {"f2", "person", CanonicalValue("bob")}}, {contradiction("c1")});
  persist(s, 3, nullptr, first);
  auto rows3 = read_fact_plane(s, kLineage, kEval, 3, 3);
  ASSERT_TRUE(rows3);
  ASSERT_EQ(rows3->size(), 3u);
  for (const auto& e : *rows3) EXPECT_EQ(e.change, AuditPlaneChange::Add);
  auto db = dir / "observations.sqlite3";
  EXPECT_EQ(rows(db, "SELECT subject_id, rule_ids_json, observation_refs_json FROM fact_plane ORDER BY subject_id"),
            (std::vector<std::string>{R"(c1|["r1"]|["o1","o2"])", "f1|[]|[]", "f2|[]|[]"}));

  // Same ids, other values elsewhere: nothing to record.
  auto same = first;
  same.facts[0].value = CanonicalValue("changed");
  persist(s, 4, &first, same);
  EXPECT_TRUE(read_fact_plane(s, kLineage, kEval, 4, 4)->empty());

  const auto third = state({{"f1", "person", CanonicalValue("ann")}, {"f3", "person", CanonicalValue("cy")}});
  persist(s, 5, &first, third);
  auto rows5 = read_fact_plane(s, kLineage, kEval, 5, 5);
  ASSERT_TRUE(rows5);
  ASSERT_EQ(rows5->size(), 3u);
  std::vector<std::string> seen;
  for (const auto& e : *rows5) seen.push_back(std::string(text(e.change)) + ":" + e.subject_id);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"add:f3", "remove:c1", "remove:f2"}));
  for (std::size_t i = 1; i < rows5->size(); ++i) EXPECT_LT((*rows5)[i - 1].fact_delta_id, (*rows5)[i].fact_delta_id);

  auto all = list_fact_plane_entries(s, kLineage, kEval);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 6u);
  EXPECT_EQ(all->front().committed_head, 5u);
  EXPECT_EQ(all->back().committed_head, 3u);
  EXPECT_EQ(read_fact_plane(s, kLineage, kEval, 0, 100)->size(), 6u);
  EXPECT_TRUE(read_fact_plane(s, kLineage, kEval, 5, 4)->empty());

  // The same head again keeps the first rows.
  persist(s, 3, nullptr, first, "2027-01-01T00:00:00.000Z");
  EXPECT_EQ(list_fact_plane_entries(s, kLineage, kEval)->size(), 6u);
}

TEST(FactPlane, DeltaIdDigestsTheChangeNotTheFactId) {
  const CanonicalValue v("ann");
  std::string input("fact_delta");
  input.push_back('\0');
  input += R"(["l","e",7,"person","ann","add"])";
  EXPECT_EQ(fact_plane_delta_id("l", "e", 7, "person", v, AuditPlaneChange::Add, std::nullopt),
            core::digest::sha256_digest(input));
  EXPECT_NE(fact_plane_delta_id("l", "e", 7, "person", v, AuditPlaneChange::Add, std::nullopt),
            fact_plane_delta_id("l", "e", 8, "person", v, AuditPlaneChange::Add, std::nullopt));
  EXPECT_NE(fact_plane_delta_id("l", "e", 7, "person", v, AuditPlaneChange::Add, std::nullopt),
            fact_plane_delta_id("l", "e", 7, "person", v, AuditPlaneChange::Remove, std::nullopt));
  std::string with_id("fact_delta");
  with_id.push_back('\0');
  with_id += R"(["l","e",7,"person","ann","add","contradiction","c1"])";
  EXPECT_EQ(fact_plane_delta_id("l", "e", 7, "person", v, AuditPlaneChange::Add, "c1"),
            core::digest::sha256_digest(with_id));
}

TEST(FactPlane, ReadsRefuseOutOfRangeHeadsAndBadRows) {
  TempDir dir;
  auto s = open_store(dir);
  auto over = read_fact_plane(s, kLineage, kEval, 0, 1ull << 63);
  ASSERT_FALSE(over);
  EXPECT_EQ(store::message(over.error()), "observation count 9223372036854775808 exceeds SQLite INTEGER range");

  persist(s, 3, nullptr, state({{"f1", "person", CanonicalValue("ann")}}));
  auto db = dir / "observations.sqlite3";
  const auto id = rows(db, "SELECT fact_delta_id FROM fact_plane").at(0);
  exec(db, "UPDATE fact_plane SET change_kind = 'Add'");
  auto bad = list_fact_plane_entries(s, kLineage, kEval);
  ASSERT_FALSE(bad);
  EXPECT_EQ(store::message(bad.error()), "stored fact_plane_entry '" + id + "' has invalid change_kind value 'Add'");
  exec(db, "UPDATE fact_plane SET change_kind = 'add', rule_ids_json = '[1]'");
  bad = list_fact_plane_entries(s, kLineage, kEval);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(store::message(bad.error()).starts_with("failed to decode stored JSON in fact_plane_entry '" + id));
}

TEST(FactPlane, JsonLeavesOutEmptyLists) {
  FactPlaneEntryRecord e;
  e.lineage_id = "l";
  e.evaluator_digest = "e";
  e.committed_head = 2;
  e.fact_delta_id = "d";
  e.subject_id = "f";
  e.relation = "r";
  e.value = CanonicalValue(1);
  e.recorded_at = "t";
  core::json::Writer w(core::json::Layout::Compact);
  e.write_json(w);
  EXPECT_EQ(w.take_text(),
            R"({"lineage_id":"l","evaluator_digest":"e","committed_head":2,"fact_delta_id":"d","change":"add",)"
            R"("subject_kind":"fact","subject_id":"f","relation":"r","value":1,"recorded_at":"t"})");
}

}  // namespace
}  // namespace tesmar::shell::ledger

namespace tesmar::shell::ledger {
namespace {

TEST(FactPlane, JsonReadsBackWhatItWrites) {
  FactPlaneEntryRecord e;
  e.lineage_id = "l";
  e.committed_head = 9;
  e.change = AuditPlaneChange::Remove;
  e.subject_kind = FactPlaneSubjectKind::Contradiction;
  e.value = CanonicalValue(CanonicalValue::Array{CanonicalValue(1), CanonicalValue("x")});
  e.rule_ids = {"r"};
  core::json::Writer w(core::json::Layout::Compact);
  e.write_json(w);
  auto tree = core::json::parse(w.take_text());
  ASSERT_TRUE(tree);
  auto back = FactPlaneEntryRecord::from_json_value(*tree);
  ASSERT_TRUE(back) << core::json::message(back.error());
  EXPECT_EQ(*back, e);

  struct Case {
    std::string_view text;
    std::string_view want;
  };
  constexpr Case kBad[] = {
      {R"({"lineage_id":"l","evaluator_digest":"e","committed_head":1,"fact_delta_id":"d","change":"Add",)"
       R"("subject_kind":"fact","subject_id":"s","relation":"r","value":1,"recorded_at":"t"})",
       "unknown variant `Add`, expected `add` or `remove`"},
      {R"({"lineage_id":"l","evaluator_digest":"e","committed_head":1,"fact_delta_id":"d","change":"add",)"
       R"("subject_kind":"fact","subject_id":"s","relation":"r","value":1})",
       "missing field `recorded_at`"},
  };
  for (const auto& c : kBad) {
    auto v = core::json::parse(c.text);
    ASSERT_TRUE(v);
    auto r = FactPlaneEntryRecord::from_json_value(*v);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(core::json::message(r.error()), c.want);
  }
  auto extra = core::json::parse(
      R"({"lineage_id":"l","evaluator_digest":"e","committed_head":1,"fact_delta_id":"d","change":"add",)"
      R"("subject_kind":"fact","subject_id":"s","relation":"r","value":1,"recorded_at":"t","later":true})");
  ASSERT_TRUE(extra);
  EXPECT_TRUE(FactPlaneEntryRecord::from_json_value(*extra));
}

}  // namespace
}  // namespace tesmar::shell::ledger
