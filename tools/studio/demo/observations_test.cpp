#include <gtest/gtest.h>

#include <algorithm>

#include "core/json/reader.hpp"
#include "studio/demo/demo_data.hpp"
#include "studio/model/comparison.hpp"

namespace tesmar::studio::model {
namespace {

using core::json::Value;

const Value& at(const Value& v, std::initializer_list<std::string_view> path) {
  const Value* cur = &v;
  for (auto key : path) {
    cur = cur->find(key);
    if (cur == nullptr) {
      ADD_FAILURE() << "no member " << key;
      static const Value none;
      return none;
    }
  }
  return *cur;
}

std::size_t count_occurrences(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(DemoObservations, KeepIdOrderAndTellTheStory) {
  const auto obs = sample_observations();
  ASSERT_EQ(obs.size(), 6u);
  std::vector<std::string> ids, by_time;
  for (const auto& o : obs) {
    ids.push_back(o.id);
    EXPECT_EQ(o.lineage_id, "lin-a1b2c3d4");
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"obs-101", "obs-102", "obs-103", "obs-104", "obs-105", "obs-106"}));
  auto sorted = obs;
  std::stable_sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.timestamp < b.timestamp; });
  for (const auto& o : sorted) by_time.push_back(o.id);
  EXPECT_EQ(by_time, (std::vector<std::string>{"obs-104", "obs-105", "obs-101", "obs-102", "obs-103", "obs-106"}));

  EXPECT_EQ(build_timeline_markers(obs), (std::vector<TimelineMarker>{{1, TimelineMarkerKind::EffectOutcome},
                                                                      {2, TimelineMarkerKind::EffectOutcome},
                                                                      {4, TimelineMarkerKind::EffectOutcome},
                                                                      {5, TimelineMarkerKind::ModelResponse}}));
  EXPECT_EQ(obs[5].summary, "Scheduling conflict detected via LLM analysis");
  EXPECT_FALSE(obs[1].atoms[1].fact_id);
  EXPECT_FALSE(obs[5].atoms[0].fact_id);
  EXPECT_FALSE(obs[5].atoms[1].fact_id);
  EXPECT_EQ(obs[1].atoms[0].fields[1], "provider=dr-okafor-001");
  EXPECT_EQ(obs[3].fixture_memberships.size(), 2u);
  EXPECT_EQ(obs[4].fixture_memberships[1].path, "fixtures/error-recovery.jsonl");
  EXPECT_EQ(obs[5].fixture_memberships[0].status, FixtureMembershipStatus::Fail);
  for (std::size_t i = 0; i < 5; ++i)
    for (const auto& f : obs[i].fixture_memberships) EXPECT_EQ(f.status, FixtureMembershipStatus::Pass);
}

TEST(DemoObservations, CarryAWholeModelCapture) {
  const auto obs = sample_observations();
  const Value& envelope = at(obs[5].payload, {"llm_capture_envelope"});
  EXPECT_EQ(at(envelope, {"request", "prompt_bundle_digest"}),
            at(envelope, {"current_workspace_prompt_bundle_digest"}));
  EXPECT_EQ(at(envelope, {"prompt_bundle_available"}), Value(true));
  EXPECT_TRUE(at(envelope, {"request", "generation_params", "temperature"}).is_float());
  EXPECT_TRUE(at(envelope, {"request", "generation_params", "max_tokens"}).is_integer());
  EXPECT_TRUE(at(envelope, {"outcome_observation", "payload", "confidence"}).is_float());
  EXPECT_TRUE(at(envelope, {"effect_attempt", "attempt_no"}).is_integer());
  EXPECT_EQ(at(envelope, {"prompt_bundle", "version"}), Value("1"));
  const auto tokens = at(envelope, {"response", "token_usage"});
  EXPECT_EQ(*at(tokens, {"total_tokens"}).as_u64(),
            *at(tokens, {"input_tokens"}).as_u64() + *at(tokens, {"output_tokens"}).as_u64());
  EXPECT_EQ(at(obs[1].payload, {"status"}), Value(200));

  EXPECT_EQ(at(envelope, {"response", "raw_response_body"}).as_string(),
            R"({"id":"msg_01XFDUDYJgAACzvnptvVoYEL","type":"message","role":"assistant","content":[{"type":"text",)"
            R"("text":"CONFLICT DETECTED: Double-booking at 2026-04-03T10:00 for Dr. Okafor. Patient P-17 already )"
            R"(confirmed. Recommendation: reschedule P-42 to next available slot."}]})");
  EXPECT_EQ(at(envelope, {"response", "parsed_response", "json"}).as_string(),
            R"({"conflict_type":"double_booking","affected_slot":"2026-04-03T10:00","affected_provider":"Dr. Okafor",)"
            R"("existing_patient":"P-17","recommendation":"reschedule","confidence":0.98})");
  auto parsed = core::json::parse(at(envelope, {"response", "parsed_response", "json"}).as_string());
  EXPECT_EQ(*parsed, at(envelope, {"response", "parsed_response", "payload"}));
  const auto& schema = at(envelope, {"prompt_bundle", "schema_files"}).as_array()[0];
  EXPECT_EQ(at(schema, {"content"}).as_string(),
            R"({"type":"object","required":["conflict_type","affected_slot","affected_provider","existing_patient",)"
            R"("recommendation"],"properties":{"conflict_type":{"type":"string"},"affected_slot":{"type":"string"},)"
            R"("affected_provider":{"type":"string"},"existing_patient":{"type":"string"},)"
            R"("recommendation":{"type":"string"},"confidence":{"type":"number"}}})");

  // The clinician's name: obs-101, two world-slice entries, verdict, parsed text and object,
  // outcome payload and twice in the user prompt.
  const std::string all = core::json::write_compact(obs[0].payload) + core::json::write_compact(obs[5].payload);
  EXPECT_EQ(count_occurrences(all, "Dr. Okafor"), 9u);
}

}  // namespace
}  // namespace tesmar::studio::model
