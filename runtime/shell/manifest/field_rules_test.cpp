#include "shell/manifest/field_rules.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tesmar::shell::manifest {
namespace {

std::string outcome(const FieldResult& r) { return r ? std::string("ok") : message(r.error()); }

struct Case {
  std::string_view value;
  std::string_view want;  // "ok" or the full error text
};

void run(const char* rule, std::function<FieldResult(std::string_view, std::string)> check,
         std::initializer_list<Case> cases) {
  for (const auto& c : cases)
    EXPECT_EQ(outcome(check("f", std::string(c.value))), c.want) << rule << ": '" << c.value << "'";
}

TEST(FieldRules, NonBlankAndRequired) {
  run("non_blank", [](auto f, std::string v) { return validate_non_blank(f, v); },
      {{"x", "ok"},
       {" x ", "ok"},
       {"", "f: must not be blank"},
       {" \t\n", "f: must not be blank"},
       {"\u3000", "f: must not be blank"}});
  EXPECT_EQ(outcome(validate_required_non_blank("f", std::nullopt)), "f: must be present");
  EXPECT_EQ(outcome(validate_required_non_blank("f", std::string(" "))), "f: must not be blank");
  EXPECT_EQ(outcome(validate_required_non_blank("f", std::string("m"))), "ok");
}

TEST(FieldRules, Identifier) {
  run("identifier", [](auto f, std::string v) { return validate_identifier(f, v); },
      {{"_", "ok"},
       {"_a", "ok"},
       {"Orders2", "ok"},
       {"a_b9", "ok"},
       {"9a", "f: '9a' must be a manifest identifier"},
       {"a-b", "f: 'a-b' must be a manifest identifier"},
       {"a.b", "f: 'a.b' must be a manifest identifier"},
       {"a b", "f: 'a b' must be a manifest identifier"},
       {" a", "f: ' a' must be a manifest identifier"},
       {"caf\xc3\xa9", "f: 'caf\xc3\xa9' must be a manifest identifier"},
       {"  ", "f: must not be blank"}});
}

TEST(FieldRules, RelationNameAndObservationKind) {
  run("relation", [](auto f, std::string v) { return validate_relation_name(f, v); },
      {{"orders", "ok"},
       {"chat.user_message", "ok"},
       {"a1.b_2", "ok"},
       {"Chat.x", "f: 'Chat.x' must be a relation name"},
       {".a", "f: '.a' must be a relation name"},
       {"a.", "f: 'a.' must be a relation name"},
       {"a..b", "f: 'a..b' must be a relation name"},
       {"a-b", "f: 'a-b' must be a relation name"},
       {"a.9b", "f: 'a.9b' must be a relation name"},
       {"a._b", "f: 'a._b' must be a relation name"},
       {" a", "f: ' a' must be a relation name"},
       {"", "f: must not be blank"}});
  run("kind", [](auto f, std::string v) { return validate_observation_kind(f, v); },
      {{"chat.user_message", "ok"}, {"Chat", "f: 'Chat' must be a dot-separated lowercase observation kind"}});
}

TEST(FieldRules, AccessRelation) {
  run("access", [](auto f, std::string v) { return validate_optional_access_relation(f, v); },
      {{"access.chat_visible", "ok"},
       {"access", "f: 'access' must use the access.* namespace"},
       {"accessx.a", "f: 'accessx.a' must use the access.* namespace"},
       {"chat.access", "f: 'chat.access' must use the access.* namespace"},
       {"access.", "f: 'access.' must be a relation name"},
       {" ", "f: must not be blank"}});
  EXPECT_EQ(outcome(validate_optional_access_relation("f", std::nullopt)), "ok");
}

TEST(FieldRules, DeclaredReferences) {
  const std::map<std::string, int, std::less<>> declared{{"orders", 1}};
  EXPECT_EQ(outcome(validate_declared_ref("f", "orders", declared, "projection")), "ok");
  EXPECT_EQ(outcome(validate_declared_ref("f", "other", declared, "projection")),
            "f: projection 'other' is not declared");
  EXPECT_EQ(outcome(validate_declared_ref("f", "x", std::map<std::string, int, std::less<>>{}, "sensor")),
            "f: sensor 'x' is not declared");
  EXPECT_EQ(outcome(validate_declared_ref("f", " ", declared, "projection")), "f: must not be blank");
  EXPECT_EQ(outcome(validate_declared_ref("f", "a-b", declared, "projection")),
            "f: 'a-b' must be a manifest identifier");
}

TEST(FieldRules, Lists) {
  EXPECT_EQ(outcome(validate_non_blank_items("[agents.triage].fixtures", {"a", " ", "b"})),
            "[agents.triage].fixtures[1]: must not be blank");
  EXPECT_EQ(outcome(validate_non_blank_items("f", {})), "ok");
  EXPECT_EQ(outcome(validate_capability_refs("[agents.a]", {"log.dev", "llm.complete", "timer.schedule"})), "ok");
  EXPECT_EQ(outcome(validate_capability_refs("[agents.a]", {"log.dev", "LOG.DEV"})),
            "[agents.a].capabilities[1]: unsupported capability 'LOG.DEV'");
  EXPECT_EQ(outcome(validate_capability_refs("[agents.a]", {" http.fetch"})),
            "[agents.a].capabilities[0]: unsupported capability ' http.fetch'");
  EXPECT_EQ(outcome(validate_capability_refs("[agents.a]", {""})),
            "[agents.a].capabilities[0]: unsupported capability ''");
}

TEST(FieldRules, Urls) {
  run("url", [](auto f, std::string v) { return validate_optional_url(f, v); },
      {{"https://api.example.com", "ok"},
       {"http://", "ok"},
       {"HTTPS://x", "f: must start with http:// or https://"},
       {"ftp://x", "f: must start with http:// or https://"},
       {" https://x", "f: must start with http:// or https://"},
       {"  ", "f: must not be blank"}});
}

TEST(FieldRules, AllowedHosts) {
  const std::string bad = "f: entries must be hostnames, IP literals, or wildcard hosts like *.example.com";
  for (const char* ok : {"api.example.com", "10.0.0.1", "::1", "*.example.com", " api.example.com ", "**", "a*b"}) {
    EXPECT_EQ(outcome(validate_allowed_hosts("f", {ok})), "ok") << ok;
  }
  for (const char* no : {"*", "*.", "https://x", "a/b", "user@host"}) {
    EXPECT_EQ(outcome(validate_allowed_hosts("f", {"ok.com", no})), bad) << no;
  }
  EXPECT_EQ(outcome(validate_allowed_hosts("f", {" "})), "f: must not be blank");
}

TEST(FieldRules, ModesAndColours) {
  run("replay", [](auto f, std::string v) { return validate_optional_replay_mode(f, v); },
      {{"record", "ok"},
       {" replay ", "ok"},
       {"Record", "f: must be either 'record' or 'replay'"},
       {"", "f: must be either 'record' or 'replay'"}});
  run("tls", [](auto f, std::string v) { return validate_optional_http_tls_policy(f, v); },
      {{"https_only", "ok"},
       {" allow_http ", "ok"},
       {"https-only", "f: must be either 'https_only' or 'allow_http'"},
       {" ", "f: must not be blank"}});
  const std::string bad = "[studio.display].accent_color: must be a CSS-style hex color like #0f766e";
  run("colour", [](auto, std::string v) { return validate_optional_hex_color(v); },
      {{"#0f766e", "ok"},
       {"#0F766E", "ok"},
       {"#0f766e80", "ok"},
       {"0f766e", bad},
       {"#0f766", bad},
       {"#0f766e8", bad},
       {"#0g766e", bad},
       {" #0f766e", bad},
       {"", "[studio.display].accent_color: must not be blank"}});
}

TEST(FieldRules, BindingReferencesAndRelaySurfaces) {
  run("binding", [](auto f, std::string v) { return validate_write_policy_binding_ref(f, v); },
      {{"actor.actor_id", "ok"},
       {"payload.order.id", "ok"},
       {"payload._x9", "ok"},
       {"session.id", "f: 'session.id' must start with actor. or payload."},
       {"actor", "f: 'actor' must start with actor. or payload."},
       {" actor.id", "f: ' actor.id' must start with actor. or payload."},
       {"payload.", "f: 'payload.' contains an invalid binding segment"},
       {"payload.a..b", "f: 'payload.a..b' contains an invalid binding segment"},
       {"actor.9x", "f: 'actor.9x' contains an invalid binding segment"},
       {"", "f: must not be blank"}});
  run("surface", [](auto f, std::string v) { return validate_relay_write_surface(f, v); },
      {{"candidate.offer", "ok"},
       {"proposal.reply.*", "ok"},
       {"candidate.*", "f: 'candidate.*' must start with candidate. or proposal."},
       {"chat.x", "f: 'chat.x' must start with candidate. or proposal."},
       {"candidate.Offer", "f: 'candidate.Offer' must be a relation name"}});
}

}  // namespace
}  // namespace tesmar::shell::manifest
