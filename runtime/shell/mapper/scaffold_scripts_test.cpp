// The mapper and helper scripts that the scaffold starters and the built-in chat template write
// into new apps: each compiles in the sandbox, and each gives the atoms its app expects for
// the observations of that app's fixtures.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/mapper/sandbox_engine.hpp"
#include "shell/mapper/sandbox_test_support.hpp"
#include "shell/mapper/script_value.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::shell::mapper {
namespace {

std::string read_fixture(std::string_view name) {
  return test_support::slurp(std::string(TESMAR_MAPPER_TESTDATA) + "/" + std::string(name));
}

std::string canonical_text_of(const rhai::Value& v) {
  auto c = dynamic_to_canonical(v);
  return c ? canonical_text(*c) : "!" + message(c.error());
}

// "relation[source key] {fields}" per atom, joined by "; ".
std::string describe_atoms(const rhai::Value& result) {
  if (!result.is_array()) return "!not an array: " + std::string(result.type_name());
  std::string out;
  for (const rhai::Value& item : result.arr()) {
    if (!out.empty()) out += "; ";
    if (!item.is_custom_of<RuntimeAtom>()) return "!not an atom: " + std::string(item.type_name());
    const auto& a = item.custom_as<RuntimeAtom>();
    out += a.relation;
    if (a.source_key) out += "[" + *a.source_key + "]";
    out += " " + canonical_text_of(rhai::Value::make_map(a.fields));
  }
  return out;
}

struct Observation {
  std::string_view kind;
  std::string_view payload;
  std::string_view want;
};

struct MapperScript {
  std::string_view file;
  std::string_view contract;  // canonical text of mapper_contract(), empty when there is none
  std::vector<Observation> observations;
};

// Mappers whose body is one if/else expression.
const std::vector<MapperScript>& if_else_mappers() {
  static const std::vector<MapperScript> kScripts = {
      {"basic_inbound.rhai",
       "",
       {{"booking.request", R"({"request_id":"req-1","email":"Ada.Lovelace@Example.COM","slot_id":"slot-42"})",
         R"(source.booking_request[req-1] {"email":"Ada.Lovelace@Example.COM","request_id":"req-1","slot_id":"slot-42"})"},
        {"booking.cancelled", "not even JSON", ""}}},
      {"multi_agent_inbound.rhai",
       "",
       {{"scaffold.seed", R"({"item_id":"item-1","detail":"triage-ready"})",
         R"(source.scaffold_seed[item-1] {"detail":"triage-ready","item_id":"item-1"})"},
        {"scaffold.seed", R"({"item_id":"item-2","detail":"manual-review"})",
         R"(source.scaffold_seed[item-2] {"detail":"manual-review","item_id":"item-2"})"},
        {"other", "", ""}}},
  };
  return kScripts;
}

// Mappers with a contract function and early returns, then `[]` as the final expression.
const std::vector<MapperScript>& early_return_mappers() {
  static const std::vector<MapperScript> kScripts = {
      {"sensor_inbound.rhai",
       R"({"requires_relay":[{"observation_class":"sensor.reading","predicate_prefixes":["candidate.sensor_value_reported"],"relay_namespace":"candidate"}]})",
       {{"sensor.reading", R"({"item_id":"item-1","value":"hello"})",
         R"(candidate.sensor_value_reported[item-1] {"item_id":"item-1","value":"hello"})"},
        {"sensor.confirmation", R"({"item_id":"item-1"})",
         R"(source.sensor_confirmation[item-1] {"item_id":"item-1"})"},
        {"sensor.other", "{}", ""}}},
      {"decision_inbound.rhai",
       R"({"requires_relay":[{"observation_class":"llm.decision_result","predicate_prefixes":["proposal.action_suggested"],"relay_namespace":"proposal"}]})",
       {{"policy.snapshot", R"({"max_amount":1000})", R"(source.policy_snapshot[policy] {"max_amount":1000})"},
        {"llm.decision_result", R"({"request_id":"req-1","action":"send","amount":500})",
         R"(proposal.action_suggested[req-1] {"action":"send","amount":500,"request_id":"req-1"})"},
        {"llm.other", "[]", ""}}},
      {"chat_inbound.rhai",
       R"({"requires_relay":[{"observation_class":"llm.assistant_reply_result","predicate_prefixes":["proposal.assistant_reply_suggested"],"relay_namespace":"proposal"}]})",
       {{"access.grant", R"({"actor_id":"user:local","actor_kind":"human","session_id":"s1"})",
         R"(source.access_grant[s1] {"actor_id":"user:local","session_id":"s1"})"},
        {"policy.chat_session", R"({"session_id":"s1"})", R"(source.policy_chat_session[s1] {"session_id":"s1"})"},
        {"chat.user_message", R"({"session_id":"s1","message_id":"m1","text":"Hi"})",
         R"(source.chat_user_message[m1] {"message_id":"m1","session_id":"s1","text":"Hi"})"},
        {"llm.assistant_reply_result",
         R"({"system_context":{"session_id":"s1","message_id":"m1"},"model_output":{"text":"Hello."}})",
         R"(proposal.assistant_reply_suggested[m1] {"message_id":"m1","session_id":"s1","text":"Hello."})"},
        {"chat.typing", "{}", ""}}},
      {"live_chat_inbound.rhai",
       R"({"requires_relay":[{"observation_class":"llm.assistant_reply_result","predicate_prefixes":["proposal.assistant_reply_suggested"],"relay_namespace":"proposal"}]})",
       {{"access.grant", R"({"actor_id":"user:local","actor_kind":"human","session_id":"s1"})",
         R"(source.access_grant[s1] {"actor_id":"user:local","session_id":"s1"})"},
        {"chat.user_message", R"({"session_id":"s1","message_id":"m1","text":"Hello. Can you help me get started?"})",
         R"(source.chat_user_message[m1] {"message_id":"m1","session_id":"s1","text":"Hello. Can you help me get started?"})"},
        {"llm.assistant_reply_result",
         R"({"system_context":{"session_id":"s1","message_id":"m1"},"model_output":{"text":"Yes. Tell me what you want to build and I will help you shape it."}})",
         R"(proposal.assistant_reply_suggested[m1] {"message_id":"m1","session_id":"s1","text":"Yes. Tell me what you want to build and I will help you shape it."})"},
        {"policy.chat_session", R"({"session_id":"s1"})", ""}}},
  };
  return kScripts;
}

rhai::Value observation_map(const Observation& o) {
  rhai::Map m;
  m["kind"] = rhai::Value::string(std::string(o.kind));
  m["payload"] = rhai::Value::string(std::string(o.payload));
  m["ref"] = rhai::Value::string("obs-1");
  m["observed_at"] = rhai::Value::string("2024-05-01T10:00:00.000Z");
  m["source"] = rhai::Value::string("fixture");
  return rhai::Value::make_map(std::move(m));
}

void check_mappers(const std::vector<MapperScript>& scripts) {
  const MapperResourceLimits limits;
  for (const MapperScript& s : scripts) {
    SCOPED_TRACE(s.file);
    const std::string source = read_fixture(s.file);
    ASSERT_FALSE(source.empty());
    auto ast = build_rhai_sandbox_engine(limits, std::nullopt, false).compile(source);
    ASSERT_TRUE(ast) << rhai::message(ast.error());
    ast->set_source(std::string(s.file));

    // Exactly one entry function with one parameter, not bound to a type.
    int entries = 0, contracts = 0;
    for (const rhai::FnInfo& f : ast->functions()) {
      if (f.name == "map_observation") {
        ++entries;
        EXPECT_EQ(f.signature(), "map_observation(obs)");
      }
      if (f.name == "mapper_contract") {
        ++contracts;
        EXPECT_EQ(f.signature(), "mapper_contract()");
      }
    }
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(contracts, s.contract.empty() ? 0 : 1);

    if (!s.contract.empty()) {
      auto contract = build_rhai_sandbox_engine(limits, std::chrono::steady_clock::now(), false)
                          .call_fn(*ast, "mapper_contract", {});
      ASSERT_TRUE(contract) << rhai::message(contract.error());
      EXPECT_EQ(canonical_text_of(*contract), s.contract);
    }

    for (const Observation& o : s.observations) {
      rhai::RunOptions opts;
      opts.tag = make_invocation_tag("obs-1");
      auto r = build_rhai_sandbox_engine(limits, std::chrono::steady_clock::now(), false)
                   .call_fn(*ast, "map_observation", {observation_map(o)}, opts);
      ASSERT_TRUE(r) << o.kind << ": " << rhai::message(r.error());
      EXPECT_EQ(describe_atoms(*r), o.want) << o.kind;
    }
  }
}

TEST(ScaffoldMappers, IfElseMappersCompileAndMapTheirFixtures) { check_mappers(if_else_mappers()); }

TEST(ScaffoldMappers, EarlyReturnMappersCompileAndMapTheirFixtures) { check_mappers(early_return_mappers()); }

TEST(ScaffoldMappers, PayloadThatIsNotJsonFailsInTheEntryFunction) {
  const MapperResourceLimits limits;
  auto ast = build_rhai_sandbox_engine(limits, std::nullopt, false).compile(read_fixture("basic_inbound.rhai"));
  ASSERT_TRUE(ast);
  rhai::RunOptions opts;
  opts.tag = make_invocation_tag("obs-1");
  auto r = build_rhai_sandbox_engine(limits, std::chrono::steady_clock::now(), false)
               .call_fn(*ast, "map_observation", {observation_map({"booking.request", "{", ""})}, opts);
  ASSERT_FALSE(r);
  // The failure of the entry function's own body is wrapped once, by the call of that function.
  ASSERT_EQ(r.error().kind, rhai::ErrorKind::InFunctionCall);
  EXPECT_EQ(r.error().text, "map_observation");
  ASSERT_TRUE(r.error().inner);
  const NativeRuntimeFailure* f = find_native_failure(*r.error().inner);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->kind, NativeRuntimeFailure::Kind::InvalidJson);
  EXPECT_EQ(f->message, "EOF while parsing an object at line 1 column 1");
}

TEST(ScaffoldHelpers, CompileWithoutAtomsAndReturnTheirResults) {
  struct Case {
    std::string_view file;
    std::string_view fn;
    std::string_view arg;
    std::string_view want;
  };
  constexpr Case kCases[] = {
      {"basic_normalize.rhai", "normalize_email", "  Ada.Lovelace@Example.COM \n", "\"ada.lovelace@example.com\""},
      {"basic_normalize.rhai", "normalize_email", "plain@example.com", "\"plain@example.com\""},
      {"live_chat_normalize.rhai", "normalize_text", " Keep As Is ", "\" Keep As Is \""},
  };
  const MapperResourceLimits limits;
  for (const Case& c : kCases) {
    auto ast = build_rhai_sandbox_engine(limits, std::nullopt, true).compile(read_fixture(c.file));
    ASSERT_TRUE(ast) << c.file << ": " << rhai::message(ast.error());
    ASSERT_EQ(ast->functions().size(), 1u);
    EXPECT_EQ(ast->functions()[0].name, c.fn);
    auto r = build_rhai_sandbox_engine(limits, std::chrono::steady_clock::now(), true)
                 .call_fn(*ast, c.fn, {rhai::Value::string(std::string(c.arg))});
    EXPECT_EQ(testing::outcome(r), c.want) << c.file;
  }
}

}  // namespace
}  // namespace tesmar::shell::mapper
