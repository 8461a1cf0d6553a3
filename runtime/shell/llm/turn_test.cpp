#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/digest/sha256.hpp"
#include "core/json/json.hpp"
#include "shell/llm/field_readers.hpp"
#include "shell/llm/request_records.hpp"

namespace tesmar::shell::llm {
namespace {

using evaluator::MaterializedFact;
using Object = CanonicalValue::Object;

capabilities::ResolvedIntentCapabilityBinding binding(std::optional<std::string> resource = "assistant",
                                                      std::optional<std::string> result_kind = "llm.reply") {
  capabilities::ResolvedIntentCapabilityBinding b;
  b.capability = manifest::TesmarEffectCapability::LlmComplete;
  b.resource = std::move(resource);
  b.result_kind = std::move(result_kind);
  return b;
}

manifest::TesmarResourceConfig resources() {
  manifest::TesmarResourceConfig r;
  manifest::TesmarModelResourceConfig m;
  m.provider = "openai";
  m.model = "gpt-test";
  r.model.emplace("assistant", m);
  return r;
}

CanonicalValue planned(Object members = {}) { return CanonicalValue(std::move(members)); }

std::vector<MaterializedFact> facts() {
  return {
      {"f3", "room.free", CanonicalValue(Object{{"room", "b"}})},
      {"f9", "intent.reply", CanonicalValue(Object{{"text", "hi"}})},
      {"f1", "room.free", CanonicalValue(Object{{"room", "a"}})},
      {"f2", "intentional.note", CanonicalValue("kept")},
      {"f1", "room.free", CanonicalValue("second copy of f1")},
  };
}

std::string error_of(const std::expected<MaterializedLlmTurn, LlmError>& r) { return r ? "" : r.error().text; }

TEST(LlmWorldSliceFromFacts, DropsIntentsSortsAndKeepsFirstOfEqualIds) {
  auto slice = LlmWorldSlice::from_facts(facts());
  ASSERT_TRUE(slice);
  ASSERT_EQ(slice->facts.size(), 3u);
  EXPECT_EQ(slice->facts[0].relation, "intentional.note");
  EXPECT_EQ(slice->facts[1].fact_id, "f1");
  EXPECT_EQ(slice->facts[1].value, CanonicalValue(Object{{"room", "a"}}));
  EXPECT_EQ(slice->facts[2].fact_id, "f3");
  auto reversed = facts();
  std::swap(reversed[0], reversed[2]);
  std::swap(reversed[2], reversed[3]);
  // Distinct ids: the order of the input does not matter.
  std::vector<MaterializedFact> distinct(reversed.begin(), reversed.begin() + 4);
  std::vector<MaterializedFact> other = {distinct[3], distinct[1], distinct[0], distinct[2]};
  EXPECT_EQ(LlmWorldSlice::from_facts(distinct)->digest, LlmWorldSlice::from_facts(other)->digest);
  auto only_intents = LlmWorldSlice::from_facts({{"f9", "intent.reply", CanonicalValue(1)}});
  EXPECT_EQ(only_intents->digest, core::digest::sha256_digest("[]"));
}

TEST(MaterializedLlmTurn, AdmissionFillsTheReservedMembers) {
  auto turn = MaterializedLlmTurn::from_planned_request_with_projection(
      binding(), resources(), "sha256:bundle", planned({{"question", "q"}, {"generation_params", Object{{"t", 1}}}}),
      facts(), std::nullopt);
  ASSERT_TRUE(turn) << turn.error().text;
  const auto& n = turn->normalized_request.as_object();
  EXPECT_EQ(n.at("prompt_bundle_digest"), CanonicalValue("sha256:bundle"));
  EXPECT_EQ(n.at("world_slice_digest"), CanonicalValue(turn->world_slice.digest));
  EXPECT_EQ(n.at("world_slice"), turn->world_slice.to_canonical_value());
  EXPECT_FALSE(n.contains("model_context_projection"));
  EXPECT_EQ(turn->request.world_slice_digest, turn->world_slice.digest);
  EXPECT_EQ(turn->request.generation_params, CanonicalValue(Object{{"t", 1}}));
  EXPECT_EQ(turn->request.result_observation_kind, "llm.reply");
  // Executing rebuilds exactly the same turn from the stored request.
  auto again = MaterializedLlmTurn::from_normalized_request(binding(), resources(), turn->normalized_request);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(*again, *turn);

  LlmContextProjectionReceipt receipt;
  receipt.projection_id = "p";
  auto projected = MaterializedLlmTurn::from_planned_request_with_projection(binding(), resources(), "sha256:b",
                                                                             planned(), {}, receipt);
  ASSERT_TRUE(projected);
  EXPECT_EQ(projected->request.model_context_projection, receipt);
  EXPECT_EQ(projected->normalized_request.as_object().at("model_context_projection"), receipt.to_canonical_value());
}

TEST(MaterializedLlmTurn, AdmissionMessages) {
  auto with_schema = resources();
  with_schema.model["assistant"].schema = "schemas/reply.json";
  auto blank_schema = resources();
  blank_schema.model["assistant"].schema = "  ";
  auto bad_replay = resources();
  bad_replay.model["assistant"].replay = " ";
  auto no_provider = resources();
  no_provider.model["assistant"].provider.reset();
  auto blank_model = resources();
  blank_model.model["assistant"].model = "";
  struct Case {
    capabilities::ResolvedIntentCapabilityBinding binding;
    manifest::TesmarResourceConfig resources;
    std::string bundle_digest;
    CanonicalValue request;
    std::string want;
  };
  const Case cases[] = {
      {binding(), resources(), "d", CanonicalValue(CanonicalValue::Array{}),
       "llm.complete normalized_request must be an object"},
      {binding(), resources(), "d", planned({{"world_slice", 1}}),
       "llm.complete normalized_request reserves 'world_slice' for shell materialization"},
      {binding(), resources(), "d", planned({{"world_slice", 1}, {"prompt_bundle_digest", "x"}}),
       "llm.complete normalized_request reserves 'prompt_bundle_digest' for shell materialization"},
      {binding(), resources(), "d", planned({{"world_slice_digest", 1}}),
       "llm.complete normalized_request reserves 'world_slice_digest' for shell materialization"},
      {binding(), resources(), "d", planned({{"model_context_projection", 1}}),
       "llm.complete normalized_request reserves 'model_context_projection' for shell materialization"},
      {binding(), resources(), " ", planned(), "normalized_request.prompt_bundle_digest must not be blank"},
      {binding(std::nullopt), resources(), "d", planned(), "llm.complete requires a bound model resource"},
      {binding(" "), resources(), "d", planned(), "binding.resource must not be blank"},
      {binding(" assistant"), resources(), "d", planned(),
       "resources.model. assistant must be configured for llm.complete"},
      {binding(), bad_replay, "d", planned(), "resources.model.assistant.replay must be either 'record' or 'replay'"},
      {binding(), no_provider, "d", planned(), "resources.model.assistant.provider must be present"},
      {binding(), blank_model, "d", planned(), "resources.model.assistant.model must not be blank"},
      {binding("assistant", std::nullopt), resources(), "d", planned(),
       "llm.complete requires a bound result_observation_kind on the resolved intent binding"},
      {binding("assistant", "\t"), resources(), "d", planned(), "binding.result_kind must not be blank"},
      {binding(), resources(), "d", planned({{"generation_params", nullptr}}),
       "normalized_request.generation_params must be an object"},
      {binding(), resources(), "d", planned({{"structured_output_schema_ref", "  "}}),
       "normalized_request.structured_output_schema_ref must not be blank"},
      {binding(), resources(), "d", planned({{"structured_output_schema_ref", 3}}),
       "normalized_request.structured_output_schema_ref must be a string"},
      {binding(), blank_schema, "d", planned(), "resources.model.assistant.schema must not be blank"},
      {binding(), with_schema, "d", planned({{"structured_output_schema_ref", " schemas/reply.json"}}),
       "normalized_request.structured_output_schema_ref ' schemas/reply.json' does not match "
       "resources.model.assistant.schema 'schemas/reply.json'"},
  };
  for (const auto& c : cases) {
    auto r = MaterializedLlmTurn::from_planned_request_with_projection(c.binding, c.resources, c.bundle_digest,
                                                                       c.request, {}, std::nullopt);
    EXPECT_EQ(error_of(r), c.want);
  }
}

TEST(MaterializedLlmTurn, SchemaReferenceComesFromResourceOrRequest) {
  auto with_schema = resources();
  with_schema.model["assistant"].schema = "schemas/reply.json";
  auto from_resource =
      MaterializedLlmTurn::from_planned_request_with_projection(binding(), with_schema, "d", planned(), {}, {});
  EXPECT_EQ(from_resource->request.structured_output_schema_ref, "schemas/reply.json");
  auto equal = MaterializedLlmTurn::from_planned_request_with_projection(
      binding(), with_schema, "d", planned({{"structured_output_schema_ref", "schemas/reply.json"}}), {}, {});
  EXPECT_EQ(equal->request.structured_output_schema_ref, "schemas/reply.json");
  auto from_request = MaterializedLlmTurn::from_planned_request_with_projection(
      binding(), resources(), "d", planned({{"structured_output_schema_ref", nullptr}}), {}, {});
  EXPECT_FALSE(from_request->request.structured_output_schema_ref);
  auto none = MaterializedLlmTurn::from_planned_request_with_projection(binding(), resources(), "d", planned(), {}, {});
  EXPECT_EQ(none->request.generation_params, CanonicalValue(Object{}));
  EXPECT_EQ(none->request.to_json().find("structured_output_schema_ref"), std::string::npos);
}

TEST(MaterializedLlmTurn, ExecutionRebuildChecksTheStoredSlice) {
  auto turn = MaterializedLlmTurn::from_planned_request_with_projection(binding(), resources(), "sha256:b", planned(),
                                                                        facts(), std::nullopt);
  ASSERT_TRUE(turn);
  auto edit = [&](auto change) {
    CanonicalValue stored = turn->normalized_request;
    change(stored.as_object());
    return error_of(MaterializedLlmTurn::from_normalized_request(binding(), resources(), stored));
  };
  auto& slice = turn->world_slice;
  const std::string swapped_digest = LlmWorldSlice::of({slice.facts[1], slice.facts[0], slice.facts[2]}).digest;
  EXPECT_EQ(edit([](Object& o) {
              auto& items = o.at("world_slice").as_array();
              std::swap(items[0], items[1]);
            }),
            "normalized_request.world_slice digest '" + swapped_digest +
                "' does not match normalized_request.world_slice_digest '" + slice.digest + "'");
  EXPECT_EQ(edit([](Object& o) { o.at("world_slice").as_array()[0].as_object().emplace("note", "extra"); }), "");
  EXPECT_EQ(edit([](Object& o) { o.erase("world_slice"); }), "normalized_request.world_slice must be present");
  EXPECT_EQ(edit([](Object& o) { o.at("world_slice") = CanonicalValue(Object{}); }),
            "normalized_request.world_slice must be an array");
  EXPECT_EQ(edit([](Object& o) { o.at("world_slice").as_array()[1] = CanonicalValue(5); }),
            "normalized_request.world_slice[1] must be an object");
  EXPECT_EQ(edit([](Object& o) { o.at("world_slice").as_array()[2].as_object().erase("fact_id"); }),
            "normalized_request.world_slice[2].fact_id must be present");
  EXPECT_EQ(edit([](Object& o) { o.at("world_slice").as_array()[0].as_object().at("relation") = CanonicalValue(); }),
            "normalized_request.world_slice[0].relation must be a string");
  EXPECT_EQ(edit([](Object& o) { o.at("world_slice").as_array()[0].as_object().at("relation") = CanonicalValue(""); }),
            "normalized_request.world_slice[0].relation must not be blank");
  EXPECT_EQ(edit([](Object& o) { o.at("world_slice").as_array()[0].as_object().erase("value"); }),
            "normalized_request.world_slice[0].value must be present");
  EXPECT_EQ(edit([](Object& o) { o.erase("world_slice_digest"); }),
            "normalized_request.world_slice_digest must be present");
  EXPECT_EQ(edit([](Object& o) { o.at("prompt_bundle_digest") = CanonicalValue(1); }),
            "normalized_request.prompt_bundle_digest must be a string");
  EXPECT_EQ(edit([](Object& o) { o.emplace("model_context_projection", nullptr); }),
            "failed to decode normalized_request.model_context_projection: invalid type: null, expected struct "
            "LlmContextProjectionReceipt");
  EXPECT_EQ(error_of(MaterializedLlmTurn::from_normalized_request(binding(), resources(), CanonicalValue("text"))),
            "llm.complete normalized_request must be an object");
}

TEST(LlmFieldReaders, RequiredString) {
  EXPECT_EQ(required_string("f", std::nullopt).error().text, "f must be present");
  EXPECT_EQ(required_string("f", " ").error().text, "f must not be blank");
  EXPECT_EQ(*required_string("f", " x "), " x ");
}

}  // namespace
}  // namespace tesmar::shell::llm
