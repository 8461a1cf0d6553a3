// The in-process derivations of the evaluator module's output, the canary request and its
// digest set.
#include "shell/wasm_authority/derivation.hpp"

#include <gtest/gtest.h>

#include "shell/wasm_authority/canary.hpp"
#include "shell/wasm_authority/starter_packages_test_support.hpp"

namespace {

namespace wa = tesmar::shell::wasm_authority;
namespace abi = tesmar::shell::wasm_abi;
using tesmar::shell::runtime_api::RuntimeProjectionRecordKind;

abi::RuntimeScope scope() { return {"tenant", "project", "app", "env", "lineage/a b", "sha256:e", "sha256:p", 2}; }

abi::StoredObservation observation(std::uint64_t id, std::string kind, std::string payload) {
  return {"lineage/a b",
          id,
          {std::move(kind), std::move(payload), "ref-" + std::to_string(id), "2026-01-01T00:00:00Z", "test"}};
}

std::string runtime_message(const wa::WasmAuthorityError& e) {
  const auto* r = std::get_if<wa::WasmAuthorityError::Runtime>(&e.value);
  return r ? r->identity + " | " + r->message : "not a runtime error: " + wa::message(e);
}

TEST(CanaryDerivation, OneMessageGivesOneFactIntentAndEffect) {
  auto request = wa::evaluator_request_for_observations(
      scope(), {observation(1, "canary.message.received", R"({"message_id":"m1","subject":"hello"})")}, 1);
  ASSERT_TRUE(request.validate());
  auto output = wa::derive_package_evaluator_output(request);
  ASSERT_TRUE(output) << runtime_message(output.error());
  ASSERT_TRUE(output->validate_for(request));
  ASSERT_EQ(output->canonical_mapper_exports.size(), 1u);
  EXPECT_EQ(output->canonical_mapper_exports[0].atom_count, 1u);
  EXPECT_TRUE(output->diagnostics.empty());
  ASSERT_EQ(output->projections.size(), 3u);
  const auto& fact = output->projections[0];
  const auto& intent = output->projections[1];
  const auto& effect = output->projections[2];
  EXPECT_EQ(fact.record_kind, RuntimeProjectionRecordKind::Fact);
  EXPECT_EQ(fact.payload.find("relation")->as_string(), "canary.message_received");
  EXPECT_EQ(intent.payload.find("relation")->as_string(), "intent.runtime.log_dev_observation");
  EXPECT_EQ(intent.payload.find("capability")->as_string(), "log.dev");
  EXPECT_EQ(effect.stable_id, "effect:" + intent.stable_id);
  EXPECT_EQ(intent.payload.find("provenance")->find("rule_ids")->as_array().size(), 1u);
  EXPECT_EQ(output->checkpoint.format, "canonical-json");
  EXPECT_EQ(output->checkpoint.checkpoint_digest, wa::stable_digest(output->checkpoint.bytes));
  EXPECT_EQ(output->resource_usage.fuel_consumed, 50'000u + 5'000u + 250u);
  EXPECT_EQ(output->resource_usage.output_bytes, abi::projections_json(output->projections).size());
}

TEST(CanaryDerivation, WithoutObservationsHeadIsTheTarget) {
  auto request = wa::evaluator_request_for_observations(scope(), {}, 9);
  EXPECT_EQ(request.package.package_files.size(), 3u);
  auto output = wa::derive_package_evaluator_output(request);
  ASSERT_TRUE(output) << runtime_message(output.error());
  EXPECT_EQ(output->observation_head, 9u);
  EXPECT_TRUE(output->canonical_mapper_exports.empty());
  EXPECT_TRUE(output->projections.empty());
  EXPECT_EQ(output->resource_usage.fuel_consumed, 50'000u);

  auto digests = wa::semantic_digest_set(*output);
  ASSERT_TRUE(digests);
  EXPECT_EQ(digests->projections_digest, wa::stable_digest("[]"));
  EXPECT_EQ(digests->diagnostics_digest, wa::stable_digest("[]"));
  EXPECT_EQ(digests->checkpoint_digest, output->checkpoint.checkpoint_digest);
}

TEST(PackageDerivation, RefusesPackagesWithoutRulesOrMappersAndBadAtoms) {
  struct Case {
    std::vector<abi::EvaluationPackageFile> files;
    std::vector<abi::StoredObservation> observations;
    std::string want;
  };
  const std::string schema = "atom relation source.x(atom_id: text, v: text)\n";
  const std::string list_mapper = "fn map_observation(obs) { [atom(\"source.x\", #{ v: [1, 2] })] }";
  const Case cases[] = {
      {{{"mappings/m.rhai", "fn map_observation(obs) { [] }"}},
       {},
       "sha256:package | evaluation package contains no ontology .dh files"},
      {{{"ontology/a.dh", schema}}, {}, "sha256:p | evaluation package contains no Rhai mapper files"},
      {{{"ontology/a.dh", "relation ("}, {"mappings/m.rhai", "fn map_observation(obs) { [] }"}},
       {},
       "sha256:package | parse ontology/a.dh: "},
      {{{"ontology/a.dh", schema}, {"mappings/m.rhai", list_mapper}}, {observation(1, "k", "{}")}, "sha256:"},
  };
  for (const auto& c : cases) {
    auto request = wa::evaluator_request_for_observations(scope(), c.observations, 1);
    request.package.package_files = c.files;
    auto output = wa::derive_package_evaluator_output(request);
    ASSERT_FALSE(output) << c.want;
    EXPECT_TRUE(runtime_message(output.error()).starts_with(c.want)) << runtime_message(output.error());
  }
}

TEST(PackageDerivation, InvariantViolationsBecomeDiagnostics) {
  auto request = wa::evaluator_request_for_observations(
      scope(),
      {observation(1, "canary.message.received", R"({"message_id":"m1","subject":"a\"b"})"),
       observation(2, "canary.message.received", R"({"message_id":"m1","subject":"c"})")},
      2);
  auto output = wa::derive_package_evaluator_output(request);
  ASSERT_TRUE(output) << runtime_message(output.error());
  ASSERT_EQ(output->diagnostics.size(), 1u);
  EXPECT_EQ(output->diagnostics[0].code, "invariant_violation");
  EXPECT_EQ(output->diagnostics[0].message, "invariant 'one_message_subject' failed with parameters [Text(\"m1\")]");
}

TEST(GenericDerivation, FixedRecordsPerObservation) {
  auto request = wa::evaluator_request_for_observations(scope(), {}, 4);
  request.package.package_files.clear();
  auto empty = wa::derive_evaluator_output(request);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->observation_head, 4u);
  EXPECT_EQ(empty->resource_usage.output_bytes, 2u);
  EXPECT_EQ(empty->resource_usage.peak_memory_bytes, 4'098u);
  EXPECT_EQ(empty->resource_usage.fuel_consumed, 10'000u);

  request.raw_observation_delta = {observation(3, "k", "{}")};
  auto output = wa::derive_evaluator_output(request);
  ASSERT_TRUE(output);
  ASSERT_EQ(output->projections.size(), 3u);
  EXPECT_EQ(output->projections[0].stable_id, "fact:runtime:lineage_a_b#3");
  EXPECT_EQ(output->projections[1].stable_id, "intent:runtime.log_dev:lineage_a_b#3");
  EXPECT_EQ(output->projections[1].payload.find("intent_id")->as_string(), "intent:runtime.log_dev:lineage/a b#3");
  EXPECT_EQ(output->projections[2].payload.find("effect_request_id")->as_string(),
            "effect:runtime.log_dev:lineage/a b#3");
  EXPECT_EQ(output->projections[2].observation_head, 3u);

  request.projection_request = {3, false, false, false, false};
  auto none = wa::derive_evaluator_output(request);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->projections.empty());
  EXPECT_EQ(none->canonical_mapper_exports.size(), 1u);
}

TEST(PackageDerivation, CapabilityFollowsTheIntentNamespace) {
  struct Case {
    std::string_view relation;
    std::string_view capability;
  };
  constexpr Case kCases[] = {
      {"intent.assistant_reply_requested", "llm.complete"},
      {"intent.llm.complete", "llm.complete"},
      {"intent.fetch_llm_log", "http.fetch"},
      {"intent.http.get", "http.fetch"},
      {"intent.timer_llm", "timer.schedule"},
      {"intent.blob_put.file", "blob.put"},
      {"intent.blob_get", "blob.get"},
      {"intent.runtime.log_dev_observation", "log.dev"},
      {"intent.llmish", "log.dev"},
  };
  for (const auto& c : kCases) EXPECT_EQ(wa::package_capability_for_intent(c.relation), c.capability) << c.relation;
}

TEST(PackageDerivation, FloatsAreShortestDecimalsWithoutExponent) {
  EXPECT_EQ(wa::float_decimal_text(1.0), "1");
  EXPECT_EQ(wa::float_decimal_text(0.1), "0.1");
  EXPECT_EQ(wa::float_decimal_text(-2.5), "-2.5");
  EXPECT_EQ(wa::float_decimal_text(1e20), "100000000000000000000");
  EXPECT_EQ(wa::float_decimal_text(1e-7), "0.0000001");
}

TEST(PackageDerivation, EveryStarterDerivesAndItsOutputValidates) {
  tesmar::test_support::TempDir tmp("tesmar-starters");
  const auto starters = wa::testing::starter_packages(TESMAR_PROGRAM, tmp.path());
  ASSERT_EQ(starters.size(), 6u);
  std::vector<std::string> refused;
  for (const auto& s : starters) {
    ASSERT_TRUE(s.request.validate()) << s.name;
    auto output = wa::derive_package_evaluator_output(s.request);
    if (!output) {
      // Packages carry no helper scripts, so rules that call one are refused.
      EXPECT_NE(runtime_message(output.error()).find("is not registered"), std::string::npos)
          << s.name << ": " << runtime_message(output.error());
      refused.push_back(s.name);
      continue;
    }
    EXPECT_TRUE(output->validate_for(s.request)) << s.name;
    EXPECT_FALSE(output->canonical_mapper_exports.empty()) << s.name;
    EXPECT_FALSE(output->projections.empty()) << s.name;
  }
  EXPECT_LE(refused.size(), 3u);
}

}  // namespace
