// Agent interfaces and their session sections: reading, JSON forms, load-time checks, the
// binding and template grammar, and the prompt bundle's digest and schema lookup.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "core/digest/sha256.hpp"
#include "shell/manifest/manifest.hpp"
#include "shell/manifest/manifest_test_support.hpp"
#include "shell/manifest/prompt_bundle.hpp"
#include "shell/manifest/session_start_checks.hpp"

namespace tesmar::shell::manifest {
namespace {

using testing::manifest_error;
using testing::with_header;

constexpr std::string_view kDeclared =
    "[projections.v]\nsource = { lineage = \"l\", evaluator = \"committed\", head = 1 }\n"
    "[[projections.v.relations]]\nrelation = \"chat.reply\"\n"
    "[write_policies.wp]\nappend_target = \"chat:{session_id}\"\n";

using Keys = std::vector<std::pair<std::string, std::string>>;

// The keys of a valid chat interface, TOML values as written.
Keys base_keys() {
  return {{"type", "\"chat\""},
          {"append_target", "\"chat:{session_id}\""},
          {"lineage_policy", "\"per_session\""},
          {"session_key", "\"session_id\""},
          {"input_observation", "\"chat.user_message\""},
          {"output_relation", "\"chat.reply\""},
          {"projection", "\"v\""},
          {"run", "\"until_quiescent\""}};
}

// The manifest of agent `support` with interface `chat`: the base keys with `changes` applied
// (an empty value removes the key, a new key is appended), then `tail` (sub-tables).
std::string interface_manifest(const Keys& changes, std::string_view tail = "") {
  Keys keys = base_keys();
  for (const auto& [k, v] : changes) {
    auto it = std::find_if(keys.begin(), keys.end(), [&](const auto& e) { return e.first == k; });
    if (it == keys.end()) {
      keys.emplace_back(k, v);
    } else if (v.empty()) {
      keys.erase(it);
    } else {
      it->second = v;
    }
  }
  std::string out = with_header(kDeclared) + "[agents.support]\n[agents.support.interfaces.chat]\n";
  for (const auto& [k, v] : keys) out += k + " = " + v + "\n";
  return out + std::string(tail);
}

const TesmarAgentInterfaceConfig& the_interface(const TesmarManifest& m) {
  return m.agents.at("support").interfaces.at("chat");
}

struct Case {
  std::string manifest;
  std::string want;  // "ok", a whole validation error, or a part of a parse error
};

void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const std::string got = manifest_error(c.manifest);
    if (got.starts_with("failed to parse tesmar.toml: ")) {
      EXPECT_NE(got.find(c.want), std::string::npos) << c.manifest << "\n got: " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.manifest;
    }
  }
}

constexpr std::string_view kInterfaceKeyList =
    "expected one of `type`, `append_target`, `lineage_policy`, `fork_source`, `session_key`, `input_observation`, "
    "`output_relation`, `projection`, `write_policy`, `terminal_predicate`, `terminal_key`, `session_start`, "
    "`session_authentication`, `session_lifecycle`, `session_timeline`, `run`, `streaming`";

TEST(AgentInterface, MinimalInterfaceWritesNullsAndLeavesOutTheRest) {
  auto m = TesmarManifest::parse(interface_manifest({}));
  ASSERT_TRUE(m) << message(m.error());
  EXPECT_EQ(the_interface(*m).to_json(),
            "{\"type\":\"chat\",\"append_target\":\"chat:{session_id}\",\"lineage_policy\":\"per_session\","
            "\"fork_source\":null,\"session_key\":\"session_id\",\"input_observation\":\"chat.user_message\","
            "\"output_relation\":\"chat.reply\",\"projection\":\"v\",\"write_policy\":null,\"run\":\"until_quiescent\","
            "\"streaming\":null}");
  EXPECT_TRUE(m->validate());
}

TEST(AgentInterface, FullInterfaceInDeclarationOrder) {
  auto m = TesmarManifest::parse(interface_manifest(
      {{"streaming", "\"state_events_and_raw_tokens\""},
       {"terminal_key", "[\"session_id\", \"message_id\"]"},
       {"write_policy", "\"wp\""},
       {"terminal_predicate", "\"chat.message_answered\""},
       {"lineage_policy", "\"fork_from\""},
       {"fork_source", "{ lineage = \"seed\", evaluator = \"committed\", head = 4 }"}},
      "[agents.support.interfaces.chat.session_start]\nobservation_kind = \"access.grant\"\n"
      "append_target = \"chat:{session_id}\"\ncreate_lineage = true\nsource = \"start\"\n"
      "required_actor_context = [\"actor_id\"]\npayload_bindings = [{ field = \"actor_id\", value = \"actor.actor_id\" "
      "}]\n"
      "[agents.support.interfaces.chat.session_authentication]\nrequired = true\nrelation = \"session.auth\"\n"
      "args = [\"session.session_id\"]\n"
      "[[agents.support.interfaces.chat.session_lifecycle.states]]\nstate = \"ended\"\nrelation = \"session.closed\"\n"
      "args = [\"actor.session_id\"]\n"
      "[agents.support.interfaces.chat.session_timeline]\nprojection = \"v\"\nactivity_relations = "
      "[\"chat.reply\"]\n"));
  ASSERT_TRUE(m) << message(m.error());
  const auto& i = the_interface(*m);
  EXPECT_EQ(
      i.to_json(),
      "{\"type\":\"chat\",\"append_target\":\"chat:{session_id}\",\"lineage_policy\":\"fork_from\","
      "\"fork_source\":{\"lineage\":\"seed\",\"evaluator\":\"committed\",\"head\":4},\"session_key\":\"session_id\","
      "\"input_observation\":\"chat.user_message\",\"output_relation\":\"chat.reply\",\"projection\":\"v\","
      "\"write_policy\":\"wp\",\"terminal_predicate\":\"chat.message_answered\","
      "\"terminal_key\":[\"session_id\",\"message_id\"],"
      "\"session_start\":{\"observation_kind\":\"access.grant\",\"append_target\":\"chat:{session_id}\","
      "\"create_lineage\":true,\"source\":\"start\",\"required_actor_context\":[\"actor_id\"],"
      "\"payload_bindings\":[{\"field\":\"actor_id\",\"value\":\"actor.actor_id\",\"optional\":false}],"
      "\"start_write_policy\":null,\"idempotency\":null},"
      "\"session_authentication\":{\"required\":true,\"relation\":\"session.auth\",\"args\":[\"session.session_id\"],"
      "\"projection\":null,\"allow_unauthenticated_read\":false},"
      "\"session_lifecycle\":{\"states\":[{\"state\":\"ended\",\"relation\":\"session.closed\","
      "\"args\":[\"actor.session_id\"]}]},"
      "\"session_timeline\":{\"projection\":\"v\",\"activity_relations\":[\"chat.reply\"]},"
      "\"run\":\"until_quiescent\",\"streaming\":\"state_events_and_raw_tokens\"}");
  auto valid = m->validate();
  EXPECT_TRUE(valid) << message(valid.error());
  // The pretty form of the enclosing agent carries the same keys.
  const std::string pretty = m->agents.at("support").to_json(core::json::Layout::Pretty);
  EXPECT_NE(pretty.find("\"lineage_policy\": \"fork_from\""), std::string::npos) << pretty;
}

TEST(AgentInterface, ReadingRules) {
  expect_cases({
      {interface_manifest({{"run", ""}}), "missing field `run`"},
      {interface_manifest({{"type", ""}}), "missing field `type`"},
      {interface_manifest({{"type", ""}, {"run", ""}}), "missing field `type` for key"},
      {interface_manifest({{"append_target", ""}, {"projection", ""}}), "missing field `append_target` for key"},
      {interface_manifest({{"tools", "1"}, {"run", ""}}), "unknown field `tools`, " + std::string(kInterfaceKeyList)},
      {interface_manifest({{"zzz", "1"}, {"aaa", "1"}}), "unknown field `zzz`"},
      {interface_manifest({{"type", "\"Chat\""}}), "unknown variant `Chat`, expected `chat` or `review_handoff`"},
      {interface_manifest({{"run", "\"Manual\""}}), "unknown variant `Manual`, expected `until_quiescent` or `manual`"},
      {interface_manifest({{"lineage_policy", "\"per-session\""}}),
       "unknown variant `per-session`, expected one of `shared`, `per_session`, `fork_from` for key "
       "`agents.support.interfaces.chat.lineage_policy`"},
      {interface_manifest({{"streaming", "\"raw\""}}),
       "unknown variant `raw`, expected `state_events` or `state_events_and_raw_tokens`"},
      {interface_manifest({{"type", "5"}}), "expected enum TesmarAgentInterfaceType"},
      {interface_manifest({{"session_key", "5"}}), "invalid type: integer `5`"},
      {interface_manifest({{"fork_source", "{ lineage = \"l\", evaluator = \"committed\" }"}}),
       "missing field `head` for key `agents.support.interfaces.chat.fork_source`"},
      {with_header("[agents.a.interfaces]\nchat = \"x\"\n"),
       "invalid type: string \"x\", expected struct TesmarAgentInterfaceConfig"},
      {with_header("[agents.a.interfaces]\nchat = 1979-05-27T07:32:00Z\n"),
       "unknown field `$__toml_private_datetime`, " + std::string(kInterfaceKeyList)},
  });
}

TEST(AgentInterface, PositionalFormStopsAtTheFirstFieldWithoutDefault) {
  // Valid values for the seventeen fields, in declaration order.
  const std::string_view values[] = {
      "\"chat\"",
      "\"t\"",
      "\"per_session\"",
      "{ lineage = \"l\", evaluator = \"committed\", head = 1 }",
      "\"session_id\"",
      "\"chat.user_message\"",
      "\"chat.reply\"",
      "\"v\"",
      "\"wp\"",
      "\"chat.done\"",
      "[]",
      "{ observation_kind = \"a\", append_target = \"t\", create_lineage = true, source = \"s\", "
      "required_actor_context = [], payload_bindings = [] }",
      "{}",
      "{}",
      "{}",
      "\"manual\"",
      "\"state_events\""};
  const auto array_of = [&](std::size_t n) {
    std::string out = "[agents.a.interfaces]\nchat = [";
    for (std::size_t i = 0; i < n; ++i) out += std::string(i ? ", " : "") + std::string(values[i]);
    return with_header(out + "]\n");
  };
  auto full = TesmarManifest::parse(array_of(17));
  ASSERT_TRUE(full) << message(full.error());
  EXPECT_EQ(full->agents.at("a").interfaces.at("chat").streaming, TesmarAgentInterfaceStreamingMode::StateEvents);
  const std::string expected = ", expected struct TesmarAgentInterfaceConfig with 17 elements";
  expect_cases({{array_of(16), "invalid length 16" + expected},
                {array_of(12), "invalid length 15" + expected},
                {array_of(9), "invalid length 15" + expected},
                {array_of(5), "invalid length 5" + expected},
                {array_of(0), "invalid length 0" + expected}});
}

TEST(AgentInterface, EnumerationTablesEmptyTerminalKeyAndKeyOrder) {
  auto m = TesmarManifest::parse(interface_manifest(
      {{"lineage_policy", "{ per_session = {} }"}, {"run", "{ manual = [] }"}, {"terminal_key", "[]"}}));
  ASSERT_TRUE(m) << message(m.error());
  const auto& i = the_interface(*m);
  EXPECT_EQ(i.lineage_policy, TesmarAgentInterfaceLineagePolicy::PerSession);
  EXPECT_EQ(i.run, TesmarAgentInterfaceRunMode::Manual);
  EXPECT_TRUE(i.terminal_key.empty());
  EXPECT_EQ(i.to_json().find("terminal_key"), std::string::npos);
  EXPECT_NE(i.to_json().find("\"lineage_policy\":\"per_session\""), std::string::npos);
  EXPECT_EQ(label(TesmarAgentInterfaceLineagePolicy::ForkFrom), "fork_from");
  EXPECT_EQ(label(TesmarAgentInterfaceType::ReviewHandoff), "review_handoff");
}

TEST(AgentInterface, ScaffoldChatInterfaceReadsAsDeclared) {
  std::ifstream in(std::string(TESMAR_MANIFEST_TESTDATA) + "/scaffold_chat.toml");
  std::stringstream text;
  text << in.rdbuf();
  auto m = TesmarManifest::parse(text.str());
  ASSERT_TRUE(m) << message(m.error());
  const auto& i = m->agents.at("sales_chat").interfaces.at("customer_chat");
  EXPECT_EQ(i.type, TesmarAgentInterfaceType::Chat);
  EXPECT_EQ(i.terminal_key, (std::vector<std::string>{"session_id", "message_id"}));
  EXPECT_EQ(i.streaming, TesmarAgentInterfaceStreamingMode::StateEvents);
  ASSERT_TRUE(i.session_start && i.session_start->idempotency);
  EXPECT_EQ(i.session_start->idempotency->mode, TesmarAgentInterfaceSessionStartIdempotencyMode::Required);
  EXPECT_EQ(i.session_start->payload_bindings.at(3).optional, true);
  EXPECT_FALSE(i.session_authentication || i.session_lifecycle || i.session_timeline);
  const std::string json = i.to_json();
  EXPECT_TRUE(
      json.starts_with("{\"type\":\"chat\",\"append_target\":\"chat:{session_id}\",\"lineage_policy\":\"per_session\","
                       "\"fork_source\":null,"))
      << json;
  EXPECT_TRUE(json.ends_with("\"run\":\"until_quiescent\",\"streaming\":\"state_events\"}")) << json;
}

// ---- session start

std::string with_start(std::string_view body, const Keys& changes = {}) {
  return interface_manifest(changes, "[agents.support.interfaces.chat.session_start]\n" + std::string(body));
}

const std::string kStartRequired =
    "observation_kind = \"access.grant\"\nappend_target = \"chat:{session_id}\"\ncreate_lineage = true\n"
    "source = \"start\"\nrequired_actor_context = [\"actor_id\"]\n";
const std::string kOneBinding = "payload_bindings = [{ field = \"actor_id\", value = \"actor.actor_id\" }]\n";

TEST(SessionStart, ReadsAndWritesEveryKey) {
  auto m = TesmarManifest::parse(
      with_start(std::string(kStartRequired) +
                 "payload_bindings = [{ field = \"a\", value = \"metadata.x\", optional = true }]\n"
                 "start_write_policy = \"wp\"\nidempotency = { mode = \"optional\" }\n"));
  ASSERT_TRUE(m) << message(m.error());
  const auto& start = *the_interface(*m).session_start;
  EXPECT_EQ(start.to_json(),
            "{\"observation_kind\":\"access.grant\",\"append_target\":\"chat:{session_id}\",\"create_lineage\":true,"
            "\"source\":\"start\",\"required_actor_context\":[\"actor_id\"],"
            "\"payload_bindings\":[{\"field\":\"a\",\"value\":\"metadata.x\",\"optional\":true}],"
            "\"start_write_policy\":\"wp\",\"idempotency\":{\"mode\":\"optional\",\"key_fields\":[]}}");
  // The value tree holds the same keys, in byte order.
  EXPECT_EQ(core::json::write_compact(start.to_json_value()),
            "{\"append_target\":\"chat:{session_id}\",\"create_lineage\":true,"
            "\"idempotency\":{\"key_fields\":[],\"mode\":\"optional\"},\"observation_kind\":\"access.grant\","
            "\"payload_bindings\":[{\"field\":\"a\",\"optional\":true,\"value\":\"metadata.x\"}],"
            "\"required_actor_context\":[\"actor_id\"],\"source\":\"start\",\"start_write_policy\":\"wp\"}");
  EXPECT_TRUE(m->validate());
}

TEST(SessionStart, ReadingRules) {
  const std::string eight =
      "expected one of `observation_kind`, `append_target`, `create_lineage`, `source`, `required_actor_context`, "
      "`payload_bindings`, `start_write_policy`, `idempotency`";
  expect_cases({
      {with_start("observation_kind = \"a\"\nappend_target = \"t\"\ncreate_lineage = true\nsource = \"s\"\n" +
                  std::string(kOneBinding)),
       "missing field `required_actor_context`"},
      {with_start(
           "observation_kind = \"a\"\nappend_target = \"t\"\ncreate_lineage = true\nrequired_actor_context = []\n"),
       "missing field `source`"},
      {with_start(kStartRequired + kOneBinding + "start_policy = \"wp\"\n"), "unknown field `start_policy`, " + eight},
      {with_start(kStartRequired + kOneBinding + "idempotency = { mode = \"Required\" }\n"),
       "unknown variant `Required`, expected one of `none`, `optional`, `required`"},
      {with_start(kStartRequired + kOneBinding + "idempotency = { mode = 1 }\n"),
       "expected enum TesmarAgentInterfaceSessionStartIdempotencyMode"},
      {with_start(kStartRequired + kOneBinding + "idempotency = { key_fields = [] }\n"), "missing field `mode`"},
      {with_start(kStartRequired + kOneBinding + "idempotency = { mode = \"none\", keys = [] }\n"),
       "unknown field `keys`, expected `mode` or `key_fields`"},
      {with_start(kStartRequired + "payload_bindings = [{ value = \"actor.a\" }]\n"), "missing field `field`"},
      {with_start(kStartRequired + "payload_bindings = [{ field = \"a\", value = \"actor.a\", opt = true }]\n"),
       "unknown field `opt`, expected one of `field`, `value`, `optional`"},
      {with_start(kStartRequired + "payload_bindings = [[\"a\"]]\n"),
       "invalid length 1, expected struct TesmarAgentInterfaceSessionStartPayloadBindingConfig with 3 elements"},
      {with_start(kStartRequired + "payload_bindings = [\"a\"]\n"),
       "invalid type: string \"a\", expected struct TesmarAgentInterfaceSessionStartPayloadBindingConfig"},
      {with_start(kStartRequired + kOneBinding + "idempotency = []\n"),
       "invalid length 0, expected struct TesmarAgentInterfaceSessionStartIdempotencyConfig with 2 elements"},
      {interface_manifest({{"session_start", "[\"access.grant\", \"t\", true, \"s\", [\"actor_id\"], []]"}}),
       "invalid length 6, expected struct TesmarAgentInterfaceSessionStartConfig with 8 elements"},
      {interface_manifest({{"session_start", "\"x\""}}),
       "invalid type: string \"x\", expected struct TesmarAgentInterfaceSessionStartConfig"},
  });
  // Defaults: `optional` false, `key_fields` empty; the array form with all eight elements reads.
  auto m = TesmarManifest::parse(interface_manifest(
      {{"session_start",
        "[\"access.grant\", \"t\", false, \"s\", [\"actor_id\"], [[\"f\", \"actor.a\"]], \"wp\", [\"required\"]]"}}));
  ASSERT_TRUE(m) << message(m.error());
  const auto& start = *the_interface(*m).session_start;
  EXPECT_FALSE(start.payload_bindings.at(0).optional);
  ASSERT_TRUE(start.idempotency);
  EXPECT_EQ(start.idempotency->mode, TesmarAgentInterfaceSessionStartIdempotencyMode::Required);
  EXPECT_TRUE(start.idempotency->key_fields.empty());
}

// ---- authentication, lifecycle, timeline

std::string with_section(std::string_view name, std::string_view body) {
  return interface_manifest({}, "[agents.support.interfaces.chat." + std::string(name) + "]\n" + std::string(body));
}

TEST(SessionSections, EmptySectionsAndTheirJson) {
  auto m = TesmarManifest::parse(
      interface_manifest({{"session_authentication", "{}"}, {"session_lifecycle", "{}"}, {"session_timeline", "{}"}}));
  ASSERT_TRUE(m) << message(m.error());
  const auto& i = the_interface(*m);
  const auto json = [](const auto& section) {
    core::json::Writer w;
    section.write_json(w);
    return w.take_text();
  };
  EXPECT_EQ(json(*i.session_authentication),
            "{\"required\":false,\"relation\":null,\"projection\":null,\"allow_unauthenticated_read\":false}");
  EXPECT_EQ(json(*i.session_lifecycle), "{}");
  EXPECT_EQ(json(*i.session_timeline), "{\"projection\":null}");
}

TEST(SessionSections, ReadingRules) {
  expect_cases({
      {with_section("session_timeline", "activity_relation = []\n"),
       "unknown field `activity_relation`, expected `projection` or `activity_relations`"},
      {with_section("session_lifecycle", "state = []\n"), "unknown field `state`, expected `states`"},
      {with_section("session_authentication", "relations = \"x\"\n"),
       "unknown field `relations`, expected one of `required`, `relation`, `args`, `projection`, "
       "`allow_unauthenticated_read`"},
      {with_section("session_lifecycle", "states = [{ state = \"Active\", relation = \"a\" }]\n"),
       "unknown variant `Active`, expected one of `active`, `paused`, `revoked`, `ended`"},
      {with_section("session_lifecycle", "states = [{ state = 1, relation = \"a\" }]\n"),
       "expected enum TesmarAgentSessionLifecycleState"},
      {with_section("session_lifecycle", "states = [{ state = \"active\" }]\n"), "missing field `relation`"},
      {with_section("session_lifecycle", "states = [{ relation = \"a\" }]\n"), "missing field `state`"},
      {with_section("session_lifecycle", "states = [{ state = \"active\", relation = \"a\", other = 1 }]\n"),
       "unknown field `other`, expected one of `state`, `relation`, `args`"},
      {with_section("session_lifecycle", "states = [[\"active\"]]\n"),
       "invalid length 1, expected struct TesmarAgentInterfaceSessionLifecycleStateConfig with 3 elements"},
      {interface_manifest({{"session_timeline", "[]"}}),
       "invalid length 0, expected struct TesmarAgentInterfaceSessionTimelineConfig with 2 elements"},
      {interface_manifest({{"session_authentication", "[true, \"session.auth\"]"}}),
       "invalid length 3, expected struct TesmarAgentInterfaceSessionAuthenticationConfig with 5 elements"},
      {interface_manifest({{"session_authentication", "[]"}}),
       "invalid length 1, expected struct TesmarAgentInterfaceSessionAuthenticationConfig with 5 elements"},
      {interface_manifest({{"session_authentication", "true"}}),
       "invalid type: boolean `true`, expected struct TesmarAgentInterfaceSessionAuthenticationConfig"},
      {interface_manifest({{"session_lifecycle", "1"}}),
       "invalid type: integer `1`, expected struct TesmarAgentInterfaceSessionLifecycleConfig"},
      {interface_manifest({{"session_timeline", "\"v\""}}),
       "invalid type: string \"v\", expected struct TesmarAgentInterfaceSessionTimelineConfig"},
  });
  auto m = TesmarManifest::parse(interface_manifest(
      {{"session_timeline", "[\"v\"]"},
       {"session_lifecycle", "[[{ state = { paused = {} }, relation = \"session.hold\", args = [] }]]"},
       {"session_authentication", "[false, \"session.auth\", [\"actor.session_id\"], \"v\"]"}}));
  ASSERT_TRUE(m) << message(m.error());
  const auto& i = the_interface(*m);
  EXPECT_EQ(i.session_timeline->projection, "v");
  EXPECT_TRUE(i.session_timeline->activity_relations.empty());
  ASSERT_EQ(i.session_lifecycle->states.size(), 1u);
  EXPECT_EQ(i.session_lifecycle->states[0].state, TesmarAgentSessionLifecycleState::Paused);
  EXPECT_NE(i.to_json().find("{\"state\":\"paused\",\"relation\":\"session.hold\"}"), std::string::npos) << i.to_json();
  EXPECT_EQ(i.session_authentication->projection, "v");
  EXPECT_FALSE(i.session_authentication->allow_unauthenticated_read);
}

// ---- load-time checks

constexpr std::string_view kI = "[agents.support].interfaces.chat";

std::string at(std::string_view rest, std::string_view message) {
  return std::string(kI) + std::string(rest) + ": " + std::string(message);
}

TEST(AgentInterfaceChecks, InterfaceSteps) {
  expect_cases({
      {with_header(std::string(kDeclared) + "[agents.support.interfaces.bad-name]\n" +
                   [] {
                     std::string keys;
                     for (const auto& [k, v] : base_keys()) keys += k + " = " + v + "\n";
                     return keys;
                   }()),
       "[agents.support].interfaces.bad-name: 'bad-name' must be a manifest identifier"},
      {interface_manifest({{"append_target", "\" \""}}), at(".append_target", "must not be blank")},
      {interface_manifest({{"append_target", "\"chat:{id}\""}}),
       at(".append_target", "append target template binding '{id}' is not supported; use '{session_id}'")},
      {interface_manifest({{"session_key", "\"session-id\""}}),
       at(".session_key", "'session-id' must be a manifest identifier")},
      {interface_manifest({{"input_observation", "\"Chat.Message\""}}),
       at(".input_observation", "'Chat.Message' must be a dot-separated lowercase observation kind")},
      {interface_manifest({{"output_relation", "\"chat..reply\""}}),
       at(".output_relation", "'chat..reply' must be a relation name")},
      {interface_manifest({{"terminal_predicate", "\"Done\""}}),
       at(".terminal_predicate", "'Done' must be a relation name")},
      {interface_manifest({{"terminal_predicate", "\"chat.done\""}, {"terminal_key", "[\"session_id\", \"1x\"]"}}),
       at(".terminal_key[1]", "'1x' must be a manifest identifier")},
      {interface_manifest({{"terminal_key", "[\"session_id\"]"}}),
       at(".terminal_key", "terminal_key requires terminal_predicate")},
      {interface_manifest({{"terminal_predicate", "\"chat.done\""}}), "ok"},
      {interface_manifest({{"projection", "\"nope\""}}), at(".projection", "projection 'nope' is not declared")},
      {interface_manifest({{"write_policy", "\"nope\""}}), at(".write_policy", "write policy 'nope' is not declared")},
      {interface_manifest({{"write_policy", "\"\""}}), at(".write_policy", "must not be blank")},
      {interface_manifest({{"lineage_policy", "\"fork_from\""}}),
       at(".fork_source", "fork_from lineage_policy requires fork_source")},
      {interface_manifest({{"lineage_policy", "\"shared\""},
                           {"fork_source", "{ lineage = \"l\", evaluator = \"committed\", head = 1 }"}}),
       at(".fork_source", "fork_source is only valid when lineage_policy is fork_from")},
      // The fork source rule runs after the session sections.
      {interface_manifest({{"lineage_policy", "\"fork_from\""}, {"session_timeline", "{ projection = \"nope\" }"}}),
       at(".session_timeline.projection", "projection 'nope' is not declared")},
      // A review hand-off interface is checked alike.
      {interface_manifest({{"type", "\"review_handoff\""}, {"run", "\"manual\""}, {"session_key", "\"\""}}),
       at(".session_key", "must not be blank")},
  });
}

TEST(AgentInterfaceChecks, SessionStartSteps) {
  const std::string req =
      "observation_kind = \"access.grant\"\nappend_target = \"chat:{session_id}\"\ncreate_lineage = true\n"
      "source = \"start\"\n";
  const auto start = [&](std::string_view actors, std::string_view bindings, std::string_view more = "",
                         const Keys& changes = {}) {
    return with_start(req + "required_actor_context = " + std::string(actors) +
                          "\npayload_bindings = " + std::string(bindings) + "\n" + std::string(more),
                      changes);
  };
  const std::string one = "[{ field = \"actor_id\", value = \"actor.actor_id\" }]";
  const auto s = [](std::string_view rest, std::string_view message) {
    return at(".session_start" + std::string(rest), message);
  };
  expect_cases({
      {start("[\"actor_id\"]", one), "ok"},
      {with_start("observation_kind = \"Access\"\nappend_target = \"t\"\ncreate_lineage = true\nsource = \"s\"\n"
                  "required_actor_context = []\npayload_bindings = []\n"),
       s(".observation_kind", "'Access' must be a dot-separated lowercase observation kind")},
      {with_start("observation_kind = \"a\"\nappend_target = \"t}\"\ncreate_lineage = true\nsource = \"s\"\n"
                  "required_actor_context = []\npayload_bindings = []\n"),
       s(".append_target", "append target template 't}' has an unopened binding")},
      {with_start("observation_kind = \"a\"\nappend_target = \"t\"\ncreate_lineage = true\nsource = \" \"\n"
                  "required_actor_context = []\npayload_bindings = []\n"),
       s(".source", "must not be blank")},
      {start("[]", "[]"),
       s(".required_actor_context", "session_start requires at least one trusted actor context field")},
      {start("[\"actor_id\", \"roles\"]", one),
       s(".required_actor_context[1]", "'roles' is not a supported trusted actor context field for session_start")},
      {start("[\"Actor_Id\"]", one),
       s(".required_actor_context[0]", "'Actor_Id' is not a supported trusted actor context field for session_start")},
      {start("[\"actor-id\"]", one), s(".required_actor_context[0]", "'actor-id' must be a manifest identifier")},
      {start("[\"actor_id\", \"actor_id\"]", one),
       s(".required_actor_context[1]", "actor context field 'actor_id' is declared more than once")},
      {start("[\"scopes\", \"tenant_id\", \"session_id\", \"actor_kind\"]", "[]"),
       s(".payload_bindings", "session_start requires at least one payload binding")},
      {start("[\"actor_id\"]", "[{ field = \"a\", value = \"actor.a\" }, { field = \"a\", value = \"bad\" }]"),
       s(".payload_bindings[1].field", "payload field 'a' is declared more than once")},
      {start("[\"actor_id\"]", "[{ field = \"a b\", value = \"actor.a\" }]"),
       s(".payload_bindings[0].field", "'a b' must be a manifest identifier")},
      {start("[\"actor_id\"]", "[{ field = \"a\", value = \"payload.a\" }]"),
       s(".payload_bindings[0].value", "'payload.a' must start with actor., session., or metadata.")},
      {start("[\"actor_id\"]", "[{ field = \"a\", value = \"metadata.1a\" }]"),
       s(".payload_bindings[0].value", "'metadata.1a' contains an invalid binding segment")},
      {start("[\"actor_id\"]", one, "start_write_policy = \"nope\"\n"),
       s(".start_write_policy", "write policy 'nope' is not declared")},
      {start("[\"actor_id\"]", one, "start_write_policy = \"wp\"\n"), "ok"},
      {start("[\"actor_id\"]", one, "idempotency = { mode = \"none\", key_fields = [\"agent_id\"] }\n"),
       s(".idempotency.key_fields", "session_start idempotency mode 'none' must not declare key_fields")},
      {start("[\"actor_id\"]", one,
             "idempotency = { mode = \"required\", key_fields = [\"agent_id\", \"agent_id\"] }\n"),
       s(".idempotency.key_fields[1]", "idempotency key field 'agent_id' is declared more than once")},
      {start("[\"actor_id\"]", one, "", {{"lineage_policy", "\"shared\""}, {"append_target", "\"chat\""}}),
       at(".session_start.append_target",
          "shared lineage_policy session_start append_target must not use {session_id}")},
  });
}

TEST(AgentInterfaceChecks, AuthenticationLifecycleTimelineSteps) {
  const auto u = [](std::string_view rest, std::string_view message) {
    return at(".session_authentication" + std::string(rest), message);
  };
  const auto l = [](std::string_view rest, std::string_view message) {
    return at(".session_lifecycle" + std::string(rest), message);
  };
  const auto m = [](std::string_view rest, std::string_view message) {
    return at(".session_timeline" + std::string(rest), message);
  };
  const auto states = [](std::string_view list) {
    return with_section("session_lifecycle", "states = " + std::string(list) + "\n");
  };
  expect_cases({
      {with_section("session_authentication", "required = true\n"),
       u("", "session_authentication requires relation or projection")},
      {with_section("session_authentication", "projection = \"v\"\n"), "ok"},
      {with_section("session_authentication", "projection = \"v\"\nargs = [\"session.session_id\"]\n"),
       u(".args", "session_authentication args require relation")},
      {with_section("session_authentication", "relation = \"Auth\"\n"),
       u(".relation", "'Auth' must be a relation name")},
      {with_section("session_authentication", "relation = \"auth\"\n"),
       u(".args", "session contract relation args must bind at least session.session_id or actor.session_id")},
      {with_section("session_authentication", "relation = \"auth\"\nargs = [\"actor.id\"]\n"),
       u(".args", "session contract relation args must include session.session_id or actor.session_id")},
      {with_section("session_authentication", "relation = \"auth\"\nargs = [\"payload.x\", \"session.session_id\"]\n"),
       u(".args[0]", "'payload.x' must start with actor. or session.")},
      {with_section("session_authentication",
                    "relation = \"auth\"\nargs = [\"session.session_id\"]\nprojection = \"nope\"\n"),
       u(".projection", "projection 'nope' is not declared")},
      {with_section("session_lifecycle", ""), l("", "session_lifecycle requires at least one state mapping")},
      {states("[{ state = \"active\", relation = \"session.open\", args = [\"session.session_id\"] },"
              " { state = \"paused\", relation = \"session.open\", args = [\"session.session_id\"] }]"),
       "ok"},
      {states("[{ state = \"ended\", relation = \"session.closed\", args = [\"session.session_id\"] },"
              " { state = \"ended\", relation = \"session.closed\", args = [\"actor.session_id\"] }]"),
       l(".states[1].relation", "session_lifecycle state 'ended' maps relation 'session.closed' more than once")},
      {states("[{ state = \"revoked\", relation = \"Session\" }]"),
       l(".states[0].relation", "'Session' must be a relation name")},
      {states("[{ state = \"revoked\", relation = \"session.revoked\" }]"),
       l(".states[0].args",
         "session contract relation args must bind at least session.session_id or actor.session_id")},
      {with_section("session_timeline", ""), "ok"},
      {with_section("session_timeline", "projection = \"1v\"\n"),
       m(".projection", "'1v' must be a manifest identifier")},
      {with_section("session_timeline", "activity_relations = [\"chat.reply\", \"Chat\"]\n"),
       m(".activity_relations[1]", "'Chat' must be a relation name")},
      {with_section("session_timeline", "activity_relations = [\"chat.reply\", \"chat.reply\"]\n"),
       m(".activity_relations[1]", "activity relation 'chat.reply' is declared more than once")},
  });
}

TEST(AgentInterfaceChecks, AgentStepsRunAroundTheInterfaces) {
  const std::string base = with_header(kDeclared);
  expect_cases({
      // An agent writes before its interfaces are looked at, sensors after them.
      {interface_manifest({{"session_key", "\"\""}})
           .replace(interface_manifest({}).find("[agents.support]\n"), 17,
                    "[agents.support]\nwrites = [\"candidate.*\"]\n"),
       "[agents.support].writes[0]: 'candidate.*' must start with candidate. or proposal."},
      {interface_manifest({{"session_key", "\"\""}})
           .replace(interface_manifest({}).find("[agents.support]\n"), 17, "[agents.support]\nsensors = [\"nope\"]\n"),
       at(".session_key", "must not be blank")},
      {base + "[agents.a]\nwrites = [\"candidate.order.*\", \"candidate.\"]\n",
       "[agents.a].writes[1]: 'candidate.' must be a relation name"},
      {base + "[agents.a]\nwrites = [\"chat.user_message\", \"Chat.Message\"]\n",
       "[agents.a].writes[1]: 'Chat.Message' must be a dot-separated lowercase observation kind"},
      {base + "[agents.a]\nwrites = [\"chat.user_message\"]\n[agents.bad-id]\n",
       "[agents.bad-id]: 'bad-id' must be a manifest identifier"},
      {base + "[sensors.s]\nagent = \"a\"\n", "[sensors.s].agent: agent 'a' is not declared"},
      {base + "[agents.a]\n[sensors.s]\nagent = \"a\"\ndescription = \" \"\n[proposers.p]\nagent = \"zz\"\n",
       "[sensors.s].description: must not be blank"},
  });
}

TEST(AgentTablesReading, WholeEntriesOfTheWrongKind) {
  expect_cases({
      {with_header("agents = { a = \"x\" }\n"), "invalid type: string \"x\", expected struct TesmarAgentConfig"},
      {with_header("proposers = { p = 1 }\n"), "invalid type: integer `1`, expected struct TesmarAgentToolConfig"},
      {with_header("sensors = { s = [\"d\", \"a\"] }\n"),
       "invalid length 2, expected struct TesmarAgentToolConfig with 11 elements"},
  });
  auto m =
      TesmarManifest::parse(with_header("agents = { a = [\"Support\", \"v\", \"wp\"] }\n" + std::string(kDeclared)));
  ASSERT_TRUE(m) << message(m.error());
  const auto& a = m->agents.at("a");
  EXPECT_EQ(a.description, "Support");
  EXPECT_EQ(a.reads, "v");
  EXPECT_EQ(a.write_policy, "wp");
  EXPECT_TRUE(a.interfaces.empty() && a.writes.empty());
}

// ---- the grammar checks on their own

std::string outcome(const FieldResult& r) { return r ? std::string("ok") : message(r.error()); }

TEST(SessionStartGrammar, ContractArgs) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"actor.session_id"}, "ok"},
      {{"session.session_id", "actor.tenant_id"}, "ok"},
      {{"actor.a", "session.b"},
       "p.args: session contract relation args must include session.session_id or actor.session_id"},
      {{}, "p.args: session contract relation args must bind at least session.session_id or actor.session_id"},
      {{"session.session_id", "session.session_id "},
       "p.args[1]: 'session.session_id ' contains an invalid binding segment"},
      {{" session.session_id"}, "p.args[0]: ' session.session_id' must start with actor. or session."},
      {{"session.session_id", " "}, "p.args[1]: must not be blank"},
      {{"session"}, "p.args[0]: 'session' must start with actor. or session."},
      {{"session.a..b"}, "p.args[0]: 'session.a..b' contains an invalid binding segment"},
      {{"session.a."}, "p.args[0]: 'session.a.' contains an invalid binding segment"},
      {{"session.a-b"}, "p.args[0]: 'session.a-b' contains an invalid binding segment"},
      {{"session.é"}, "p.args[0]: 'session.é' contains an invalid binding segment"},
      {{"session._x9", "session.session_id"}, "ok"},
  };
  for (const auto& [args, want] : cases) EXPECT_EQ(outcome(validate_session_contract_args("p", args)), want) << want;
}

TEST(SessionStartGrammar, BindingRefs) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"metadata.request.id", "ok"},
      {"actor.actor_id", "ok"},
      {"payload.x", "f: 'payload.x' must start with actor., session., or metadata."},
      {"metadata", "f: 'metadata' must start with actor., session., or metadata."},
      {"", "f: must not be blank"},
  };
  for (const auto& [ref, want] : cases) EXPECT_EQ(outcome(validate_session_start_binding_ref("f", ref)), want) << ref;
  EXPECT_EQ(outcome(validate_write_policy_binding_ref("f", "metadata.x")),
            "f: 'metadata.x' must start with actor. or payload.");
}

TEST(SessionStartGrammar, AppendTargetTemplates) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"chat:{session_id}", "ok"},
      {"{session_id}{session_id}", "ok"},
      {"support-chat", "ok"},
      {" ", "t: must not be blank"},
      {"}", "t: append target template '}' has an unopened binding"},
      {"a}{session_id}", "t: append target template 'a}{session_id}' has an unopened binding"},
      {"{session_id}}", "t: append target template '{session_id}}' has an unopened binding"},
      {"chat:{session_id", "t: append target template 'chat:{session_id' has an unclosed binding"},
      {"chat:{actor}", "t: append target template binding '{actor}' is not supported; use '{session_id}'"},
      {"chat:{}", "t: append target template binding '{}' is not supported; use '{session_id}'"},
  };
  for (const auto& [tmpl, want] : cases) EXPECT_EQ(outcome(validate_append_target_template("t", tmpl)), want) << tmpl;
}

TEST(SessionStartGrammar, IdempotencyAndSharedLineage) {
  using Mode = TesmarAgentInterfaceSessionStartIdempotencyMode;
  struct IdemCase {
    Mode mode;
    std::vector<std::string> keys;
    std::string want;
  };
  const IdemCase cases[] = {
      {Mode::Optional, {}, "ok"},
      {Mode::None, {}, "s: ok"},
      {Mode::None,
       {"agent_id"},
       "s.idempotency.key_fields: session_start idempotency mode 'none' must not declare key_fields"},
      {Mode::Required, {}, "s.idempotency.key_fields: required session_start idempotency must declare key_fields"},
      {Mode::Required, {"interface_id", "agent_id", "session.session_id"}, "ok"},
      {Mode::Optional, {"agent_id", " "}, "s.idempotency.key_fields[1]: must not be blank"},
      {Mode::Optional,
       {"agent"},
       "s.idempotency.key_fields[0]: 'agent' must start with actor., session., or metadata."},
      {Mode::Required,
       {"actor.a", "actor.a"},
       "s.idempotency.key_fields[1]: idempotency key field 'actor.a' is declared more than once"},
  };
  for (const auto& c : cases) {
    const std::string got = outcome(validate_session_start_idempotency("s", {c.mode, c.keys}));
    EXPECT_EQ(got, c.want == "s: ok" ? "ok" : c.want) << c.want;
  }
  using Policy = TesmarAgentInterfaceLineagePolicy;
  EXPECT_EQ(
      outcome(validate_session_start_append_target_policy("i", Policy::Shared, "chat:{session_id}")),
      "i.session_start.append_target: shared lineage_policy session_start append_target must not use {session_id}");
  EXPECT_EQ(outcome(validate_session_start_append_target_policy("i", Policy::Shared, "chat")), "ok");
  EXPECT_EQ(outcome(validate_session_start_append_target_policy("i", Policy::PerSession, "chat:{session_id}")), "ok");
  EXPECT_EQ(outcome(validate_session_start_append_target_policy("i", Policy::ForkFrom, "{session_id}")), "ok");
}

// ---- prompt bundle

TEST(PromptBundleRecord, DigestHashesTheTagAndTheCompactJson) {
  PromptBundle empty{std::string(kPromptBundleVersion), {}, {}, {}};
  const std::string json =
      "{\"version\":\"tesmar_prompt_bundle_v1\",\"prompt_files\":[],\"schema_files\":[],\"model_facing_format\":[]}";
  EXPECT_EQ(empty.to_json(), json);
  EXPECT_EQ(empty.digest(), core::digest::sha256_digest("tesmar-prompt-bundle:v1" + json));
  EXPECT_EQ(empty.digest().size(), 71u);

  PromptBundle b = empty;
  b.prompt_files = {{"prompts/a.md", "line\n\"q\"\x1f/é"}, {"prompts/b.md", "b"}};
  b.model_facing_format = {{"m", std::nullopt, std::nullopt}};
  EXPECT_EQ(b.to_json(),
            "{\"version\":\"tesmar_prompt_bundle_v1\",\"prompt_files\":[{\"path\":\"prompts/a.md\","
            "\"content\":\"line\\n\\\"q\\\"\\u001f/é\"},{\"path\":\"prompts/b.md\",\"content\":\"b\"}],"
            "\"schema_files\":[],\"model_facing_format\":[{\"model_ref\":\"m\"}]}");
  PromptBundle swapped = b;
  std::swap(swapped.prompt_files[0], swapped.prompt_files[1]);
  EXPECT_NE(b.digest(), swapped.digest());
}

TEST(PromptBundleRecord, SchemaLookupByNormalisedReference) {
  PromptBundle b{
      std::string(kPromptBundleVersion), {}, {{"schemas/reply.json", "first"}, {"schemas/reply.json", "second"}}, {}};
  for (std::string_view ref :
       {"schemas/reply.json", "  schemas/reply.json ", "./schemas/reply.json", "schemas//reply.json"}) {
    const auto found = b.schema_content(ref);
    ASSERT_TRUE(found) << ref;
    EXPECT_EQ(*found, "first");
  }
  for (std::string_view ref : {"schemas\\reply.json", "schemas/other.json", "", "   "})
    EXPECT_FALSE(b.schema_content(ref)) << ref;
}

}  // namespace
}  // namespace tesmar::shell::manifest
