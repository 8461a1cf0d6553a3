#include "studio/model/read_model_json.hpp"

#include <gtest/gtest.h>

namespace tesmar::studio::model {
namespace {

constexpr std::string_view kFact = R"json({
  "id": "fact-001", "relation": "appointment.confirmed", "fields": ["patient_id=P-42"],
  "provenance": {
    "supporting_observations": [{"observation_id": "obs-101", "timestamp": "t", "summary": "s"}],
    "rule_ids": ["confirm_when_available/2"],
    "effect_receipts": [{"effect_id": "eff-201", "capability": "http.fetch", "status": "Completed"}],
    "variable_bindings": [],
    "satisfied_antecedents": [{"signature": "a(\"P-42\")", "observation_ref": "Found in Observation #101"}],
    "absent_negations": [],
    "later": {"ignored": true}
  },
  "extra": [1, 2]
})json";

std::string fact_error(std::string_view text) {
  auto r = json_read::read_text(text, derived_fact_from_json);
  return r ? "ok" : core::json::message(r.error());
}

// The fact above with one part replaced.
std::string with(std::string_view from, std::string_view to) {
  std::string s(kFact);
  const auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return s.replace(at, from.size(), to);
}

TEST(DerivedFactJson, DecodesWithDefaultsAndSkipsUnknownKeys) {
  auto f = json_read::read_text(kFact, derived_fact_from_json);
  ASSERT_TRUE(f) << core::json::message(f.error());
  EXPECT_EQ(f->id, "fact-001");
  EXPECT_TRUE(f->provenance.aggregate_witnesses.empty());
  EXPECT_FALSE(f->provenance.derivation_rule);
  EXPECT_FALSE(f->provenance.stratum);
  ASSERT_EQ(f->provenance.satisfied_antecedents.size(), 1u);
  EXPECT_TRUE(f->provenance.satisfied_antecedents[0].bindings.empty());
  EXPECT_EQ(f->provenance.effect_receipts[0].status, EffectStatus::Completed);
}

TEST(DerivedFactJson, RefusesWithTheReadersMessages) {
  struct Case {
    std::string input;
    std::string_view want;
  };
  const Case cases[] = {
      {with(R"("rule_ids": ["confirm_when_available/2"],)", ""), "missing field `rule_ids`"},
      {with(R"("status": "Completed")", R"("status": "completed")"),
       "unknown variant `completed`, expected one of `Completed`, `Failed`, `Pending`"},
      {with(R"("status": "Completed")", R"("status": {"Failed": null})"), "ok"},
      {with(R"("variable_bindings": [],)", R"("variable_bindings": [], "aggregate_witnesses": null,)"),
       "invalid type: null, expected a sequence"},
      {with(R"("variable_bindings": [],)", R"("variable_bindings": [], "derivation_rule": null, "stratum": null,)"),
       "ok"},
      {with(R"("variable_bindings": [],)",
            R"("variable_bindings": [], "stratum": {"stratum": -1, "stable_relations": []},)"),
       "invalid value: integer `-1`, expected u32"},
      {with(R"("fields": ["patient_id=P-42"])", R"("fields": [])"), "ok"},
      {with(R"("fields": ["patient_id=P-42"])", R"("fields": "x")"), "invalid type: string \"x\", expected a sequence"},
      {with(R"("id": "fact-001",)", R"("id": "fact-001", "id": "again",)"), "duplicate field `id` at line 2 column 24"},
      {with(R"("id": "fact-001",)", ""), "missing field `id`"},
  };
  for (const auto& c : cases) EXPECT_EQ(fact_error(c.input), c.want) << c.input;
}

TEST(IntentLifecycleJson, RequiresFiveKeys) {
  auto i = json_read::read_text(
      R"({"intent_id":"int-001","relation":"intent.reserve_slot","capability":"http.fetch","phase":"Observed","derived_at":"t"})",
      intent_lifecycle_from_json);
  ASSERT_TRUE(i);
  EXPECT_EQ(i->phase, IntentPhase::Observed);
  EXPECT_FALSE(i->trigger_observation);
  EXPECT_FALSE(i->effect_id);
  EXPECT_FALSE(i->admitted_at);

  auto lower =
      json_read::read_text(R"({"intent_id":"i","relation":"r","capability":"c","phase":"observed","derived_at":"t"})",
                           intent_lifecycle_from_json);
  ASSERT_FALSE(lower);
  EXPECT_EQ(lower.error().text,
            "unknown variant `observed`, expected one of `Derived`, `Admitted`, `Executed`, `Observed`, `Failed`");

  auto missing = json_read::read_text(R"({"intent_id":"i","relation":"r","capability":"c","phase":"Derived"})",
                                      intent_lifecycle_from_json);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "missing field `derived_at`");

  auto trigger = json_read::read_text(
      R"({"intent_id":"i","relation":"r","capability":"c","phase":"Derived","derived_at":"t","trigger_observation":{"observation_id":"o","timestamp":"t"}})",
      intent_lifecycle_from_json);
  ASSERT_FALSE(trigger);
  EXPECT_EQ(trigger.error().text, "missing field `summary`");
}

TEST(EffectAuditEntryJson, ReadsOptionalsAndRefusesBadAttempts) {
  const std::string base =
      R"("effect_id":"eff-201","intent_id":"int-001","capability":"http.fetch","status":"Pending","started_at":"t",)"
      R"("idempotent":true,"retry_policy_id":"p","retry_policy_digest":"d")";
  auto read = [&](std::string_view more) {
    return json_read::read_text("{" + base + std::string(more) + "}", effect_audit_entry_from_json);
  };
  auto e = read(R"(,"attempt":2,"completed_at":null)");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->attempt, 2u);
  EXPECT_FALSE(e->completed_at);
  EXPECT_EQ(read(R"(,"attempt":1.5)").error().text, "invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(read(R"(,"attempt":-2)").error().text, "invalid value: integer `-2`, expected u32");
  EXPECT_EQ(read("").error().text, "missing field `attempt`");
  EXPECT_EQ(read(R"(,"attempt":1,"status":"x")").error().text, "duplicate field `status`");
}

}  // namespace
}  // namespace tesmar::studio::model
