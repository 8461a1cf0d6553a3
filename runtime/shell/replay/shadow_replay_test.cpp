#include "shell/replay/shadow_replay.hpp"

#include <gtest/gtest.h>

#include "shell/evaluator/ids.hpp"
#include "shell/evaluator/test_support.hpp"
#include "shell/replay/replay_test_support.hpp"

namespace tesmar::shell::replay {
namespace {

using testing::order;
using testing::OrdersApp;
using testing::read_file;
using testing::refund;

ShadowEvaluatorRuntime shadow_of(const std::string& program_file) {
  auto program = evaluator::program_from_json(read_file(program_file));
  EXPECT_TRUE(program.has_value());
  auto runtime = ShadowEvaluatorRuntime::compile_with_rule_shapes(*program, {});
  EXPECT_TRUE(runtime.has_value());
  return std::move(*runtime);
}

// The orders program with every body written in binding order: unplanned evaluation keeps the
// clauses as written, so a comparison must come after the clause that binds its variables.
const std::string kOrdersProgram = std::string(TESMAR_REPLAY_TESTDATA) + "/orders_program_in_order.json";

TEST(ShadowReplay, AgreesWithTheProductReplay) {
  OrdersApp app(kOrdersProgram);
  const auto shadow = shadow_of(kOrdersProgram);
  const std::vector<Observation> fixtures[] = {
      {},
      {order("o1", "ada", 150)},
      {order("o1", "ada", 60), order("o2", "ada", 50), order("o3", "bob", 10), order("o4", "cyd", 200),
       refund("o5", "cyd"), refund("o6", "dan")},
  };
  for (const auto& observations : fixtures) {
    auto product = replay_evaluator_observations("f", observations, app.mappers, *app.runtime);
    auto reference = replay_shadow_evaluator_observations("f", observations, app.mappers, shadow);
    ASSERT_TRUE(product && reference) << (reference ? "" : message(reference.error()));
    const auto& p = product->state;
    const auto& s = reference->state;
    EXPECT_EQ(s.observation_head, p.observation_head);
    EXPECT_EQ(s.atom_batches, p.atom_batches);
    EXPECT_EQ(s.facts, p.facts);
    EXPECT_EQ(s.intents, p.intents);
    EXPECT_EQ(s.contradictions, p.contradictions);
    EXPECT_EQ(s.assertions, p.assertions);
    EXPECT_EQ(s.retractions, p.retractions);
    EXPECT_EQ(s.invariant_violations, p.invariant_violations);
    // Every rule justification of the product's edges is among the shadow's.
    for (const auto& e : p.provenance_edges) {
      if (!e.rule_justification) continue;
      EXPECT_TRUE(std::any_of(s.provenance_justifications.begin(), s.provenance_justifications.end(),
                              [&](const auto& j) { return j == *e.rule_justification; }))
          << e.rule_justification->justification_id;
    }
    // Separate digest domains: never equal to the product's revision.
    EXPECT_NE(reference->summary.revision_digest, product->summary.revision_digest);
    const auto& sum = reference->summary;
    EXPECT_EQ(sum.fact_delta_count, sum.fact_count);
    EXPECT_EQ(sum.intent_delta_count, sum.intent_count);
    EXPECT_EQ(sum.contradiction_delta_count, sum.contradiction_count);
    EXPECT_EQ(sum.provenance_edge_count, 0u);
    EXPECT_EQ(sum.provenance_delta_count, 0u);
    EXPECT_EQ(sum.checkpoint_observation_id, 0u);
    EXPECT_EQ(sum.observation_count, observations.size());
    EXPECT_EQ(sum.mapper_run_count, product->summary.mapper_run_count);
    EXPECT_EQ(sum.atom_count, product->summary.atom_count);
  }
}

TEST(ShadowReplay, EmptyListDigestsTheEmptyState) {
  OrdersApp app(kOrdersProgram);
  auto r = replay_shadow_evaluator_observations("e", {}, app.mappers, shadow_of(kOrdersProgram));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->state, ShadowEvaluatorState{});
  const std::string empty =
      R"({"observation_head":0,"atom_batches":[],"facts":[],"intents":[],"contradictions":[],"assertions":[],)"
      R"("retractions":[],"invariant_violations":[],"provenance_justifications":[]})";
  EXPECT_EQ(r->state.to_json(), empty);
  EXPECT_EQ(r->summary.revision_digest, evaluator::hash_bytes("shadow_revision", empty));
}

TEST(ShadowReplay, TwoDerivationsGiveOneFactAndTwoJustifications) {
  OrdersApp app(std::string(TESMAR_PROVENANCE_TESTDATA) + "/seen_program.json");
  auto r =
      replay_shadow_evaluator_observations("t", {order("o1", "ada", 1), order("o2", "ada", 2)}, app.mappers,
                                           shadow_of(std::string(TESMAR_PROVENANCE_TESTDATA) + "/seen_program.json"));
  ASSERT_TRUE(r) << message(r.error());
  ASSERT_EQ(r->state.facts.size(), 1u);
  std::size_t seen = 0;
  for (const auto& j : r->state.provenance_justifications) seen += j.head_relation == "customer.seen";
  EXPECT_EQ(seen, 2u);
  EXPECT_TRUE(std::is_sorted(r->state.provenance_justifications.begin(), r->state.provenance_justifications.end(),
                             [](const auto& a, const auto& b) { return a.justification_id < b.justification_id; }));
  auto again = r->state;
  again.canonicalize();
  EXPECT_EQ(again, r->state);
}

TEST(ShadowReplay, ClausesKeepTheirWrittenOrder) {
  // The product plans the comparison after the clause that binds it; the reference does not.
  OrdersApp app;
  auto r = replay_shadow_evaluator_observations(
      "t", {}, app.mappers, shadow_of(std::string(TESMAR_EVALUATOR_TESTDATA) + "/orders_program.json"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(message(r.error()).ends_with("expected a bound variable 't'")) << message(r.error());
}

// One helper: helper.inc(n) = n + 1.
class IncrementHelpers final : public evaluator::HelperRegistry {
 public:
  std::expected<evaluator::HelperCallResult, evaluator::HelperRuntimeError> call(
      std::string_view name, const std::vector<core::canonical::CanonicalValue>& arguments) const override {
    if (name == "helper.inc" && arguments.size() == 1) {
      return evaluator::HelperCallResult{"sha256:inc", core::canonical::CanonicalValue(arguments[0].as_integer() + 1)};
    }
    return std::unexpected(evaluator::helper_not_registered(name));
  }
};

TEST(ShadowReplay, EndlessRecursionStopsAfterTheRoundLimit) {
  using namespace evaluator::testing;
  using S = evaluator::OntologyScalarType;
  evaluator::OntologyProgram p;
  p.relations = {derived("count", {S::Int})};
  p.rules = {rule("count", {V("y")},
                  {rel("count", {V("x")}), assign("y", evaluator::OntologyHelperCall{"helper.inc", {V("x")}})}),
             rule("count", {I(0)}, {})};
  auto compiled = evaluator::CompiledProgram::compile_with_options(p, false, {});
  ASSERT_TRUE(compiled);
  const ShadowEvaluatorRuntime runtime(std::move(*compiled), std::make_shared<IncrementHelpers>());
  auto r = replay_shadow_evaluator_observations("t", {}, MapperList{}, runtime);
  ASSERT_FALSE(r);
  EXPECT_EQ(message(r.error()), "stratum 0 did not reach a fixed point within 257 iterations");
}

TEST(ShadowReplay, UnparseableTimeFailsBeforeMapping) {
  OrdersApp app;
  auto r = replay_shadow_evaluator_observations("t", {order("o1", "ada", 1, "soon")}, app.mappers,
                                                shadow_of(kOrdersProgram));
  ASSERT_FALSE(r);
  EXPECT_EQ(message(r.error()),
            "observation 'o1' has invalid observed_at value 'soon': invalid RFC3339 timestamp 'soon'");
}

}  // namespace
}  // namespace tesmar::shell::replay
