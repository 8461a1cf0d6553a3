#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/mapper/mapper_runtime.hpp"

namespace tesmar::shell::mapper {
namespace {

using namespace std::chrono_literals;

constexpr auto kCandidate = MapperRelayNamespace::Candidate;
constexpr auto kProposal = MapperRelayNamespace::Proposal;

constexpr std::string_view kEntry = "fn map_observation(obs) { [] }\n";

std::string compile_error(std::string_view source, const MapperResourceLimits& limits = {}) {
  auto r = MapperRuntime::compile("mappings/m.rhai", source, limits);
  return r ? "compiled" : message(r.error());
}

std::string with_contract(std::string_view body) {
  return std::string(kEntry) + "fn mapper_contract() { " + std::string(body) + " }";
}

TEST(MapperCompile, EntrypointChecks) {
  struct Case {
    std::string_view source;
    std::string_view want;
  };
  constexpr Case kCases[] = {
      {"", "mapper 'mappings/m.rhai' must define exactly one map_observation(obs) entrypoint"},
      {"fn map(obs) { [] }", "mapper 'mappings/m.rhai' must define exactly one map_observation(obs) entrypoint"},
      {"private fn map_observation(obs) { [] }", "compiled"},
      {"fn map_observation(obs) { [] }\nfn map_observation(a, b) { [] }",
       "mapper 'mappings/m.rhai' has invalid entrypoint 'map_observation(obs), map_observation(a, b)'; expected "
       "map_observation(obs)"},
      {"fn map_observation() { [] }",
       "mapper 'mappings/m.rhai' has invalid entrypoint 'map_observation()'; expected map_observation(obs)"},
      {"private fn map_observation(a, b) { [] }",
       "mapper 'mappings/m.rhai' has invalid entrypoint 'private map_observation(a, b)'; expected "
       "map_observation(obs)"},
      {"fn \"Obs\".map_observation(obs) { [] }",
       "mapper 'mappings/m.rhai' has invalid entrypoint '\"Obs\".map_observation(obs)'; expected map_observation(obs)"},
      {"fn map_observation(obs) { [ }",
       "failed to compile mapper 'mappings/m.rhai': Unexpected '}' (line 1, position 29)"},
      {"fn map_observation(obs) { eval(\"[]\") }",
       "failed to compile mapper 'mappings/m.rhai': 'eval' is a reserved keyword (line 1, position 27)"},
      // Compiling runs nothing: a top-level loop does not matter without a contract function.
      {"loop { }\nfn map_observation(obs) { [] }", "compiled"},
  };
  for (const Case& c : kCases) EXPECT_EQ(compile_error(c.source), c.want) << c.source;
}

TEST(MapperCompile, LimitsAreCheckedBeforeParsing) {
  MapperResourceLimits limits;
  limits.max_array_size = 0;
  EXPECT_EQ(compile_error("not a script {", limits),
            "invalid mapper limits: invalid max_array_size: value must be greater than zero");
  limits = {};
  limits.timeout = 0s;
  EXPECT_EQ(compile_error(kEntry, limits), "invalid mapper limits: invalid timeout: timeout must be greater than zero");
}

TEST(MapperCompile, ContractErrors) {
  struct Case {
    std::string source;
    std::string_view want;
  };
  const std::string prefix = "mapper 'mappings/m.rhai' has invalid mapper_contract() metadata: ";
  const Case kCases[] = {
      {with_contract(""),
       "mapper_contract() must return a contract object: invalid type: unit value, expected struct MapperContract"},
      {with_contract("[]"),
       "mapper_contract() must return a contract object: invalid type: sequence, expected struct MapperContract"},
      {with_contract("5"),
       "mapper_contract() must return a contract object: invalid type: integer `5`, expected struct MapperContract"},
      {with_contract("#{ requires: [] }"),
       "mapper_contract() must return a contract object: unknown field `requires`, expected `requires_relay`"},
      {with_contract("#{ requires_relay: \"x\" }"),
       "mapper_contract() must return a contract object: invalid type: string \"x\", expected a sequence"},
      {with_contract("#{ requires_relay: [#{ predicate_prefixes: [\"a.\"], relay_namespace: \"candidate\" }] }"),
       "mapper_contract() must return a contract object: missing field `observation_class`"},
      {with_contract("#{ requires_relay: [#{ observation_class: \"k\", predicate_prefixes: [\"a.\"] }] }"),
       "mapper_contract() must return a contract object: missing field `relay_namespace`"},
      {with_contract("#{ requires_relay: [#{ observation_class: \"k\", predicate_prefixes: [\"a.\"], relay_namespace: "
                     "\"review\" }] }"),
       "mapper_contract() must return a contract object: unknown variant `review`, expected `candidate` or `proposal`"},
      {with_contract("#{ requires_relay: [#{ observation_class: \"k\", predicate_prefixes: [\"a.\"], relay_namespace: "
                     "\"candidate\", note: 1 }] }"),
       "mapper_contract() must return a contract object: unknown field `note`, expected one of `observation_class`, "
       "`predicate_prefixes`, `relay_namespace`"},
      {with_contract("#{ requires_relay: [#{ observation_class: \"k\", predicate_prefixes: [1], relay_namespace: "
                     "\"candidate\" }] }"),
       "mapper_contract() must return a contract object: invalid type: integer `1`, expected a string"},
      {with_contract(
           "#{ requires_relay: [#{ observation_class: \" \\t \", predicate_prefixes: [\"a.\"], relay_namespace: "
           "\"candidate\" }] }"),
       "requires_relay entries must declare a non-empty observation_class"},
      {with_contract("#{ requires_relay: [#{ observation_class: \" k \", predicate_prefixes: [], relay_namespace: "
                     "\"candidate\" }] }"),
       "requires_relay for 'k' must declare at least one predicate_prefix"},
      {with_contract("#{ requires_relay: [#{ observation_class: \"k\", predicate_prefixes: [\"a.\", \"  \"], "
                     "relay_namespace: \"candidate\" }] }"),
       "requires_relay for 'k' cannot contain empty predicate_prefixes"},
      {std::string(kEntry) + "fn mapper_contract() { #{} }\nfn mapper_contract(a) { #{} }",
       "expected at most one mapper_contract() entrypoint, found mapper_contract(), mapper_contract(a)"},
      {std::string(kEntry) + "fn mapper_contract(a) { #{} }",
       "invalid entrypoint 'mapper_contract(a)'; expected mapper_contract()"},
      {std::string(kEntry) + "fn \"T\".mapper_contract() { #{} }",
       "invalid entrypoint '\"T\".mapper_contract()'; expected mapper_contract()"},
  };
  for (const Case& c : kCases) EXPECT_EQ(compile_error(c.source), prefix + std::string(c.want)) << c.source;
}

TEST(MapperCompile, ContractRunFailuresAreReportedLikeMappingFailures) {
  MapperResourceLimits slow;
  slow.max_operations = 1'000'000'000;
  slow.timeout = 50ms;
  struct Case {
    std::string source;
    MapperResourceLimits limits;
    std::string_view want;
  };
  const Case kCases[] = {
      {with_contract("loop { }"), {}, "mapper 'mappings/m.rhai' exceeded the configured operation limit"},
      {with_contract("let a = []; a.pad(10000, 1); loop { a.sort(); }"), slow,
       "mapper 'mappings/m.rhai' timed out after 50ms"},
      {with_contract("parse_json(\"{\")"), {}, "JSON parsing failed: EOF while parsing an object at line 1 column 1"},
      {with_contract("time_unix_ms(\"yesterday\")"),
       {},
       "unsupported atom value type 'invalid RFC3339 timestamp \'yesterday\''"},
      {with_contract("atom(\"source.x\", #{})"),
       {},
       "mapper 'mappings/m.rhai' failed at runtime: Runtime error: mapper invocation is missing observation context "
       "(line 2, position 24)"},
      {with_contract("throw \"no contract today\""),
       {},
       "mapper 'mappings/m.rhai' failed at runtime: Runtime error: no contract today (line 2, position 24)"},
      // The top-level statements run before the contract function.
      {"parse_json(\"x\");\n" + with_contract("#{}"), {}, "JSON parsing failed: expected value at line 1 column 1"},
  };
  for (const Case& c : kCases) EXPECT_EQ(compile_error(c.source, c.limits), c.want) << c.source;
}

TEST(MapperCompile, ContractIsNormalised) {
  struct Case {
    std::string source;
    std::vector<MapperAcceptanceClass> want;
  };
  const Case kCases[] = {
      {std::string(kEntry), {}},
      {with_contract("#{}"), {}},
      {with_contract("#{ requires_relay: [] }"), {}},
      {with_contract(R"(#{ requires_relay: [
          #{ observation_class: "  sensor.reading ", predicate_prefixes: [" candidate.b", "candidate.a", "candidate.b"],
             relay_namespace: "candidate" },
          #{ observation_class: "llm.result", predicate_prefixes: ["proposal.x"], relay_namespace: #{ proposal: () } },
          #{ observation_class: "sensor.reading", predicate_prefixes: ["candidate.a", "candidate.b "],
             relay_namespace: "candidate" },
          #{ observation_class: "llm.result", predicate_prefixes: ["proposal.x"], relay_namespace: "candidate" },
          #{ observation_class: "llm.result", predicate_prefixes: ["proposal"], relay_namespace: "proposal" },
        ] })"),
       {{"llm.result", {"proposal"}, kProposal},
        {"llm.result", {"proposal.x"}, kCandidate},
        {"llm.result", {"proposal.x"}, kProposal},
        {"sensor.reading", {"candidate.a", "candidate.b"}, kCandidate}}},
  };
  for (const Case& c : kCases) {
    auto r = MapperRuntime::compile("mappings/m.rhai", c.source, {});
    ASSERT_TRUE(r) << message(r.error());
    EXPECT_EQ(r->relay_requirements(), c.want) << c.source;
    EXPECT_EQ(r->name(), "mappings/m.rhai");
    EXPECT_EQ(r->script().source(), "mappings/m.rhai");
    EXPECT_TRUE(r->atom_type_contract().empty());
  }
}

TEST(MapperCompile, ScaffoldMappersCompileWithTheirRelayRequirements) {
  struct Case {
    std::string_view file;
    std::vector<MapperAcceptanceClass> want;
  };
  const Case kCases[] = {
      {"basic_inbound.rhai", {}},
      {"multi_agent_inbound.rhai", {}},
      {"sensor_inbound.rhai", {{"sensor.reading", {"candidate.sensor_value_reported"}, kCandidate}}},
      {"decision_inbound.rhai", {{"llm.decision_result", {"proposal.action_suggested"}, kProposal}}},
      {"chat_inbound.rhai", {{"llm.assistant_reply_result", {"proposal.assistant_reply_suggested"}, kProposal}}},
      {"live_chat_inbound.rhai", {{"llm.assistant_reply_result", {"proposal.assistant_reply_suggested"}, kProposal}}},
  };
  for (const Case& c : kCases) {
    std::ifstream in(std::string(TESMAR_MAPPER_TESTDATA) + "/" + std::string(c.file), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    auto r = MapperRuntime::compile("mappings/" + std::string(c.file), ss.str(), {});
    ASSERT_TRUE(r) << c.file << ": " << message(r.error());
    EXPECT_EQ(r->relay_requirements(), c.want) << c.file;
  }
}

}  // namespace
}  // namespace tesmar::shell::mapper
