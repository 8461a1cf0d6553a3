#include "shell/ledger/attempt_reports.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/ledger/fact_plane.hpp"
#include "shell/ledger/intent_plane.hpp"
#include "shell/store/store_test_support.hpp"

namespace tesmar::shell::ledger {
namespace {

using evaluator::EvaluatorCheckpointState;
using evaluator::MaterializedFact;
using store::ObservationStore;
using store::testing::exec;
using store::testing::rows;
using store::testing::TempDir;

constexpr std::string_view kLineage = "default";
constexpr std::string_view kEval = "e";

ObservationStore open_store(const TempDir& dir) {
  auto s = ObservationStore::open(dir / "observations.sqlite3");
  EXPECT_TRUE(s);
  return std::move(*s);
}

EvaluatorCheckpointState state_with(std::vector<std::string> fact_ids) {
  EvaluatorCheckpointState s;
  for (auto& id : fact_ids) s.facts.push_back(MaterializedFact{id, "person", CanonicalValue(id)});
  return s;
}

AttemptReportInput committed(std::uint64_t head, EvaluatorCheckpointState state) {
  AttemptReportInput in;
  in.attempted_head = head;
  in.revision_digest = "sha256:rev";
  in.state = std::move(state);
  return in;
}

AttemptReportInput rejected(std::uint64_t head) {
  AttemptReportInput in;
  in.attempted_head = head;
  in.outcome = AttemptOutcome::Rejected;
  in.diagnostics = {{"evaluation_error", "boom"}};
  return in;
}

std::string json_of(const AttemptReportRecord& r) {
  core::json::Writer w(core::json::Layout::Compact);
  r.write_json(w);
  return w.take_text();
}

std::string err(const ObservationStoreError& e) { return store::message(e); }

TEST(AttemptReports, RejectedReportWithoutStateKeepsOnlyItsContractFailure) {
  TempDir dir;
  auto s = open_store(dir);
  auto stored = upsert_attempt_report(s, kLineage, kEval, rejected(4));
  ASSERT_TRUE(stored) << err(stored.error());
  EXPECT_FALSE(stored->state);
  const auto& r = stored->record;
  EXPECT_EQ(r.outcome, AttemptOutcome::Rejected);
  EXPECT_EQ(
      r.fact_count + r.intent_count + r.contradiction_count + r.invariant_violation_count + r.provenance_edge_count,
      0u);
  EXPECT_EQ(r.context.contract_failures, std::vector<std::string>{"evaluation_error: boom"});
  EXPECT_EQ(r.created_at, r.updated_at);
  EXPECT_TRUE(core::time::is_canonical_timestamp(r.created_at));
  const auto text = json_of(r);
  EXPECT_EQ(text.find("invariant_verdicts"), std::string::npos);
  EXPECT_EQ(text.find("prior_committed_head"), std::string::npos);
  EXPECT_NE(text.find(R"("context":{"contract_failures":["evaluation_error: boom"]})"), std::string::npos) << text;
  EXPECT_EQ(rows(dir / "observations.sqlite3", "SELECT state_json IS NULL, diagnostics_json FROM attempt_reports"),
            std::vector<std::string>{R"(1|[{"kind":"evaluation_error","message":"boom"}])"});
}

TEST(AttemptReports, CommittedReportNeedsAState) {
  TempDir dir;
  auto s = open_store(dir);
  AttemptReportInput in;
  in.attempted_head = 1;
  auto r = upsert_attempt_report(s, kLineage, kEval, in);
  ASSERT_FALSE(r);
  EXPECT_EQ(err(r.error()),
            "invalid attempt report materialization: committed attempt reports require an evaluator state");
  auto over = upsert_attempt_report(s, kLineage, kEval, rejected(1ull << 63));
  ASSERT_FALSE(over);
  EXPECT_EQ(err(over.error()), "observation count 9223372036854775808 exceeds SQLite INTEGER range");
}

TEST(AttemptReports, FirstReportPerKeyIsFinalAndPlanesFollowThePriorCommittedReport) {
  TempDir dir;
  auto s = open_store(dir);
  auto first = upsert_attempt_report(s, kLineage, kEval, committed(2, state_with({"a", "b"})));
  ASSERT_TRUE(first) << err(first.error());
  EXPECT_FALSE(first->record.prior_committed_head);
  EXPECT_EQ(list_fact_plane_entries(s, kLineage, kEval)->size(), 2u);

  auto again = upsert_attempt_report(s, kLineage, kEval, rejected(2));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(list_fact_plane_entries(s, kLineage, kEval)->size(), 2u);

  ASSERT_TRUE(upsert_attempt_report(s, kLineage, kEval, committed(7, state_with({"z"}))));
  ASSERT_TRUE(upsert_attempt_report(s, kLineage, kEval, rejected(4)));
  auto five = upsert_attempt_report(s, kLineage, kEval, committed(5, state_with({"a", "c"})));
  ASSERT_TRUE(five);
  EXPECT_EQ(five->record.prior_committed_head, 2u);
  auto at5 = read_fact_plane(s, kLineage, kEval, 5, 5);
  ASSERT_TRUE(at5);
  std::vector<std::string> seen;
  for (const auto& e : *at5) seen.push_back(std::string(text(e.change)) + ":" + e.subject_id);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"add:c", "remove:b"}));

  auto heads = list_attempt_reports(s, kLineage, kEval);
  ASSERT_TRUE(heads);
  std::vector<std::uint64_t> order;
  for (const auto& r : *heads) order.push_back(r.attempted_head);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{7, 5, 4, 2}));
  ASSERT_TRUE(upsert_attempt_report(s, kLineage, kEval, rejected(9)));
  auto latest = latest_attempt_report_snapshot(s, kLineage, kEval);
  ASSERT_TRUE(latest && *latest);
  EXPECT_EQ((*latest)->record.outcome, AttemptOutcome::Rejected);
  EXPECT_FALSE(*read_attempt_report(s, kLineage, kEval, 3));
  // Report 5 came in below the newer committed report 7: it keeps no state, and neither does 2,
  // which 7 superseded; its planes were diffed against what the planes say 2 held.
  EXPECT_FALSE((*read_attempt_report(s, kLineage, kEval, 5))->state);
  EXPECT_FALSE((*read_attempt_report(s, kLineage, kEval, 2))->state);
  EXPECT_EQ((*read_attempt_report(s, kLineage, kEval, 7))->state, state_with({"z"}));

  auto counts = audit_plane_counts(s, kLineage, kEval);
  ASSERT_TRUE(counts);
  EXPECT_EQ(*counts, (AuditPlaneCounts{5, 3, 2, 2 + 1 + 2 + 2, 0}));
  EXPECT_EQ(*audit_plane_counts(s, kLineage, "other"), AuditPlaneCounts{});
}

// The state lives in the newest report and in rejected ones: a committed report clears the state
// of the committed report it supersedes, so a lineage's reports grow with its length only.
TEST(AttemptReports, StateStaysInTheNewestAndInRejectedReports) {
  TempDir dir;
  auto s = open_store(dir);
  ASSERT_TRUE(upsert_attempt_report(s, kLineage, kEval, committed(1, state_with({"a"}))));
  AttemptReportInput bad = committed(2, state_with({"a", "b"}));
  bad.outcome = AttemptOutcome::Rejected;
  ASSERT_TRUE(upsert_attempt_report(s, kLineage, kEval, bad));
  ASSERT_TRUE(upsert_attempt_report(s, kLineage, kEval, committed(3, state_with({"a", "c"}))));
  auto kept = [&](std::uint64_t head) { return (*read_attempt_report(s, kLineage, kEval, head))->state.has_value(); };
  EXPECT_FALSE(kept(1));
  EXPECT_TRUE(kept(2));
  EXPECT_TRUE(kept(3));
  auto latest = latest_attempt_report_snapshot(s, kLineage, kEval);
  ASSERT_TRUE(latest && *latest);
  EXPECT_EQ((*latest)->state, state_with({"a", "c"}));
  // The planes still tell what every committed head changed.
  auto at3 = read_fact_plane(s, kLineage, kEval, 3, 3);
  ASSERT_TRUE(at3);
  std::vector<std::string> seen;
  for (const auto& e : *at3) seen.push_back(std::string(text(e.change)) + ":" + e.subject_id);
  EXPECT_EQ(seen, (std::vector<std::string>{"add:c"}));
}

// A replay that streams its reports moves the planes by its own delta and keeps the state only
// where it hands over the JSON; a report it could not finish gets its state back afterwards.
TEST(AttemptReports, StreamedReportsMoveThePlanesByTheirDelta) {
  TempDir dir;
  auto s = open_store(dir);
  const EvaluatorCheckpointState one = state_with({"a", "b"});
  const EvaluatorCheckpointState two = state_with({"a", "c"});
  FactPlaneDelta first{{&one.facts[0], &one.facts[1]}, {}, {}, {}};
  const std::vector<const MaterializedFact*> none;
  AttemptReportStep step;
  step.attempted_head = 1;
  step.revision_digest = "sha256:one";
  step.state = &one;
  step.facts_delta = &first;
  step.intents_entered = &none;
  step.intents_exited = &none;
  auto stored = record_attempt_report(s, kLineage, kEval, step);
  ASSERT_TRUE(stored) << err(stored.error());
  EXPECT_TRUE(*stored);
  // Stored without its state; a replay that stops here gives it back, as the newest report.
  EXPECT_FALSE((*read_attempt_report(s, kLineage, kEval, 1))->state);
  ASSERT_TRUE(keep_attempt_report_state(s, kLineage, kEval, 1, one.to_json()));
  EXPECT_EQ((*read_attempt_report(s, kLineage, kEval, 1))->state, one);
  FactPlaneDelta second{{&two.facts[1]}, {&one.facts[1]}, {}, {}};
  const std::string two_json = two.to_json();
  step.attempted_head = 2;
  step.revision_digest = "sha256:two";
  step.state = &two;
  step.state_json = &two_json;
  step.plane_base = 1;
  step.facts_delta = &second;
  ASSERT_TRUE(record_attempt_report(s, kLineage, kEval, step));
  EXPECT_FALSE(*record_attempt_report(s, kLineage, kEval, step));  // the first report of a head is final
  auto reports = list_attempt_report_snapshots(s, kLineage, kEval);
  ASSERT_TRUE(reports);
  ASSERT_EQ(reports->size(), 2u);
  EXPECT_EQ((*reports)[0].state, two);
  EXPECT_EQ((*reports)[0].record.fact_count, 2u);
  EXPECT_EQ((*reports)[0].record.prior_committed_head, 1u);
  EXPECT_FALSE((*reports)[1].state);
  auto planes = list_fact_plane_entries(s, kLineage, kEval);
  ASSERT_TRUE(planes);
  std::vector<std::string> seen;
  for (const auto& e : *planes) {
    seen.push_back(std::to_string(e.committed_head) + std::string(text(e.change)) + e.subject_id);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"1adda", "1addb", "2addc", "2removeb"}));
  // Superseded by head 2, head 1 no longer takes a state.
  ASSERT_TRUE(keep_attempt_report_state(s, kLineage, kEval, 1, one.to_json()));
  EXPECT_FALSE((*read_attempt_report(s, kLineage, kEval, 1))->state);
}

TEST(AttemptReports, StoredOutcomeOutsideItsTextsFailsEveryRead) {
  TempDir dir;
  auto s = open_store(dir);
  ASSERT_TRUE(upsert_attempt_report(s, kLineage, kEval, rejected(1)));
  exec(dir / "observations.sqlite3", "UPDATE attempt_reports SET outcome = 'Rejected'");
  auto bad = list_attempt_report_snapshots(s, kLineage, kEval);
  ASSERT_FALSE(bad);
  const auto m = err(bad.error());
  EXPECT_TRUE(m.starts_with("observation store query failed: ")) << m;
  EXPECT_NE(m.find("stored attempt_report 'default:e:1' has invalid outcome value 'Rejected'"), std::string::npos) << m;
}

TEST(AttemptReports, VerdictsSortByNameThenViolationId) {
  EvaluatorCheckpointState st;
  st.invariant_violations = {
      {"v2", "b", CanonicalValue(1)}, {"v9", "a", CanonicalValue(2)}, {"v1", "b", CanonicalValue(3)}};
  auto verdicts = attempt_invariant_verdicts(&st);
  ASSERT_EQ(verdicts.size(), 3u);
  EXPECT_EQ(verdicts[0].violation_id, "v9");
  EXPECT_EQ(verdicts[1].violation_id, "v1");
  EXPECT_EQ(verdicts[2].violation_id, "v2");
  EXPECT_FALSE(verdicts[0].passed);
  EXPECT_TRUE(attempt_invariant_verdicts(nullptr).empty());
}

// ---- context -----------------------------------------------------------------------------------

evaluator::ProvenanceEdge edge(std::string derived, std::string kind, std::string source) {
  evaluator::ProvenanceEdge e;
  e.derived_id = std::move(derived);
  e.source_kind = std::move(kind);
  e.source_id = std::move(source);
  return e;
}

EvaluatorCheckpointState evidence_state() {
  EvaluatorCheckpointState s = state_with({"f1", "f2"});
  evaluator::MaterializedContradiction c;
  c.contradiction_id = "c1";
  c.relation = "conflict";
  c.value = CanonicalValue("x");
  c.rule_ids = {"r9"};
  auto c2 = c;
  c2.contradiction_id = "c2";
  s.contradictions = {c, c2};
  s.invariant_violations = {{"v1", "no_conflict", CanonicalValue(nullptr)}};
  evaluator::CheckpointAtomBatch batch;
  batch.batch_id = "b1";
  batch.observation_ref = "obs-1";
  s.atom_batches = {batch};
  // f1 <- r1 and f2; f2 <- f1 (a cycle) and the atom batch b1.
  s.provenance_edges = {edge("f1", "rule", "r1"), edge("f1", "fact", "f2"), edge("f2", "fact", "f1"),
                        edge("f2", "atom_batch", "b1"), edge("f2", "rule", "r1")};
  return s;
}

TEST(ReportContext, WalksTheProvenanceFromTheSeed) {
  TempDir dir;
  auto s = open_store(dir);
  auto appended =
      s.append_observations(kLineage, {store::Observation{"k", "{}", "obs-1", "2026-01-01T00:00:00.000Z", "src"}});
  ASSERT_TRUE(appended);
  const auto st = evidence_state();
  AttemptReportContext seed;
  seed.fact_ids = {"f1", "f1", "missing"};
  seed.relevant_observation_refs = {"no-such-ref"};
  auto ctx = materialize_attempt_report_context(s, kLineage, seed, {{"convergence_status", "converged"}}, &st);
  ASSERT_TRUE(ctx) << err(ctx.error());
  EXPECT_EQ(ctx->fact_ids, (std::vector<std::string>{"f1", "missing"}));
  EXPECT_EQ(ctx->contradiction_ids, (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(ctx->invariant_violation_ids, std::vector<std::string>{"v1"});
  EXPECT_EQ(ctx->violated_invariant_ids, std::vector<std::string>{"no_conflict"});
  EXPECT_EQ(ctx->relevant_rule_ids, (std::vector<std::string>{"r1", "r9"}));
  EXPECT_EQ(ctx->relevant_observation_refs, (std::vector<std::string>{"no-such-ref", "obs-1"}));
  EXPECT_EQ(ctx->provenance_witness_ids, std::vector<std::string>{"b1"});
  EXPECT_EQ(ctx->relevant_observation_ids, std::vector<std::uint64_t>{appended->front().observation_id});
  ASSERT_EQ(ctx->offending_tuples.size(), 2u);  // the two contradictions share one tuple
  EXPECT_EQ(core::canonical::canonical_text(ctx->offending_tuples[0]), R"({"relation":"conflict","tuple_value":"x"})");
  EXPECT_TRUE(ctx->contract_failures.empty());
}

TEST(ReportContext, EmptySeedLeavesTheStateUnexamined) {
  TempDir dir;
  auto s = open_store(dir);
  const auto st = evidence_state();
  AttemptReportContext seed;
  seed.contract_failures = {"earlier: failure"};
  auto ctx = materialize_attempt_report_context(s, kLineage, seed, {{"evaluation_error", "boom"}}, &st);
  ASSERT_TRUE(ctx);
  AttemptReportContext want;
  want.contract_failures = {"earlier: failure", "evaluation_error: boom"};
  EXPECT_EQ(*ctx, want);

  AttemptReportContext witness_seed;
  witness_seed.provenance_witness_ids = {"w"};
  auto walked = materialize_attempt_report_context(s, kLineage, witness_seed, {}, &st);
  ASSERT_TRUE(walked);
  EXPECT_EQ(walked->contradiction_ids, (std::vector<std::string>{"c1", "c2"}));
}

}  // namespace
}  // namespace tesmar::shell::ledger

namespace tesmar::shell::ledger {
namespace {

TEST(AttemptReports, RacingWritersOfOneKeyAllAnswerTheStoredRow) {
  TempDir dir;
  { auto s = open_store(dir); }
  std::vector<std::optional<AttemptReportSnapshot>> results(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      auto s = ObservationStore::open(dir / "observations.sqlite3");
      if (!s) return;
      auto input = t % 2 ? rejected(3) : committed(3, state_with({"f" + std::to_string(t)}));
      auto r = upsert_attempt_report(*s, kLineage, kEval, input);
      if (r) results[t] = std::move(*r);
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, *results[0]);
  }
  auto s = open_store(dir);
  const auto rows_written = list_fact_plane_entries(s, kLineage, kEval)->size();
  EXPECT_EQ(rows_written, results[0]->record.outcome == AttemptOutcome::Committed ? 1u : 0u);
}

}  // namespace
}  // namespace tesmar::shell::ledger

namespace tesmar::shell::ledger {
namespace {

TEST(AttemptReports, JsonReadsBackWhatItWrites) {
  TempDir dir;
  auto s = open_store(dir);
  auto input = committed(3, evidence_state());
  input.diagnostics = {{"convergence_status", "converged"}};
  input.seed_context.fact_ids = {"f1"};
  input.rule_shape_summary.total_rules = 4;
  input.rule_shape_summary.unconstrained_rules = core::json::Array{core::json::Value("r1")};
  input.monotonicity_summary.monotonic_rule_count = 2;
  auto stored = upsert_attempt_report(s, kLineage, kEval, input);
  ASSERT_TRUE(stored) << err(stored.error());
  EXPECT_FALSE(stored->record.invariant_verdicts.empty());
  core::json::Writer w(core::json::Layout::Compact);
  stored->write_json(w);
  auto tree = core::json::parse(w.take_text());
  ASSERT_TRUE(tree);
  auto back = AttemptReportSnapshot::from_json_value(*tree);
  ASSERT_TRUE(back) << core::json::message(back.error());
  EXPECT_EQ(*back, *stored);

  auto minimal = core::json::parse(
      R"({"lineage_id":"l","evaluator_digest":"e","attempted_head":1,"outcome":"rejected","fact_count":0,)"
      R"("intent_count":0,"contradiction_count":0,"invariant_violation_count":0,"provenance_edge_count":0,)"
      R"("monotonicity_summary":{"monotonic_rule_count":0,"non_monotonic_rule_count":0,"monotonic_stratum_count":0,)"
      R"("non_monotonic_stratum_count":0},"context":{"rule_ids":["r"]},"created_at":"t","updated_at":"t"})");
  ASSERT_TRUE(minimal);
  auto record = AttemptReportRecord::from_json_value(*minimal);
  ASSERT_TRUE(record) << core::json::message(record.error());
  EXPECT_EQ(record->context.relevant_rule_ids, std::vector<std::string>{"r"});
  EXPECT_EQ(record->rule_shape_summary, RuleShapeLintSummary{});
  auto wrong = *minimal;
  wrong.as_object()["outcome"] = core::json::Value("Rejected");
  auto refused = AttemptReportRecord::from_json_value(wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(core::json::message(refused.error()), "unknown variant `Rejected`, expected `committed` or `rejected`");
}

}  // namespace
}  // namespace tesmar::shell::ledger
