// Observation JSONL: parsing with scenario clocks, import and the redacted export.
#include <gtest/gtest.h>

#include <fstream>

#include "shell/store/observation_store.hpp"
#include "shell/store/store_test_support.hpp"

namespace tesmar::shell::store {
namespace {

using testing::must;
using testing::TempDir;

std::vector<Observation> parse(std::string_view text) { return must(parse_observation_jsonl_str("happy.jsonl", text)); }

TEST(ObservationJsonl, BlankTextGivesNothing) {
  EXPECT_TRUE(parse("").empty());
  EXPECT_TRUE(parse("\n  \n\t\n").empty());
}

TEST(ObservationJsonl, DefaultsComeFromTheLabelAndTheClock) {
  auto o = parse(R"({"kind":"a","payload":{"b":1,"a":2}}
{"kind":"b","payload":"hi","ref":"mine","source":"src"}

{"kind":"c","payload":null})");
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].payload, R"({"a":2,"b":1})");
  EXPECT_EQ(o[0].ref, "happy.jsonl#1");
  EXPECT_EQ(o[0].source, "fixture:happy.jsonl");
  EXPECT_EQ(o[0].observed_at, "2026-01-01T00:00:00.000Z");
  EXPECT_EQ(o[1].payload, "hi");
  EXPECT_EQ(o[1].ref, "mine");
  EXPECT_EQ(o[1].source, "src");
  EXPECT_EQ(o[1].observed_at, "2026-01-01T00:00:01.000Z");
  EXPECT_EQ(o[2].ref, "happy.jsonl#4");
  EXPECT_EQ(o[2].payload, "null");
}

TEST(ObservationJsonl, ClockLinesSetStartAndStep) {
  auto o = parse(R"({"kind":"scenario.clock","payload":{"start":"2024-05-05T09:00:00Z","step_ms":250}}
{"kind":"a","payload":1}
{"kind":"b","payload":2,"observed_at":"2024-05-05T12:00:00+01:00"}
{"kind":"c","payload":3,"timestamp":null})");
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].observed_at, "2024-05-05T09:00:00.000Z");
  EXPECT_EQ(o[0].ref, "happy.jsonl#1");
  EXPECT_EQ(o[1].observed_at, "2024-05-05T11:00:00.000Z");
  EXPECT_EQ(o[2].observed_at, "2024-05-05T09:00:00.500Z");
  EXPECT_EQ(o[2].ref, "happy.jsonl#3");
}

TEST(ObservationJsonl, LinesNameWhereEachObservationWasRead) {
  TempDir dir;
  const auto file = dir / "lines.jsonl";
  std::ofstream(file) << "\n{\"kind\":\"scenario.clock\",\"payload\":{\"start\":\"2024-05-05T09:00:00Z\"}}\n"
                         "{\"kind\":\"a\",\"payload\":1}\n\n{\"kind\":\"b\",\"payload\":2}";
  const auto read = must(parse_observation_jsonl_lines(file));
  EXPECT_EQ(read.lines, (std::vector<std::uint64_t>{3, 5}));
  EXPECT_EQ(read.observations, must(parse_observation_jsonl(file)));
}

struct ErrorCase {
  std::string_view text;
  std::string_view want;
};

TEST(ObservationJsonl, BadLinesNameTheLine) {
  const ErrorCase cases[] = {
      {"\n{\"kind\":1,\"payload\":1}", "observation JSONL happy.jsonl line 2 is not valid JSON: invalid type: "},
      {"{\"payload\":1}", "observation JSONL happy.jsonl line 1 is not valid JSON: missing field `kind`"},
      {"{\"kind\":\"a\"}", "observation JSONL happy.jsonl line 1 is not valid JSON: missing field `payload`"},
      {"{\"kind\":\"a\",\"payload\":1,\"observed_at\":\"2024-01-01T00:00:00Z\",\"timestamp\":\"x\"}",
       "observation JSONL happy.jsonl line 1 is not valid JSON: duplicate field `observed_at`"},
      {"{\"kind\":\"a\",\"payload\":1,\"kind\":\"b\"}",
       "observation JSONL happy.jsonl line 1 is not valid JSON: duplicate field `kind`"},
      {"{\"kind\":\"a\",\"payload\":1} x", "observation JSONL happy.jsonl line 1 is not valid JSON: "},
      {"{\"kind\":\"scenario.clock\",\"payload\":{\"start\":\"2024-01-01T00:00:00Z\",\"step_ms\":0}}",
       "observation JSONL happy.jsonl line 1 has invalid scenario clock: step_ms must be greater than zero"},
      {"{\"kind\":\"scenario.clock\",\"payload\":{}}",
       "observation JSONL happy.jsonl line 1 has invalid scenario clock: missing field `start`"},
      {"{\"kind\":\"a\",\"payload\":1,\"observed_at\":\"yesterday\"}",
       "observation JSONL happy.jsonl line 1 has invalid observed_at value 'yesterday': "},
      {"{\"kind\":\"scenario.clock\",\"payload\":{\"start\":\"unix:9223372036854775000\",\"step_ms\":1000}}\n"
       "{\"kind\":\"a\",\"payload\":1}",
       "observation JSONL happy.jsonl line 2 has invalid scenario clock: scenario clock overflowed while advancing"},
  };
  for (const auto& c : cases) {
    auto r = parse_observation_jsonl_str("happy.jsonl", c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(message(r.error()).starts_with(c.want)) << message(r.error());
  }
}

TEST(ObservationJsonl, ExportWritesEveryKeyAndParsesBack) {
  auto o = parse(R"({"kind":"a","payload":{"x":[1,2]}}
{"kind":"b","payload":"{\"y\":true}"}
{"kind":"c","payload":"plain text"})");
  auto text = must(export_observations_jsonl_redacted(o));
  EXPECT_EQ(
      text,
      R"({"kind":"a","payload":{"x":[1,2]},"ref":"happy.jsonl#1","observed_at":"2026-01-01T00:00:00.000Z","source":"fixture:happy.jsonl"})"
      "\n"
      R"({"kind":"b","payload":{"y":true},"ref":"happy.jsonl#2","observed_at":"2026-01-01T00:00:01.000Z","source":"fixture:happy.jsonl"})"
      "\n"
      R"({"kind":"c","payload":"plain text","ref":"happy.jsonl#3","observed_at":"2026-01-01T00:00:02.000Z","source":"fixture:happy.jsonl"})"
      "\n");
  auto back = parse(text);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0], o[0]);
  EXPECT_EQ(back[1].payload, R"({"y":true})");
  EXPECT_EQ(must(export_observations_jsonl_redacted({})), "");
}

TEST(ObservationJsonl, ExportAppliesTheRedactionPolicy) {
  auto o = parse(R"({"kind":"a","payload":{"token":"s3cret"},"source":"s3cret-source"})");
  RedactionPolicy policy;
  policy.redact_json_value = [](JsonValue& v) { v = JsonValue("[redacted]"); };
  policy.redact_text = [](std::string_view t) {
    std::string s(t);
    if (auto p = s.find("s3cret"); p != std::string::npos) s.replace(p, 6, "***");
    return s;
  };
  auto text = must(export_observations_jsonl_redacted(o, policy));
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("payload":"[redacted]")"), std::string::npos);
  EXPECT_NE(text.find(R"("source":"***-source")"), std::string::npos);
}

TEST(ObservationJsonl, FileImportAppendsAndSummarises) {
  TempDir dir;
  auto store = must(ObservationStore::open(dir / "s.sqlite3"));
  const auto file = dir / "batch.jsonl";
  std::ofstream(file) << "{\"kind\":\"a\",\"payload\":1}\n{\"kind\":\"b\",\"payload\":\"" << std::string(5000, 'x')
                      << "\"}\n";
  auto summary = must(store.import_jsonl_file("imported", file));
  EXPECT_EQ(summary.imported_count, 2u);
  EXPECT_EQ(summary.head_observation_id, 2u);
  EXPECT_EQ(summary.blob_payload_count, 1u);
  auto read = must(store.read_lineage("imported"));
  EXPECT_EQ(read.at(0).observation.ref, "batch.jsonl#1");
  auto missing = parse_observation_jsonl(dir / "none.jsonl");
  ASSERT_FALSE(missing);
  EXPECT_EQ(message(missing.error()),
            "failed to read observation JSONL " + (dir / "none.jsonl").string() + ": No such file or directory");
  std::ofstream(dir / "bad.jsonl") << "{\"kind\":\"a\",\"payload\":1}\nnot json\n";
  auto bad = store.import_jsonl_file("imported", dir / "bad.jsonl");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(message(bad.error())
                  .starts_with("observation JSONL " + (dir / "bad.jsonl").string() + " line 2 is not valid JSON: "));
  EXPECT_EQ(must(store.lineage("imported")).head_observation_id, 2u);
}

}  // namespace
}  // namespace tesmar::shell::store
