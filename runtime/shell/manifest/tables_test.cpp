// Projections, write policies, Studio settings, agent tables and strict mode.
#include <gtest/gtest.h>

#include "shell/manifest/manifest.hpp"
#include "shell/manifest/manifest_test_support.hpp"

namespace tesmar::shell::manifest {
namespace {

using testing::manifest_error;
using testing::TempApp;
using testing::with_header;

struct Case {
  std::string body;
  std::string want;  // "ok", the full error text, or (reading errors) a part of it
};

void expect_all(std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    const std::string got = manifest_error(with_header(c.body));
    if (got.starts_with("failed to parse tesmar.toml: ")) {
      EXPECT_NE(got.find(c.want), std::string::npos) << c.body << "\n got: " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.body;
    }
  }
}

constexpr std::string_view kSource =
    "source = { lineage = \"request\", evaluator = \"committed\", head = \"current\" }\n";

std::string projection(std::string_view name, std::string_view rest,
                       std::string_view relations = "[[projections.P.relations]]\nrelation = \"chat.message\"\n") {
  std::string out = "[projections." + std::string(name) + "]\n" + std::string(kSource) + std::string(rest) + "\n";
  std::string rel(relations);
  for (std::size_t at; (at = rel.find("projections.P.")) != std::string::npos;)
    rel.replace(at, 14, "projections." + std::string(name) + ".");
  return out + rel;
}

TEST(Projections, Validation) {
  expect_all({
      {"", "ok"},
      {"[projections]\n", "ok"},
      {projection("orders", ""), "ok"},
      {projection("orders", "description = \" \""), "[projections.orders].description: must not be blank"},
      {projection("bad-name", ""), "[projections.bad-name]: 'bad-name' must be a manifest identifier"},
      {"[projections.o]\nsource = { lineage = \" \", evaluator = \"committed\", head = \"current\" }\n"
       "[[projections.o.relations]]\nrelation = \"a\"\n",
       "[projections.o].source.lineage: must not be blank"},
      {"[projections.o]\nsource = { lineage = \"l\", evaluator = \"committed\", head = \"Current\" }\n"
       "[[projections.o.relations]]\nrelation = \"a\"\n",
       "[projections.o].source.head: unsupported projection head 'Current'"},
      {"[projections.o]\nsource = { lineage = \"l\", evaluator = \"committed\", head = \"7\" }\n"
       "[[projections.o.relations]]\nrelation = \"a\"\n",
       "[projections.o].source.head: unsupported projection head '7'"},
      {"[projections.o]\nsource = { lineage = \"l\", evaluator = \"committed\", head = 7 }\n"
       "[[projections.o.relations]]\nrelation = \"a\"\n",
       "ok"},
      {"[projections.o]\nsource = { lineage = \"l\", evaluator = \"committed\", head = -1 }\n",
       "data did not match any variant of untagged enum TesmarProjectionHeadConfig"},
      {"[projections.o]\nsource = { lineage = \"l\", evaluator = \"latest\", head = 1 }\n",
       "unknown variant `latest`, expected `committed`"},
      {"[projections.o]\nsource = { lineage = \"l\", evaluator = { committed = {} }, head = 1 }\n"
       "[[projections.o.relations]]\nrelation = \"a\"\n",
       "ok"},
      {"[projections.o]\nsource = { lineage = \"l\", head = 1 }\n", "missing field `evaluator`"},
      {"[projections.o]\n", "missing field `source`"},
      {"[projections.o]\nsource = [\"l\", \"committed\"]\n",
       "invalid length 2, expected struct TesmarProjectionSourceConfig with 3 elements"},
      {projection("o", "provenance = \"deny\""),
       "unknown variant `deny`, expected one of `policy_filtered`, `deny_traversal`, `digest_only`"},
      {projection("o", "freshness = { max_lag_ms = -1 }"), "expected u64"},
      {projection("o", "colour = 1"), "unknown field `colour`, expected one of `description`, `source`, `imports`"},
      {projection("o", "redaction = \"\""), "[projections.o].redaction: must not be blank"},
      {projection("o", "", "[[projections.P.event_overrides]]\nrelation = \"a\"\n"),
       "[projections.o].relations: must include at least one relation"},
      {projection("o", "actor_bindings = [\"ok\", \"not ok\"]"),
       "[projections.o].actor_bindings: 'not ok' must be a manifest identifier"},
  });
}

TEST(Projections, ImportsAndRelations) {
  const std::string imports =
      "[[projections.P.imports]]\nname = \"base\"\nprojection = \"other\"\nlineage = \"l\"\nhead = 3\n"
      "[[projections.P.imports]]\nname = \"base\"\nprojection = \"other\"\nlineage = \"l\"\nhead = \"current\"\n";
  const auto rel = [](std::string_view fields) {
    return "[[projections.P.relations]]\nrelation = \"chat.message\"\n" + std::string(fields) + "\n";
  };
  expect_all({
      {projection("p", "", imports + rel("")), "[projections.p].imports[1].name: duplicate projection import 'base'"},
      {projection(
           "p", "",
           rel("from = \"late\"") +
               "[[projections.P.imports]]\nname = \"late\"\nprojection = \"other\"\nlineage = \"l\"\nhead = 1\n"),
       "ok"},
      {projection("p", "", rel("from = \"nowhere\"")),
       "[projections.p].relations[0].from: unknown projection import 'nowhere'"},
      {projection("p", "", rel("from = \" \"")), "[projections.p].relations[0].from: must not be blank"},
      {projection("p", "", rel("allow = \"access.visible\"")),
       "[projections.p].relations[0]: allow and args must be declared together"},
      {projection("p", "", rel("args = [\"actor.id\"]")),
       "[projections.p].relations[0]: allow and args must be declared together"},
      {projection("p", "", rel("allow = \"chat.visible\"\nargs = [\"actor.id\"]")),
       "[projections.p].relations[0].allow: 'chat.visible' must use the access.* namespace"},
      {projection("p", "",
                  rel("allow = \"access.v\"\nargs = [\"actor.tenant_id\", \"actor.scope.name\", \"row.order_id\"]")),
       "ok"},
      {projection("p", "", rel("allow = \"access.v\"\nargs = [\"rows.id\"]")),
       "[projections.p].relations[0].args: 'rows.id' must start with actor. or row."},
      {projection("p", "", rel("allow = \"access.v\"\nargs = [\"actor\"]")),
       "[projections.p].relations[0].args: 'actor' must start with actor. or row."},
      {projection("p", "", rel("allow = \"access.v\"\nargs = [\" actor.id\"]")),
       "[projections.p].relations[0].args: ' actor.id' must start with actor. or row."},
      {projection("p", "", rel("allow = \"access.v\"\nargs = [\"row.\"]")),
       "[projections.p].relations[0].args: 'row.' contains an invalid binding segment"},
      {projection("p", "", rel("allow = \"access.v\"\nargs = [\"actor.a..b\"]")),
       "[projections.p].relations[0].args: 'actor.a..b' contains an invalid binding segment"},
      {projection("p", "", rel("allow = \"access.v\"\nargs = [\"actor.9lives\"]")),
       "[projections.p].relations[0].args: 'actor.9lives' contains an invalid binding segment"},
      {projection("p", "", rel("") + "[[projections.P.event_overrides]]\nrelation = \"Bad\"\n"),
       "[projections.p].event_overrides[0].relation: 'Bad' must be a relation name"},
      {projection("p", "", rel("") + rel("")), "ok"},
      {projection("b", "description = \"\"") + projection("a", "redaction = \"\""),
       "[projections.a].redaction: must not be blank"},
  });
}

TEST(Projections, JsonForm) {
  auto m = TesmarManifest::parse(
      with_header("[projections.o]\nsource = { lineage = \"l\\u00e9\\t\", evaluator = \"committed\", head = 7 }\n"
                  "[[projections.o.imports]]\nname = \"i\"\nprojection = \"q\"\nlineage = \"l\"\nhead = \"current\"\n"
                  "[[projections.o.relations]]\nrelation = \"a\"\n"));
  ASSERT_TRUE(m) << message(m.error());
  EXPECT_EQ(
      m->projections.at("o").to_json(),
      "{\"description\":null,\"source\":{\"lineage\":\"l\xc3\xa9\\t\",\"evaluator\":\"committed\",\"head\":7},"
      "\"imports\":[{\"name\":\"i\",\"projection\":\"q\",\"lineage\":\"l\",\"evaluator\":null,\"head\":\"current\"}],"
      "\"actor_bindings\":[],\"relations\":[{\"relation\":\"a\",\"from\":null,\"allow\":null,\"args\":[]}],"
      "\"event_overrides\":[],\"provenance\":null,\"redaction\":null,\"freshness\":null}");
  auto full =
      TesmarManifest::parse(with_header("projections = { o = [\"d\", [\"l\", \"committed\", 1], [], [\"x\"], [[\"a\", "
                                        "\"i\", \"access.v\", [\"row.id\"]]], "
                                        "[], \"digest_only\", \"r\", [5]] }\n"));
  ASSERT_TRUE(full) << message(full.error());
  EXPECT_EQ(
      full->projections.at("o").to_json(),
      "{\"description\":\"d\",\"source\":{\"lineage\":\"l\",\"evaluator\":\"committed\",\"head\":1},\"imports\":[],"
      "\"actor_bindings\":[\"x\"],\"relations\":[{\"relation\":\"a\",\"from\":\"i\",\"allow\":\"access.v\","
      "\"args\":[\"row.id\"]}],\"event_overrides\":[],\"provenance\":\"digest_only\",\"redaction\":\"r\","
      "\"freshness\":{\"max_lag_ms\":5,\"block_effects_on_stale\":false}}");
}

std::string policy(std::string_view id, std::string_view rest) {
  return "[write_policies." + std::string(id) + "]\nappend_target = \"chat:{session_id}\"\n" + std::string(rest) + "\n";
}

TEST(WritePolicies, Validation) {
  const auto observation = [](std::string_view id, std::string_view fields) {
    return "[[write_policies." + std::string(id) + ".direct_observations]]\n" + std::string(fields) + "\n";
  };
  expect_all({
      {"[write_policies]\n", "ok"},
      {policy("p", ""), "ok"},
      {"[write_policies.p]\nwriter_kind = \"client\"\n", "missing field `append_target`"},
      {"[write_policies.p]\nappend_target = \" \"\n", "[write_policies.p].append_target: must not be blank"},
      {policy("p", "writer_kind = \"Agent\""),
       "unknown variant `Agent`, expected one of `client`, `agent`, `sensor`, `proposer`, `system`"},
      {policy("p", "on_denied = \"reject\""), "unknown variant `reject`, expected `reject_append`"},
      {policy("p", "idempotency = { key_field = \"payload.id\" }"), "missing field `mode`"},
      {policy("p", "description = \"\""), "[write_policies.p].description: must not be blank"},
      {policy("zeta", "description = \"\"") + policy("alpha", "writes = [\"chat.x\"]"),
       "[write_policies.alpha].writes[0]: 'chat.x' must start with candidate. or proposal."},
      {policy("p-1", ""), "[write_policies.p-1]: 'p-1' must be a manifest identifier"},
      {policy("p", "") + observation("p", "kind = \"chat.msg\"\nallow = \"access.v\""),
       "[write_policies.p].direct_observations[0]: allow and args must be declared together"},
      {policy("p", "") + observation("p", "kind = \"chat.msg\"\nargs = [\"actor.id\"]"),
       "[write_policies.p].direct_observations[0]: allow and args must be declared together"},
      {policy("p", "") + observation("p", "kind = \"Chat\""),
       "[write_policies.p].direct_observations[0].kind: 'Chat' must be a dot-separated lowercase observation kind"},
      {policy("p", "") + observation("p", "kind = \"a\"") + observation("p", "kind = \"a\""),
       "[write_policies.p].direct_observations[1].kind: observation kind 'a' is declared more than once in this write "
       "policy"},
      {policy("p", "") + observation("p", "kind = \"a\"") +
           observation("p", "kind = \"a\"\nallow = \"access.v\"\nargs = [\"session.id\"]"),
       "[write_policies.p].direct_observations[1].args: 'session.id' must start with actor. or payload."},
      {policy("p", "") +
           observation("p", "kind = \"a\"\nallow = \"access.v\"\nargs = [\"actor.actor_id\", \"payload.order.id\"]"),
       "ok"},
      {policy("p", "") + observation("p", "kind = \"a\"\nallow = \"access.v\"\nargs = [\"payload.\"]"),
       "[write_policies.p].direct_observations[0].args: 'payload.' contains an invalid binding segment"},
      {policy("p", "writes = [\"candidate.offer.*\", \"candidate.offer.amount\"]"),
       "[write_policies.p].writes[1]: relay write surface 'candidate.offer.amount' overlaps existing surface "
       "'candidate.offer.*' in this write policy"},
      {policy("p", "writes = [\"candidate.offer.amount\", \"candidate.offer.*\"]"),
       "[write_policies.p].writes[1]: relay write surface 'candidate.offer.*' overlaps existing surface "
       "'candidate.offer.amount' in this write policy"},
      {policy("p", "writes = [\"candidate.offer.*\", \"candidate.offer\"]"), "ok"},
      {policy("p", "writes = [\"candidate.ab.*\", \"candidate.a.*\"]"), "ok"},
      {policy("p", "writes = [\"proposal.x\", \"proposal.x\"]"),
       "[write_policies.p].writes[1]: relay write surface 'proposal.x' overlaps existing surface 'proposal.x' in this "
       "write policy"},
      {policy("p", "writes = [\"candidate.*\"]"),
       "[write_policies.p].writes[0]: 'candidate.*' must start with candidate. or proposal."},
      {policy("p", "contributes_to = [\"a\", \"B\"]"),
       "[write_policies.p].contributes_to[1]: 'B' must be a relation name"},
      {policy("p", "required_metadata = [\"actor_id\", \"bad-name\"]"),
       "[write_policies.p].required_metadata: 'bad-name' must be a manifest identifier"},
      {policy("p", "idempotency = { mode = \"none\", key_field = \"payload.id\" }"), "ok"},
      {policy("p", "idempotency = { mode = \"required\", key_field = \"id\" }"),
       "[write_policies.p].idempotency.key_field: 'id' must start with actor. or payload."},
      {"write_policies = { p = [\"d\", \"agent\", \"t\"] }\n",
       "invalid length 3, expected struct TesmarWritePolicyConfig with 9 elements"},
  });
}

TEST(WritePolicies, JsonForm) {
  auto m = TesmarManifest::parse(with_header(policy("p", "")));
  ASSERT_TRUE(m);
  EXPECT_EQ(
      m->write_policies.at("p").to_json(),
      "{\"description\":null,\"writer_kind\":null,\"append_target\":\"chat:{session_id}\",\"direct_observations\":[],"
      "\"writes\":[],\"contributes_to\":[],\"required_metadata\":[],\"idempotency\":null,\"on_denied\":null}");
  auto full = TesmarManifest::parse(with_header(policy(
      "p",
      "writer_kind = \"sensor\"\non_denied = \"reject_append\"\nidempotency = { mode = \"optional\" }\n"
      "direct_observations = [{ kind = \"a\", allow = \"access.v\", args = [\"actor.id\"] }, [\"b\", \"access.w\"]]")));
  ASSERT_TRUE(full) << message(full.error());
  EXPECT_EQ(full->write_policies.at("p").to_json(),
            "{\"description\":null,\"writer_kind\":\"sensor\",\"append_target\":\"chat:{session_id}\","
            "\"direct_observations\":[{\"kind\":\"a\",\"allow\":\"access.v\",\"args\":[\"actor.id\"]},"
            "{\"kind\":\"b\",\"allow\":\"access.w\",\"args\":[]}],\"writes\":[],\"contributes_to\":[],\"required_"
            "metadata\":[],"
            "\"idempotency\":{\"mode\":\"optional\",\"key_field\":null},\"on_denied\":\"reject_append\"}");
  EXPECT_NE(full->write_policies.at("p").to_json(core::json::Layout::Pretty).find("\n  \"writer_kind\": \"sensor\""),
            std::string::npos);
}

TEST(StudioSettings, Validation) {
  const auto seed = [](std::string_view lineage, std::string_view fixture, int head) {
    return "[[studio.local_dev_seeds]]\nlineage = \"" + std::string(lineage) + "\"\nfixture = \"" +
           std::string(fixture) + "\"\nhead = " + std::to_string(head) + "\n";
  };
  expect_all({
      {"[studio]\n", "ok"},
      {"[studio.display]\n", "ok"},
      {"[studio.display]\nname = \"\"\n", "[studio.display].name: must not be blank"},
      {"[studio.display]\naccent_color = \"#0f766e\"\n", "ok"},
      {"[studio.display]\naccent_color = \"0f766e\"\n",
       "[studio.display].accent_color: must be a CSS-style hex color like #0f766e"},
      {"[studio.display]\naccent_color = \"\"\n", "[studio.display].accent_color: must not be blank"},
      {"[studio]\noperator_actions = \"enabled\"\n", "ok"},
      {"[studio.display]\nname = \"n\"\ncolor = \"#000000\"\n",
       "unknown field `color`, expected `name` or `accent_color`"},
      {seed("a", "f", 1) + seed(" a", "f", 1), "ok"},
      {seed("a", "f", 1) + seed("a", "g", 2),
       "[studio.local_dev_seeds.1].lineage: lineage 'a' has more than one Studio Local Dev seed"},
      {seed("a", "f", 0), "[studio.local_dev_seeds.0].head: must be greater than 0"},
      {seed(" ", "f", 0), "[studio.local_dev_seeds.0].lineage: must not be blank"},
      {seed("a", "", 1), "[studio.local_dev_seeds.0].fixture: must not be blank"},
      {"[studio]\nlocal_dev_seeds = [[\"a\", \"f\"]]\n",
       "invalid length 2, expected struct TesmarStudioLocalDevSeedConfig with 3 elements"},
      {"[studio]\ndefault_example = \" \"\n[studio.display]\nname = \" \"\n",
       "[studio].default_example: must not be blank"},
  });
  auto m = TesmarManifest::parse(
      with_header("[studio]\noperator_actions = \"enabled\"\n[studio.display]\nname = \"Demo\"\n"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->studio.operator_actions, TesmarStudioOperatorActions::Enabled);
  EXPECT_EQ(m->studio.display.name, "Demo");
}

TEST(ResourcesAndCapabilities, Validation) {
  expect_all({
      {"[resources.http.api]\nbase_url = \"ftp://x\"\n",
       "[resources.http.api].base_url: must start with http:// or https://"},
      {"[resources.http.api]\nreplay = \"Record\"\n",
       "[resources.http.api].replay: must be either 'record' or 'replay'"},
      {"[resources.http.api]\ntls = \"https-only\"\n",
       "[resources.http.api].tls: must be either 'https_only' or 'allow_http'"},
      {"[resources.http.api]\nallowed_hosts = [\"*\"]\n",
       "[resources.http.api].allowed_hosts: entries must be hostnames, IP literals, or wildcard hosts like "
       "*.example.com"},
      {"[resources.http.api]\nproxy = 1\n",
       "unknown field `proxy`, expected one of `base_url`, `credential_ref`, `replay`, `provider_mode`, "
       "`allowed_hosts`, "
       "`allow_private_network`, `tls`"},
      {"[resources.model.m]\nprovider = \"openai\"\n", "[resources.model.m].model: must be present"},
      {"[resources.model.m]\nmodel = \"x\"\nprovider = \" \"\n", "[resources.model.m].provider: must not be blank"},
      {"[resources.model.m]\nmodel = \"x\"\nprovider_mode = { mode = \"deterministic\" }\n",
       "[resources.model.m].provider_mode.script: must be present"},
      {"[resources.model.m]\nmodel = \"x\"\nprovider_mode = { mode = \"live\", script = \"\" }\n",
       "[resources.model.m].provider_mode.script: must not be blank"},
      {"[resources.model.m]\nmodel = \"x\"\nprovider_mode = { mode = \"mock\" }\n",
       "unknown variant `mock`, expected one of `live`, `deterministic`, `record`, `replay`"},
      {"[retry_policies.\"bad id\"]\nmax_attempts = 1\n",
       "retry_policies: [retry_policies].bad id: retry policy ids may contain only ASCII letters, digits, '_', '-', "
       "and '.'"},
      {"[retry_policies.fast]\nmax_attempts = 101\n",
       "retry_policies: [retry_policies.fast].max_attempts: must be between 1 and 100 inclusive"},
      {"[retry_policies.fast]\ninitial_delay_ms = 10\n",
       "retry_policies: [retry_policies.fast]: explicit retry policies must set max_attempts or max_elapsed_ms"},
      {"[capabilities]\nmodels = [\"m\"]\n[capabilities.intents]\n"
       "\"intent.x\" = { capability = \"llm.complete\", resource = \"m\", result_kind = \"r.k\", retry_policy = "
       "\"nope\" }\n",
       "invalid capability declaration in tesmar.toml: [capabilities.intents.\"intent.x\"].retry_policy references "
       "unknown "
       "retry policy 'nope'"},
      {"[capabilities.intents]\n\"intent.x\" = { capability = \"llm.chat\" }\n",
       "unknown variant `llm.chat`, expected one of `http.fetch`, `llm.complete`, `blob.put`, `blob.get`, "
       "`timer.schedule`, `log.dev`"},
      {"[capabilities]\nlog_dev = true\n", "ok"},
      {"[capabilities]\nhttp_clients = [\"a\", \"a\", \" \"]\n",
       "invalid capability declaration in tesmar.toml: [capabilities].http_clients declares 'a' more than once"},
      {"[capabilities]\nmodels = [\" \"]\n",
       "invalid capability declaration in tesmar.toml: [capabilities].models entries must not be blank"},
      {"[capabilities]\nhttp_clients = [\"pricing \"]\n[resources.http.pricing]\n",
       "invalid capability declaration in tesmar.toml: [resources.http.pricing] is configured but 'pricing' is not "
       "declared in "
       "[capabilities].http_clients"},
      {"[capabilities]\nhttp_clients = [\"h\"]\n[resources.http.h]\n[resources.model.m]\nmodel = \"x\"\ncredential_ref "
       "= \"SK-abc\"\n",
       "invalid capability declaration in tesmar.toml: [resources.model.m].credential_ref must be a credential "
       "reference name, "
       "not a literal secret"},
      {"[capabilities]\nhttp_clients = [\"h\"]\n[resources.http.h]\ncredential_ref = \" \"\n",
       "invalid capability declaration in tesmar.toml: [resources.http.h].credential_ref must not be blank"},
      {"[capabilities]\nhttp_clients = [\"h\"]\n[resources.http.h]\ncredential_ref = \" API_KEY \"\n", "ok"},
      {"[capabilities]\nhttp_clients = [\"h\"]\n[resources.http.h]\ncredential_ref = \"a=b\"\n",
       "invalid capability declaration in tesmar.toml: [resources.http.h].credential_ref must be a credential "
       "reference name, "
       "not a literal secret"},
      {"[capabilities.intents]\n\"\" = { capability = \"log.dev\" }\n",
       "invalid capability declaration in tesmar.toml: [capabilities.intents.\"\"]: intent name must not be blank"},
      {"[capabilities.intents]\n\" intent.x\" = { capability = \"log.dev\" }\n",
       "invalid capability declaration in tesmar.toml: [capabilities.intents.\" intent.x\"]: intent bindings must "
       "target an "
       "'intent.' relation"},
      {"[capabilities.intents]\n\"intent.t\" = { capability = \"timer.schedule\" }\n",
       "invalid capability declaration in tesmar.toml: intent relation 'intent.t' requires [capabilities].timers = "
       "true"},
      {"[capabilities]\ntimers = true\n[capabilities.intents]\n\"intent.t\" = { capability = \"timer.schedule\" }\n",
       "ok"},
      {"[capabilities.intents]\n\"intent.b\" = { capability = \"blob.get\", resource = \"r\" }\n",
       "invalid capability declaration in tesmar.toml: [capabilities.intents.\"intent.b\"]: capability 'blob.get' does "
       "not accept a "
       "resource"},
      {"[capabilities.intents]\n\"intent.f\" = { capability = \"http.fetch\", result_kind = \"k\" }\n",
       "invalid capability declaration in tesmar.toml: [capabilities.intents.\"intent.f\"]: capability 'http.fetch' "
       "does not "
       "accept result_kind"},
      {"[capabilities]\nhttp_clients = [\"Pricing\"]\n[capabilities.intents]\n\"intent.f\" = { capability = "
       "\"http.fetch\", "
       "resource = \" pricing \" }\n",
       "invalid capability declaration in tesmar.toml: intent relation 'intent.f' requires 'pricing' in "
       "[capabilities].http_clients"},
      {"[capabilities.intents]\n\"intent.l\" = { capability = \"log.dev\", identity_keys = [\"order_id\", \" order_id "
       "\"], "
       "resource = \" \" }\n",
       "invalid capability declaration in tesmar.toml: [capabilities.intents.\"intent.l\"].identity_keys declares "
       "'order_id' more "
       "than once"},
      {"[capabilities.intents]\n\"intent.l\" = { capability = \"log.dev\", resource = \" \" }\n",
       "invalid capability declaration in tesmar.toml: [capabilities.intents.\"intent.l\"]: resource must not be "
       "blank"},
      {"[capabilities]\nmodels = [\"m\"]\n[resources.model.m]\nmodel = \"x\"\n"
       "provider_mode = { mode = \"deterministic\", script = \"scripts/reply.json\" }\n",
       "ok"},
      {"[resources.model.m]\nmodel = \"x\"\nprovider_mode = { mode = \"deterministic\", script = \"../secrets.json\" "
       "}\n",
       "[resources.model.m].provider_mode.script: script '../secrets.json' must stay within the app root"},
      {"[resources.model.m]\nmodel = \"x\"\nprovider_mode = { mode = \"replay\", script = \"/etc/passwd\" }\n",
       "[resources.model.m].provider_mode.script: script '/etc/passwd' must stay within the app root"},
      {"[resources.http.h]\nprovider_mode = { mode = \"deterministic\", script = \"a/../../b\" }\n",
       "[resources.http.h].provider_mode.script: script 'a/../../b' must stay within the app root"},
  });
  EXPECT_EQ(parse_provider_replay_mode("resources.http.h.replay", std::string(" replay ")).value(),
            TesmarProviderReplayMode::Replay);
  EXPECT_EQ(parse_provider_replay_mode("resources.http.h.replay", std::nullopt).value(), std::nullopt);
  EXPECT_EQ(parse_provider_replay_mode("resources.http.h.replay", std::string("")).error(),
            "resources.http.h.replay must be either 'record' or 'replay'");
}

// The eight keys an interface needs, and their JSON form.
constexpr std::string_view kInterfaceKeys =
    "type = \"chat\"\nappend_target = \"chat:{session_id}\"\nlineage_policy = \"per_session\"\nsession_key = "
    "\"session_id\"\n"
    "input_observation = \"chat.user_message\"\noutput_relation = \"chat.reply\"\nprojection = \"v\"\nrun = "
    "\"manual\"\n";
constexpr std::string_view kInterfaceJson =
    "{\"type\":\"chat\",\"append_target\":\"chat:{session_id}\",\"lineage_policy\":\"per_session\",\"fork_source\":"
    "null,"
    "\"session_key\":\"session_id\",\"input_observation\":\"chat.user_message\",\"output_relation\":\"chat.reply\","
    "\"projection\":\"v\",\"write_policy\":null,\"run\":\"manual\",\"streaming\":null}";

TEST(AgentTables, ReadingJsonAndChecks) {
  auto m = TesmarManifest::parse(
      with_header("[projections.v]\nsource = { lineage = \"l\", evaluator = \"committed\", head = 1 }\n"
                  "[[projections.v.relations]]\nrelation = \"chat.reply\"\n"
                  "[agents.a]\n[agents.a.interfaces.z]\n" +
                  std::string(kInterfaceKeys) + "[agents.a.interfaces.b]\n" + std::string(kInterfaceKeys) +
                  "[proposers.p]\nagent = \"a\"\nkind = \"sensor\"\nwrites = [\"proposal.b\", \"proposal.a\"]\n"));
  ASSERT_TRUE(m) << message(m.error());
  EXPECT_EQ(m->agents.at("a").to_json(),
            "{\"description\":null,\"reads\":null,\"write_policy\":null,\"writes\":[],\"contributes_to\":[],"
            "\"interfaces\":{\"b\":" +
                std::string(kInterfaceJson) + ",\"z\":" + std::string(kInterfaceJson) +
                "},\"sensors\":[],\"proposers\":[],"
                "\"capabilities\":[],\"fixtures\":[]}");
  EXPECT_EQ(m->proposers.at("p").to_json(),
            "{\"description\":null,\"agent\":\"a\",\"kind\":\"sensor\",\"trigger_intent\":null,\"reads\":null,"
            "\"prompt\":null,"
            "\"schema\":null,\"writes\":[\"proposal.b\",\"proposal.a\"],\"contributes_to\":[],\"capabilities\":[],"
            "\"fixtures\":[]}");
  auto valid = m->validate();
  EXPECT_TRUE(valid) << message(valid.error());
  expect_all({
      {"[agents.a]\ndescription = \"\"\n", "[agents.a].description: must not be blank"},
      {"[agents.a]\nreads = \"nope\"\n", "[agents.a].reads: projection 'nope' is not declared"},
      {"[agents.a]\nwrite_policy = \"nope\"\n", "[agents.a].write_policy: write policy 'nope' is not declared"},
      {"[agents.a]\nsensors = [\"s\"]\n", "[agents.a].sensors[0]: sensor 's' is not declared"},
      {"[agents.a]\ncapabilities = [\"llm\"]\n", "[agents.a].capabilities[0]: unsupported capability 'llm'"},
      {"[agents.a]\nfixtures = [\"f\", \"\"]\n", "[agents.a].fixtures[1]: must not be blank"},
      {"[sensors.s]\nagent = \"a\"\nwrites = [\"candidate.*\"]\n[agents.a]\n",
       "[sensors.s].writes[0]: 'candidate.*' must start with candidate. or proposal."},
      {"[agents.a]\n[sensors.reader]\nagent = \"a\"\nwrites = [\"proposal.reply\"]\n",
       "[sensors.reader].writes[0]: sensor write surface 'proposal.reply' must use candidate.*"},
      {"[agents.a]\n[proposers.p]\nagent = \"a\"\nwrites = [\"candidate.x\"]\n",
       "[proposers.p].writes[0]: proposer write surface 'candidate.x' must use proposal.*"},
      {"[agents.a]\n[sensors.s]\nagent = \"a\"\nwrites = [\"candidate.sensor.*\"]\n", "ok"},
      {"[agents.a]\n[sensors.s]\nagent = \"a\"\ntrigger_intent = \"intent\"\n",
       "[sensors.s].trigger_intent: 'intent' must use the intent.* namespace"},
      {"[agents.a]\n[sensors.s]\nagent = \"a\"\ntrigger_intent = \"Intent.ready\"\n",
       "[sensors.s].trigger_intent: 'Intent.ready' must be a relation name"},
      {"[agents.sales]\n[sensors.s]\nagent = \"Sales\"\n", "[sensors.s].agent: agent 'Sales' is not declared"},
      {"[sensors.s]\nagent = \"a\"\ndescription = \" \"\n", "[sensors.s].description: must not be blank"},
      {"[sensors.bad-id]\nagent = \"a\"\n", "[sensors.bad-id]: 'bad-id' must be a manifest identifier"},
      {"[agents.a]\nsensors = [\"s\"]\n[agents.b]\n[sensors.s]\nagent = \"b\"\n",
       "[agents.a].sensors[0]: sensor 's' declares a different agent"},
      {"[agents.a]\nproposers = [\"p\"]\n[agents.b]\n[proposers.p]\nagent = \"b\"\n",
       "[agents.a].proposers[0]: proposer 'p' declares a different agent"},
      {"[agents.a]\n[agents.b]\n[proposers.p]\nagent = \"b\"\n", "ok"},
      {"[agents.a]\nwrites = [\"chat.reply\", \"Chat\"]\n",
       "[agents.a].writes[1]: 'Chat' must be a dot-separated lowercase observation kind"},
      {"[agents.a]\n[agents.a.interfaces.bad-name]\n" + std::string(kInterfaceKeys),
       "[agents.a].interfaces.bad-name: 'bad-name' must be a manifest identifier"},
  });
}

TEST(StrictMode, Rules) {
  struct StrictCase {
    std::string body;
    std::vector<std::string> mappings;
    std::string want;
  };
  const std::string strict =
      "[enterprise]\nstrict = true\n[capabilities]\nhttp_clients = [\"api\"]\nmodels = [\"m\"]\n";
  const std::string budget = "[mapper_budgets.orders]\n";
  const std::string https =
      "[resources.http.api]\nbase_url = \"https://api.example.com\"\nallowed_hosts = [\"api.example.com\"]\n";
  const std::string prefix = "enterprise strict mode: ";
  const StrictCase cases[] = {
      {strict, {}, "ok"},
      {"[enterprise]\nstrict = false\n[capabilities]\nhttp_clients = [\"api\"]\n" + budget +
           "max_memory = 5\nmax_operations = 999999999\n[resources.http.api]\n",
       {"orders"},
       "ok"},
      {strict, {"orders"}, prefix + "mapper 'mappings/orders.rhai' must declare [mapper_budgets.orders]"},
      {strict + "[mapper_budgets.Orders]\n",
       {"orders", "Orders"},
       prefix + "mapper 'mappings/orders.rhai' must declare [mapper_budgets.orders]"},
      {strict + budget + "max_memory = 5\nmax_operations = 999999\n",
       {"orders"},
       prefix + "[mapper_budgets.orders].max_memory is not a supported mapper budget key"},
      {strict + budget + "max_operations = 150000\nmax_expr_depth = 100000\n", {"orders"}, "ok"},
      {strict + budget + "max_operations = 150001\ntimeout = 11\n",
       {"orders"},
       prefix + "[mapper_budgets.orders].max_operations must be <= 150000 in enterprise strict mode"},
      {strict + budget + "max_string_size = \"2MB\"\n", {"orders"}, "ok"},
      {strict + budget + "max_string_size = \"2MiB\"\n",
       {"orders"},
       prefix + "[mapper_budgets.orders].max_string_size must be <= 2000000 in enterprise strict mode"},
      {strict + budget + "max_array_size = 12001\n",
       {"orders"},
       prefix + "[mapper_budgets.orders].max_array_size must be <= 12000 in enterprise strict mode"},
      {strict + budget + "payload_limit = \"12000001\"\n",
       {"orders"},
       prefix + "[mapper_budgets.orders].payload_limit must be <= 12000000 in enterprise strict mode"},
      {strict + budget + "timeout = \"10s\"\n", {"orders"}, "ok"},
      {strict + budget + "timeout = 10\n", {"orders"}, "ok"},
      {strict + budget + "timeout = \"10001ms\"\n",
       {"orders"},
       prefix + "[mapper_budgets.orders].timeout must be <= 10s in enterprise strict mode"},
      {strict + https, {}, "ok"},
      {strict + "[resources.http.api]\nbase_url = \"https://x\"\nallowed_hosts = []\n",
       {},
       prefix + "[resources.http.api].allowed_hosts must be explicit in enterprise strict mode"},
      {strict + https + "allow_private_network = true\n",
       {},
       prefix + "[resources.http.api].allow_private_network must be false in enterprise strict mode"},
      {strict + https + "tls = \"allow_http\"\n",
       {},
       prefix + "[resources.http.api].tls must be 'https_only' in enterprise strict mode"},
      {strict + https + "tls = \" https_only\"\n",
       {},
       prefix + "[resources.http.api].tls must be 'https_only' in enterprise strict mode"},
      {strict + "[resources.http.api]\nbase_url = \"http://x\"\nallowed_hosts = [\"x\"]\n",
       {},
       prefix + "[resources.http.api].base_url must use https:// in enterprise strict mode"},
      {strict + "[resources.model.m]\nmodel = \"x\"\nreplay = \"record\"\n",
       {},
       prefix + "[resources.model.m].schema must be present in enterprise strict mode"},
      {strict + "[resources.model.m]\nmodel = \"x\"\nschema = \"schemas/s.json\"\n",
       {},
       prefix + "[resources.model.m].replay must be 'record' or 'replay' in enterprise strict mode"},
      {strict + "[resources.model.m]\nmodel = \"x\"\nschema = \"schemas/s.json\"\nreplay = \"replay\"\n", {}, "ok"},
  };
  for (const auto& c : cases) {
    TempApp app;
    app.manifest(with_header(c.body));
    app.write("schemas/s.json", "{}");
    for (const auto& name : c.mappings) app.write("mappings/" + name + ".rhai", "");
    EXPECT_EQ(app.load_error(), c.want) << c.body;
  }
}

}  // namespace
}  // namespace tesmar::shell::manifest
