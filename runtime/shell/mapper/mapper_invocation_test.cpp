#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/digest/sha256.hpp"
#include "shell/mapper/mapper_runtime.hpp"
#include "shell/mapper/mapper_test_support.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::shell::mapper {
namespace {

using namespace std::chrono_literals;
using evaluator::OntologyProgram;
using evaluator::OntologyScalarType;
using testing::atom_decl;
using testing::describe;
using testing::observation;

constexpr auto kText = OntologyScalarType::Text;
constexpr auto kInt = OntologyScalarType::Int;

MapperRuntime compiled(std::string_view source, const MapperResourceLimits& limits = {}) {
  auto r = MapperRuntime::compile("m", source, limits);
  EXPECT_TRUE(r) << message(r.error());
  MapperRuntime runtime = std::move(*r);
  OntologyProgram program;
  program.relations.push_back(atom_decl("source.note", {{"text", kText}}));
  auto contract = MapperAtomTypeContract::from_program(program, runtime.relay_requirements());
  runtime.set_atom_type_contract(*contract);
  return runtime;
}

TEST(MapperInvocation, PayloadLimitComesFirst) {
  MapperResourceLimits limits;
  limits.payload_limit = 8;
  const MapperRuntime runtime = compiled("loop { }\nfn map_observation(obs) { [] }", limits);
  EXPECT_EQ(describe(runtime.invoke(observation("k", "123456789", "obs-9"))),
            "!observation 'obs-9' payload is 9 bytes, above the 8-byte mapper payload limit");
  // At the limit the script runs (and here loops).
  EXPECT_EQ(describe(runtime.invoke(observation("k", "12345678"))),
            "!mapper 'm' exceeded the configured operation limit");

  const MapperRuntime defaults = compiled("fn map_observation(obs) { [] }");
  EXPECT_EQ(describe(defaults.invoke(observation("k", std::string(10'000'000, ' ')))), "");
  EXPECT_EQ(describe(defaults.invoke(observation("k", std::string(10'000'001, ' ')))),
            "!observation 'obs-1' payload is 10000001 bytes, above the 10000000-byte mapper payload limit");
}

TEST(MapperInvocation, EmptyResultHasADigestedExport) {
  const MapperRuntime runtime = compiled("fn map_observation(obs) { [] }");
  auto r = runtime.invoke(observation("k", "{}"));
  ASSERT_TRUE(r) << message(r.error());
  EXPECT_TRUE(r->mapper_export.atom_rows.empty());
  const std::string bytes =
      R"({"version":"tesmar_canonical_mapper_export_v1","observation_ref":"obs-1","mapper":"m","atom_rows":[]})";
  EXPECT_EQ(r->mapper_export.canonical_bytes().value_or(""), bytes);
  EXPECT_EQ(r->mapper_output_digest, core::digest::sha256_digest(bytes));
}

TEST(MapperInvocation, Failures) {
  MapperResourceLimits slow;
  slow.max_operations = 1'000'000'000;
  slow.timeout = 30ms;
  struct Case {
    std::string_view source;
    MapperResourceLimits limits;
    std::string_view want;
  };
  const Case kCases[] = {
      {"fn map_observation(obs) { }",
       {},
       "!mapper 'm' returned an invalid result: map_observation must return an array of atoms, got ()"},
      {"fn map_observation(obs) { #{} }",
       {},
       "!mapper 'm' returned an invalid result: map_observation must return an array of atoms, got map"},
      {"fn map_observation(obs) { loop { } }", {}, "!mapper 'm' exceeded the configured operation limit"},
      {"fn map_observation(obs) { let a = []; a.pad(10000, 1); loop { a.sort(); } }", slow,
       "!mapper 'm' timed out after 30ms"},
      {"fn map_observation(obs) { throw \"no atoms for \" + obs.ref; }",
       {},
       "!mapper 'm' failed at runtime: Runtime error: no atoms for obs-1 (line 1, position 27)"},
      // Native failures directly in the entry function or the top level are unpacked...
      {"fn map_observation(obs) { parse_json(obs.payload) }",
       {},
       "!JSON parsing failed: key must be a string at line 1 column 2"},
      {"let x = parse_json(\"{\");\nfn map_observation(obs) { [] }",
       {},
       "!JSON parsing failed: EOF while parsing an object at line 1 column 1"},
      {"fn map_observation(obs) { time_format_utc(obs.observed_at + \"x\"); [] }",
       {},
       "!unsupported atom value type 'invalid timezone designator in \'2024-05-01T10:00:00.000Zx\''"},
      // ...but stay wrapped when raised in a function that the entry function calls.
      {"fn read(p) { parse_json(p) }\nfn map_observation(obs) { read(obs.payload) }",
       {},
       "!mapper 'm' failed at runtime: Runtime error: key must be a string at line 1 column 2 (line 1, position 14)\n"
       "in call to function 'read' @ 'm' (line 2, position 27)"},
      // Interpreter limits other than operations are runtime failures.
      {"fn map_observation(obs) { let s = \"ab\"; loop { s += s; } }",
       {},
       "!mapper 'm' failed at runtime: Length of string exceeds maximum limit (line 1, position 50)"},
      // One broken atom fails the whole observation; no partial export.
      {"fn map_observation(obs) { [atom(\"source.note\", #{ text: \"ok\" }), atom(\"source.nope\", #{})] }",
       {},
       "!mapper 'm' returned an invalid result: mapper emitted undeclared atom relation 'source.nope'"},
      {"fn map_observation(obs) { [atom(\"source.note\", #{ text: \"ok\" }), 5] }",
       {},
       "!mapper returned a non-atom value of type 'i64'"},
  };
  for (const Case& c : kCases) {
    const MapperRuntime runtime = compiled(c.source, c.limits);
    EXPECT_EQ(describe(runtime.invoke(observation("note.added", "{x}"))), c.want) << c.source;
  }
}

TEST(MapperInvocation, AtomsFromCalledFunctionsAndRepeatableResults) {
  const MapperRuntime runtime = compiled(R"(
    fn note(text) { atom("source.note", #{ text: text }) }
    fn map_observation(obs) {
      let p = parse_json(obs.payload);
      [note(p.a), note(obs.kind + "/" + obs.ref + "/" + obs.source + "/" + obs.observed_at)]
    }
  )");
  const auto obs = observation("note.added", R"({"a":"first"})");
  auto first = runtime.invoke(obs);
  auto second = runtime.invoke(obs);
  EXPECT_EQ(describe(first),
            R"(source.note#0 text="first"; source.note#1 text="note.added/obs-1/fixture/2024-05-01T10:00:00.000Z")");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->mapper_export.canonical_bytes().value_or("1"),
            second->mapper_export.canonical_bytes().value_or("2"));
  EXPECT_EQ(first->mapper_output_digest, second->mapper_output_digest);
  EXPECT_EQ(first->mapper_output_digest, first->mapper_export.mapper_output_digest().value_or(""));
  // Another observation reference gives other identifiers and another digest.
  auto other = runtime.invoke(observation("note.added", R"({"a":"first"})", "obs-2"));
  ASSERT_TRUE(other);
  EXPECT_NE(other->mapper_export.atom_rows[0].atom_id, first->mapper_export.atom_rows[0].atom_id);
  EXPECT_NE(other->mapper_output_digest, first->mapper_output_digest);
}

TEST(MapperInvocation, PrivateEntryFunctionRuns) {
  const MapperRuntime runtime =
      compiled(R"(private fn map_observation(obs) { [atom("source.note", #{ text: obs.kind })] })");
  EXPECT_EQ(describe(runtime.invoke(observation("note.added", "{}"))), R"(source.note#0 text="note.added")");
}

std::string read_fixture(std::string_view name) {
  return test_support::slurp(std::string(TESMAR_MAPPER_TESTDATA) + "/" + std::string(name));
}

TEST(MapperInvocation, ScaffoldMappersEndToEnd) {
  OntologyProgram program;
  program.relations.push_back(
      atom_decl("source.booking_request", {{"request_id", kText}, {"email", kText}, {"slot_id", kText}}));
  program.relations.push_back(atom_decl("candidate.sensor_value_reported", {{"item_id", kText}, {"value", kText}}));
  program.relations.push_back(atom_decl("source.sensor_confirmation", {{"item_id", kText}}));
  program.relations.push_back(
      atom_decl("proposal.action_suggested", {{"request_id", kText}, {"action", kText}, {"amount", kInt}}));
  program.relations.push_back(atom_decl("source.policy_snapshot", {{"max_amount", kInt}}));

  std::vector<MapperRuntime> mappers;
  std::vector<MapperAcceptanceClass> classes;
  for (std::string_view file : {"basic_inbound.rhai", "sensor_inbound.rhai", "decision_inbound.rhai"}) {
    auto r = MapperRuntime::compile("mappings/" + std::string(file), read_fixture(file), {});
    ASSERT_TRUE(r) << file << ": " << message(r.error());
    classes.insert(classes.end(), r->relay_requirements().begin(), r->relay_requirements().end());
    mappers.push_back(std::move(*r));
  }
  auto contract = MapperAtomTypeContract::from_program(program, classes);
  ASSERT_TRUE(contract);
  for (MapperRuntime& m : mappers) m.set_atom_type_contract(*contract);

  struct Case {
    std::size_t mapper;
    std::string_view kind;
    std::string_view payload;
    std::string_view want;
  };
  constexpr Case kCases[] = {
      {0, "booking.request", R"({"request_id":"req-1","email":"ada@example.com","slot_id":"slot-42"})",
       R"(source.booking_request[req-1] request_id="req-1" email="ada@example.com" slot_id="slot-42")"},
      {0, "booking.request", R"({"request_id":"req-1","email":"ada@example.com","slot_id":42})",
       "!mapper 'mappings/basic_inbound.rhai' emitted wrong type for source.booking_request.slot_id on booking.request "
       "observation 'obs-1' row source_key:req-1: expected text, got int value 42; accepted mapper output digest not "
       "published"},
      {0, "booking.request", R"({"request_id":"req-1","email":"ada@example.com"})",
       "!mapper 'mappings/basic_inbound.rhai' emitted wrong type for source.booking_request.slot_id on booking.request "
       "observation 'obs-1' row source_key:req-1: expected text, got null value null; accepted mapper output digest "
       "not "
       "published"},
      {0, "booking.cancelled", "not JSON", ""},
      {1, "sensor.reading", R"({"item_id":"item-1","value":"hello"})",
       R"(candidate.sensor_value_reported[item-1]@candidate item_id="item-1" value="hello")"},
      {1, "sensor.reading", R"({"item_id":"item-1","value":7})",
       "!mapper 'mappings/sensor_inbound.rhai' emitted wrong type for candidate.sensor_value_reported.value on "
       "sensor.reading observation 'obs-1' row source_key:item-1: expected text, got int value 7; accepted mapper "
       "output digest not published; relay namespace candidate."},
      {1, "sensor.confirmation", R"({"item_id":"item-1"})", R"(source.sensor_confirmation[item-1] item_id="item-1")"},
      {2, "llm.decision_result", R"({"request_id":"req-1","action":"send","amount":500})",
       R"(proposal.action_suggested[req-1]@proposal request_id="req-1" action="send" amount=500)"},
      {2, "policy.snapshot", R"({"max_amount":1000})", "source.policy_snapshot[policy] max_amount=1000"},
      {2, "policy.snapshot", R"({"max_amount":1000.0})",
       "!mapper 'mappings/decision_inbound.rhai' emitted wrong type for source.policy_snapshot.max_amount on "
       "policy.snapshot observation 'obs-1' row source_key:policy: expected int, got float value 1000.0; accepted "
       "mapper output digest not published"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(describe(mappers[c.mapper].invoke(observation(std::string(c.kind), std::string(c.payload)))), c.want)
        << c.kind << " " << c.payload;
  }
}

TEST(MapperInvocation, ChatScaffoldMappersEndToEnd) {
  OntologyProgram program;
  program.relations.push_back(atom_decl("source.access_grant", {{"actor_id", kText}, {"session_id", kText}}));
  program.relations.push_back(atom_decl("source.policy_chat_session", {{"session_id", kText}}));
  program.relations.push_back(
      atom_decl("source.chat_user_message", {{"session_id", kText}, {"message_id", kText}, {"text", kText}}));
  program.relations.push_back(
      atom_decl("proposal.assistant_reply_suggested", {{"session_id", kText}, {"message_id", kText}, {"text", kText}}));
  program.relations.push_back(atom_decl("source.scaffold_seed", {{"item_id", kText}, {"detail", kText}}));

  std::vector<MapperRuntime> mappers;
  std::vector<MapperAcceptanceClass> classes;
  for (std::string_view file : {"chat_inbound.rhai", "live_chat_inbound.rhai", "multi_agent_inbound.rhai"}) {
    auto r = MapperRuntime::compile("mappings/" + std::string(file), read_fixture(file), {});
    ASSERT_TRUE(r) << file << ": " << message(r.error());
    classes.insert(classes.end(), r->relay_requirements().begin(), r->relay_requirements().end());
    mappers.push_back(std::move(*r));
  }
  auto contract = MapperAtomTypeContract::from_program(program, classes);
  ASSERT_TRUE(contract);
  // Both chat mappers declare the same class: the relation's relay context is listed once.
  EXPECT_EQ(contract->relations.at("proposal.assistant_reply_suggested").relay.size(), 1u);
  for (MapperRuntime& m : mappers) m.set_atom_type_contract(*contract);

  struct Case {
    std::size_t mapper;
    std::string_view kind;
    std::string_view payload;
    std::string_view want;
  };
  constexpr Case kCases[] = {
      {0, "access.grant", R"({"actor_id":"user:local","actor_kind":"human","session_id":"s1"})",
       R"(source.access_grant[s1] actor_id="user:local" session_id="s1")"},
      {0, "policy.chat_session", R"({"session_id":"s1"})", R"(source.policy_chat_session[s1] session_id="s1")"},
      {0, "chat.user_message", R"({"session_id":"s1","message_id":"m1","text":"Hi"})",
       R"(source.chat_user_message[m1] session_id="s1" message_id="m1" text="Hi")"},
      {0, "llm.assistant_reply_result",
       R"({"system_context":{"session_id":"s1","message_id":"m1"},"model_output":{"text":"Hello."}})",
       R"(proposal.assistant_reply_suggested[m1]@proposal session_id="s1" message_id="m1" text="Hello.")"},
      {1, "llm.assistant_reply_result",
       R"({"system_context":{"session_id":"s1","message_id":"m2"},"model_output":{"text":"Yes."}})",
       R"(proposal.assistant_reply_suggested[m2]@proposal session_id="s1" message_id="m2" text="Yes.")"},
      {1, "policy.chat_session", R"({"session_id":"s1"})", ""},
      {2, "scaffold.seed", R"({"item_id":"item-1","detail":"triage-ready"})",
       R"(source.scaffold_seed[item-1] item_id="item-1" detail="triage-ready")"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(describe(mappers[c.mapper].invoke(observation(std::string(c.kind), std::string(c.payload)))), c.want)
        << c.kind << " " << c.payload;
  }
}

}  // namespace
}  // namespace tesmar::shell::mapper
