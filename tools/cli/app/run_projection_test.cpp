#include "cli/app/run_projection.hpp"
#include "cli/app/projection_visibility.hpp"

#include <gtest/gtest.h>

#include "cli/app/observe.hpp"
#include "core/digest/sha256.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::cli::app {
namespace {

using core::canonical::CanonicalValue;
using shell::manifest::TesmarProjectionRelationConfig;

CanonicalValue value(std::string_view json) { return *CanonicalValue::from_json(json); }

std::string err(const AppCommandError& e) { return message(e); }

const DeclaredRelationFields kRelations = {
    {"order.line", {"order_id", "qty"}},
    {"order.note", {"text"}},
    {"access.order_visible", {"actor_id", "order_id"}},
};

TEST(RunProjection, DigestsFollowEveryMemberOfTheConfiguration) {
  shell::manifest::TesmarProjectionConfig config;
  config.source.lineage = "default";
  config.source.head.value = std::string("current");
  const auto base = *run_projection_digest("orders", config);
  EXPECT_EQ(*run_projection_digest("orders", config), base);
  EXPECT_TRUE(core::digest::is_sha256_digest(base));
  EXPECT_NE(*run_projection_digest("other", config), base);
  config.relations.push_back(TesmarProjectionRelationConfig{"order.line", std::nullopt, std::nullopt, {}});
  EXPECT_NE(*run_projection_digest("orders", config), base);
}

TEST(RunProjection, TheActorContextDigestCoversTheActorButNotTheProjection) {
  RunModelContextProjection actor;
  actor.projection = "orders";
  actor.source = "s";
  EXPECT_EQ(*run_projection_actor_context_digest(actor),
            core::digest::framed_domain_digest("projection_actor_context", R"([null,null,null,null,[],"s"])"));
  auto other_projection = actor;
  other_projection.projection = "notes";
  EXPECT_EQ(*run_projection_actor_context_digest(other_projection), *run_projection_actor_context_digest(actor));
  actor.scopes = {"read", "write"};
  auto reordered = actor;
  reordered.scopes = {"write", "read"};
  EXPECT_NE(*run_projection_actor_context_digest(reordered), *run_projection_actor_context_digest(actor));
}

TEST(RunProjection, PoliciesMustNameDeclaredRelationsAndKnownImports) {
  const std::optional<std::set<std::string>> imports = std::set<std::string>{"stock"};
  struct Case {
    TesmarProjectionRelationConfig policy;
    std::optional<std::set<std::string>> imports;
    std::string want;
  };
  const Case cases[] = {
      {{"order.line", "stock", std::nullopt, {}}, imports, ""},
      {{"order.line", "warehouse", std::nullopt, {}},
       imports,
       "projection.invalid: projection 'p' relation 'order.line' references unknown import source 'warehouse'"},
      {{"order.line", "stock", std::nullopt, {}},
       std::nullopt,
       "projection.invalid: projection 'p' relation 'order.line' references unknown import source 'stock'"},
      {{"order.gone", std::nullopt, std::nullopt, {}},
       imports,
       "projection.invalid: projection 'p' relation 'order.gone' is not declared by the ontology"},
      {{"order.line", std::nullopt, "access.nobody", {}},
       imports,
       "projection.invalid: projection 'p' access relation 'access.nobody' is not declared by the ontology"},
  };
  for (const auto& c : cases) {
    auto r = validate_run_projection_relation_policies("p", {c.policy}, kRelations, c.imports);
    EXPECT_EQ(r ? "" : err(r.error()), c.want);
  }
  EXPECT_TRUE(validate_run_projection_relation_policies("p", {}, kRelations, std::nullopt));
}

TEST(RunProjection, BindingsResolveFromTheRowAndTheActor) {
  RunModelContextProjection actor;
  actor.actor_id = "u1";
  actor.source = "chat";
  struct Case {
    CanonicalValue fact;
    std::string field;
    std::string want;  // the value's JSON, or the error
  };
  const Case cases[] = {
      {value(R"(["o1",5])"), "order_id", R"("o1")"},
      {value(R"(["o1"])"), "order_id", R"("o1")"},
      {value(R"(["o1"])"), "qty",
       "projection.invalid: relation 'order.line' tuple is missing field 'qty' at ordinal 1"},
      {value(R"({"qty":{"n":[1]}})"), "qty", R"({"n":[1]})"},
      {value(R"({"order_id":"o1"})"), "qty", "projection.invalid: relation 'order.line' tuple has no field 'qty'"},
      {value(R"("o1")"), "qty", "projection.invalid: relation 'order.line' value is not a tuple"},
      {value(R"(["o1",5])"), "price", "projection.invalid: relation 'order.line' has no field 'price'"},
      {value(R"(["o1",5])"), "order_id.x", "projection.invalid: row binding 'order_id.x' must name a relation field"},
  };
  for (const auto& c : cases) {
    auto r = run_projection_row_binding_value(kRelations, "order.line", c.fact, c.field);
    EXPECT_EQ(r ? r->to_json() : err(r.error()), c.want) << c.field;
  }
  EXPECT_EQ(err(run_projection_row_binding_value(kRelations, "order.gone", value("[]"), "x").error()),
            "projection.invalid: relation 'order.gone' is not declared by the ontology");
  EXPECT_EQ(*run_projection_actor_binding_value(actor, "source"), "chat");
  EXPECT_EQ(*run_projection_actor_binding_value(actor, "actor_id"), "u1");
  EXPECT_EQ(err(run_projection_actor_binding_value(actor, "session_id").error()),
            "projection.invalid: actor context field 'session_id' is unavailable");
  EXPECT_EQ(err(run_projection_actor_binding_value(actor, "email").error()),
            "projection.invalid: actor context field 'email' is unavailable");
}

TEST(RunProjection, AFactIsVisibleThroughTheFirstPolicyOfItsRelationAndSource) {
  RunModelContextProjection actor;
  actor.actor_id = "u1";
  actor.source = "chat";
  const std::set<std::string> access = {R"(["access.order_visible",["u1","o1"]])"};
  const std::vector<TesmarProjectionRelationConfig> policies = {
      {"order.line", std::nullopt, "access.order_visible", {"actor.actor_id", "row.order_id"}},
      {"order.line", std::nullopt, std::nullopt, {}},  // never used: the first policy decides
      {"order.note", "stock", std::nullopt, {}},
  };
  auto visible = [&](const char* relation, const char* json, std::optional<std::string> source = std::nullopt) {
    auto r = run_projection_fact_visible_for_source(policies, source, actor, kRelations, access,
                                                    {"f", relation, value(json)});
    return r ? (*r ? "visible" : "hidden") : err(r.error());
  };
  EXPECT_EQ(visible("order.line", R"(["o1",1])"), "visible");
  EXPECT_EQ(visible("order.line", R"(["o2",1])"), "hidden");
  EXPECT_EQ(visible("order.note", R"(["n"])"), "hidden");  // only read from the import "stock"
  EXPECT_EQ(visible("order.note", R"(["n"])", "stock"), "visible");
  EXPECT_EQ(visible("order.line", R"(["o1",1])", "stock"), "hidden");
  EXPECT_FALSE(*run_projection_fact_visible_for_source({}, std::nullopt, actor, kRelations, access,
                                                       {"f", "order.line", value(R"(["o1",1])")}));

  struct Bad {
    std::string binding;
    std::string want;
  };
  const Bad bad[] = {
      {"actor_id", "projection.invalid: projection binding 'actor_id' must start with actor. or row."},
      {"payload.order_id",
       "projection.invalid: projection binding 'payload.order_id' uses unsupported scope 'payload'"},
      {"actor.session_id", "projection.invalid: actor context field 'session_id' is unavailable"},
  };
  for (const auto& b : bad) {
    const std::vector<TesmarProjectionRelationConfig> one = {
        {"order.line", std::nullopt, "access.order_visible", {b.binding, "row.order_id"}}};
    auto r = run_projection_fact_visible_for_source(one, std::nullopt, actor, kRelations, access,
                                                    {"f", "order.line", value(R"(["o1",1])")});
    ASSERT_FALSE(r);
    EXPECT_EQ(err(r.error()), b.want);
  }
}

TEST(RunProjection, MaterializingShowsTheActorOnlyWhatItsAccessFactsAllow) {
  test_support::TempDir root("tesmar-run-projection");
  root.write("app/tesmar.toml", R"(app_id = "orders"
app_version = "0.1.0"

[paths]
ontology = ["ontology/*.dh"]
mappings = ["mappings/*.rhai"]

[projections.orders_view.source]
lineage = "default"
evaluator = "committed"
head = "current"

[projections.orders_view.freshness]
block_effects_on_stale = true

[[projections.orders_view.relations]]
relation = "order.total"
allow = "access.order_visible"
args = ["actor.actor_id", "row.order_id"]
)");
  root.write("app/ontology/rules.dh", R"(atom relation source.order(atom_id: text, order_id: text, total: int)
atom relation source.grant(atom_id: text, actor_id: text, order_id: text)
relation order.total(order_id: text, total: int)
relation access.order_visible(actor_id: text, order_id: text)
rule order.total(o, t) :- source.order(_, o, t).
rule access.order_visible(a, o) :- source.grant(_, a, o).
)");
  root.write("app/mappings/in.rhai", R"(fn map_observation(obs) {
  let p = parse_json(obs.payload);
  if obs.kind == "order" { [atom("source.order", #{ order_id: p.order_id, total: p.total }, p.order_id)] }
  else { [atom("source.grant", #{ actor_id: p.actor_id, order_id: p.order_id }, p.order_id)] }
})");
  const auto app = root / "app";
  for (const auto& [kind, payload] :
       std::vector<std::pair<std::string, std::string>>{{"order", R"({"order_id":"o1","total":5})"},
                                                        {"order", R"({"order_id":"o2","total":7})"},
                                                        {"grant", R"({"actor_id":"u1","order_id":"o2"})"}}) {
    ObserveCommand observe;
    observe.kind = kind;
    observe.source = "test";
    observe.payload = payload;
    ASSERT_TRUE(execute_observe_command(app, observe));
  }
  auto snapshot = AppSnapshot::load_with_redaction_mode(app, RedactionMode::LazyCredentials);
  ASSERT_TRUE(snapshot) << err(snapshot.error());
  auto current = snapshot->replay_lineage_result("default", "default");
  ASSERT_TRUE(current);
  RunModelContextProjection actor;
  actor.projection = "orders_view";
  actor.actor_id = "u1";
  actor.source = "chat";
  auto seen = materialize_projection_visibility(*snapshot, "default", *current, actor);
  ASSERT_TRUE(seen) << err(seen.error());
  ASSERT_EQ(seen->facts.size(), 1u);
  EXPECT_EQ(seen->facts[0].value.to_json(), R"(["o2",7])");
  EXPECT_EQ(seen->receipt.projection_id, "orders_view");
  EXPECT_EQ(seen->receipt.projection_digest,
            *run_projection_digest("orders_view", snapshot->manifest.manifest().projections.at("orders_view")));
  EXPECT_EQ(seen->receipt.committed_head, 3u);
  EXPECT_EQ(seen->receipt.effect_admission, "block_on_stale");
  EXPECT_EQ(seen->receipt.actor_context_digest, *run_projection_actor_context_digest(actor));

  actor.projection = "nope";
  EXPECT_EQ(err(materialize_projection_visibility(*snapshot, "default", *current, actor).error()),
            "projection.invalid: projection 'nope' is not declared");
}

}  // namespace
}  // namespace tesmar::cli::app
