#include "shell/runtime_api/runtime_projection.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"

namespace tesmar::shell::runtime_api {
namespace {

json::Value parse(std::string_view text) { return *json::parse(text); }

TEST(RuntimeProjectionRecord, RoundTripsAnyPayload) {
  for (std::string_view payload :
       {"null", "12", "-3", "1.5", "\"text\"", "[1,\"a\"]", R"({"relation":"r","value":[1]})"}) {
    RuntimeProjectionRecord r{"fact:r:sha256:1", RuntimeProjectionRecordKind::Fact, "sha256:e", 7, parse(payload)};
    auto back = RuntimeProjectionRecord::from_json(r.to_json());
    ASSERT_TRUE(back) << payload;
    EXPECT_EQ(*back, r) << payload;
  }
}

TEST(RuntimeProjectionRecord, TextFormKeepsDeclarationOrderValueFormSortsKeys) {
  RuntimeProjectionRecord r{"effect:e1", RuntimeProjectionRecordKind::Effect, "sha256:e", 3, parse(R"({"b":1,"a":2})")};
  EXPECT_EQ(r.to_json(),
            R"({"stable_id":"effect:e1","record_kind":"effect","evaluator_digest":"sha256:e","observation_head":3,)"
            R"("payload":{"a":2,"b":1}})");
  EXPECT_EQ(json::write_compact(r.to_json_value()),
            R"({"evaluator_digest":"sha256:e","observation_head":3,"payload":{"a":2,"b":1},"record_kind":"effect",)"
            R"("stable_id":"effect:e1"})");
  EXPECT_EQ(RuntimeProjectionRecord::from_json_value(r.to_json_value()), r);
}

TEST(RuntimeProjectionRecord, KindReadsFromTextOrSingleKeyObject) {
  const std::string tail = R"(,"evaluator_digest":"d","observation_head":0,"payload":null})";
  auto text = RuntimeProjectionRecord::from_json(R"({"stable_id":"s","record_kind":"intent")" + tail);
  auto object = RuntimeProjectionRecord::from_json(R"({"stable_id":"s","record_kind":{"intent":null})" + tail);
  ASSERT_TRUE(text && object);
  EXPECT_EQ(text->record_kind, RuntimeProjectionRecordKind::Intent);
  EXPECT_EQ(*text, *object);
}

TEST(RuntimeProjectionRecord, RefusesWhatItCannotRead) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  constexpr Case kCases[] = {
      {R"({"record_kind":"fact","evaluator_digest":"d","observation_head":0,"payload":1})",
       "missing field `stable_id`"},
      {R"({"stable_id":"s","evaluator_digest":"d","observation_head":0,"payload":1})", "missing field `record_kind`"},
      {R"({"stable_id":"s","record_kind":"fact","observation_head":0,"payload":1})",
       "missing field `evaluator_digest`"},
      {R"({"stable_id":"s","record_kind":"fact","evaluator_digest":"d","payload":1})",
       "missing field `observation_head`"},
      {R"({"stable_id":"s","record_kind":"fact","evaluator_digest":"d","observation_head":0})",
       "missing field `payload`"},
      {R"({"stable_id":"s","record_kind":"Intent","evaluator_digest":"d","observation_head":0,"payload":1})",
       "unknown variant `Intent`, expected one of `observation`, `fact`, `intent`, `effect`"},
  };
  for (const auto& c : kCases) {
    auto r = RuntimeProjectionRecord::from_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(json::message(r.error()), c.want);
  }
  EXPECT_FALSE(RuntimeProjectionRecord::from_json(
      R"({"stable_id":"s","record_kind":"fact","evaluator_digest":"d","observation_head":-1,"payload":1})"));
  EXPECT_FALSE(RuntimeProjectionRecord::from_json("[]"));
}

}  // namespace
}  // namespace tesmar::shell::runtime_api
