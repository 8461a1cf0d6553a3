// The lineage replay evaluates each observation once and writes its attempt reports as it goes,
// where the replay step describes two passes (the checkpointed replay, then one evaluation per
// attempt). These tests run both on twin copies of an app over the same observations, appended in
// uneven batches with a replay after each, and require the same results, reports, planes and
// checkpoints: committed and rejected attempts, contradictions, intents that come and go, and a
// mapper that fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "cli/app/snapshot.hpp"
#include "shell/ledger/attempt_reports.hpp"
#include "shell/ledger/fact_plane.hpp"
#include "shell/ledger/intent_plane.hpp"
#include "shell/store/observation_store.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::cli::app {
namespace {

namespace fs = std::filesystem;
namespace ledger = shell::ledger;
using core::canonical::Observation;

constexpr const char* kLineage = "orders";

std::vector<Observation> observations(std::uint32_t seed, int n) {
  std::mt19937 rng(seed);
  auto pick = [&](int k) { return std::uniform_int_distribution<int>(0, k - 1)(rng); };
  std::vector<Observation> out;
  for (int i = 0; i < n; ++i) {
    Observation o;
    o.ref = "obs-" + std::to_string(i);
    o.source = "test";
    const int second = i % 60;
    o.observed_at = "2026-01-01T00:" + std::string(i < 600 ? "0" : "") + std::to_string(i / 60) + ":" +
                    std::string(second < 10 ? "0" : "") + std::to_string(second) + ".000Z";
    const std::string customer = "c" + std::to_string(pick(4));
    const int k = pick(10);
    if (k < 6) {
      o.kind = "order";
      // Now and then an order id again: the invariant rejects that attempt.
      const int id = pick(20) == 0 && i > 0 ? pick(i) : i;
      o.payload = R"({"order_id":"o)" + std::to_string(id) + R"(","customer":")" + customer + R"(","amount":)" +
                  std::to_string(10 * pick(12)) + "}";
    } else if (k < 8) {
      o.kind = "flag";
      o.payload = R"({"customer":")" + customer + R"("})";
    } else if (k < 9) {
      o.kind = "unflag";
      o.payload = R"({"customer":")" + customer + R"("})";
    } else {
      o.kind = "note";
      o.payload = "{}";
    }
    out.push_back(std::move(o));
  }
  return out;
}

// Everything a replay leaves, but clock readings: report times, each report's evaluation time
// and the replay's duration.
struct Trace {
  std::vector<std::string> reports;
  std::vector<std::string> fact_plane;
  std::vector<std::string> intent_plane;
  std::string checkpoint;
};

Trace trace(const fs::path& app, const std::string& evaluator_digest) {
  Trace t;
  auto s = shell::store::ObservationStore::open_app(app.string());
  EXPECT_TRUE(s);
  auto reports = ledger::list_attempt_report_snapshots(*s, kLineage, evaluator_digest);
  EXPECT_TRUE(reports);
  for (auto& r : *reports) {
    r.record.created_at.clear();
    r.record.updated_at.clear();
    for (auto& d : r.record.diagnostics)
      if (d.kind == "evaluation_time_ms") d.message.clear();
    core::json::Writer w;
    r.write_json(w);
    t.reports.push_back(w.take_text());
  }
  auto facts = ledger::list_fact_plane_entries(*s, kLineage, evaluator_digest);
  EXPECT_TRUE(facts);
  for (auto& e : *facts) {
    e.recorded_at.clear();
    core::json::Writer w;
    e.write_json(w);
    t.fact_plane.push_back(w.take_text());
  }
  auto intents = ledger::list_intent_plane_entries(*s, kLineage, evaluator_digest);
  EXPECT_TRUE(intents);
  for (auto& e : *intents) {
    e.created_at.clear();
    e.updated_at.clear();
    core::json::Writer w;
    e.write_json(w);
    t.intent_plane.push_back(w.take_text());
  }
  auto checkpoint = s->latest_checkpoint_json(kLineage, evaluator_digest);
  EXPECT_TRUE(checkpoint);
  if (*checkpoint) {
    t.checkpoint =
        std::to_string((*checkpoint)->observation_head) + (*checkpoint)->revision_digest + (*checkpoint)->state;
  }
  return t;
}

std::string outcome_text(const std::expected<shell::replay::EvaluatorReplayResult, AppCommandError>& r) {
  if (!r) return "error: " + message(r.error());
  auto copy = *r;
  copy.summary.duration_ms = 0;
  return copy.to_json();
}

// Twin copies of the app, replayed in one pass and in two.
class Twins {
 public:
  Twins() {
    for (const auto* name : {"one", "two"}) {
      fs::copy(TESMAR_REPLAY_APP, tmp_ / name, fs::copy_options::recursive);
      auto s = shell::store::ObservationStore::open_app((tmp_ / name).string());
      EXPECT_TRUE(s && s->ensure_lineage(kLineage));
    }
    for (const auto& [name, slot] : {std::pair{"one", &one_}, std::pair{"two", &two_}}) {
      auto snapshot = AppSnapshot::load_with_redaction_mode(tmp_ / name, RedactionMode::LazyCredentials);
      if (!snapshot) {
        ADD_FAILURE() << message(snapshot.error());
        return;
      }
      slot->emplace(std::move(*snapshot));
    }
  }

  void append(const std::vector<Observation>& batch) {
    for (const auto* name : {"one", "two"}) {
      auto s = shell::store::ObservationStore::open_app((tmp_ / name).string());
      ASSERT_TRUE(s) << shell::store::message(s.error());
      if (batch.empty()) continue;
      ASSERT_TRUE(s->append_observations(kLineage, batch));
    }
  }

  // One replay in one pass and in two; both must leave the same traces.
  void replay_both(const std::string& context) {
    ASSERT_TRUE(one_ && two_);
    const auto shared = one_->replay_lineage_result(kLineage, kLineage);
    const auto separate = two_->replay_lineage_result_in_two_passes(kLineage, kLineage);
    EXPECT_EQ(outcome_text(shared), outcome_text(separate)) << context;
    const Trace a = trace(tmp_ / "one", one_->evaluator_digest);
    const Trace b = trace(tmp_ / "two", two_->evaluator_digest);
    EXPECT_EQ(a.reports, b.reports) << context;
    EXPECT_EQ(a.fact_plane, b.fact_plane) << context;
    EXPECT_EQ(a.intent_plane, b.intent_plane) << context;
    EXPECT_EQ(a.checkpoint, b.checkpoint) << context;
  }

  test_support::TempDir tmp_{"tesmar-lineage-replay-test"};
  std::optional<AppSnapshot> one_;
  std::optional<AppSnapshot> two_;
};

TEST(LineageReplay, OnePassEqualsTwoPassesOverUnevenBatches) {
  for (std::uint32_t seed : {1u, 2u}) {
    Twins twins;
    const auto all = observations(seed, 60);
    std::size_t at = 0;
    const std::size_t sizes[] = {1, 3, 0, 7, 1, 1, 12, 5, 40};
    for (std::size_t n : sizes) {
      const std::size_t end = std::min(all.size(), at + n);
      twins.append(std::vector<Observation>(all.begin() + static_cast<std::ptrdiff_t>(at),
                                            all.begin() + static_cast<std::ptrdiff_t>(end)));
      at = end;
      twins.replay_both("seed " + std::to_string(seed) + " at " + std::to_string(at));
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(LineageReplay, AFailingMapperFailsBothAlike) {
  Twins twins;
  twins.append(observations(7, 12));
  twins.replay_both("before");
  const Observation broken{"broken", "{}", "obs-broken", "2026-01-01T00:01:00.000Z", "test"};
  twins.append({observations(8, 3)[0], broken, observations(9, 2)[1]});
  twins.replay_both("broken in the middle");
  twins.replay_both("again");
}

}  // namespace
}  // namespace tesmar::cli::app
