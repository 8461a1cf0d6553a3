// The projection export through the built program: what a projection with a pinned import shows
// one actor, its hidden counts, provenance digests (recomputed here from their definition) and
// replay contract; one file per actor; refusals that write nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/app/artifact_files.hpp"
#include "cli/app/observe.hpp"
#include "cli/app/projection_import_test_support.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "shell/store/observation_store.hpp"
#include "test_support/program.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::cli::app {
namespace {

namespace fs = std::filesystem;
using core::json::Value;
using Outcome = test_support::ProgramOutcome;

class ProjectionExport : public ::testing::Test {
 protected:
  void SetUp() override {
    write_projection_import_app(root_, "3");
    observe("default", "order", R"({"order_id":"o1","total":5})");
    observe("crm", "customer", R"({"customer_id":"c1"})");
    observe("crm", "customer", R"({"customer_id":"c2"})");
    observe("crm", "grant", R"({"actor_id":"u1","customer_id":"c2"})");
    observe("crm", "customer", R"({"customer_id":"c3"})");  // past the pinned head
  }
  void observe(const std::string& lineage, const std::string& kind, const std::string& payload) {
    observe_in(app(), lineage, kind, payload);
  }
  Outcome run(const std::vector<std::string>& args) { return test_support::run_program(TESMAR_PROGRAM, args, app()); }
  // Exports and returns the written file's app-relative path and its parsed content.
  std::pair<std::string, Value> exported(const std::vector<std::string>& args) {
    std::vector<std::string> full = {"export", "projection"};
    full.insert(full.end(), args.begin(), args.end());
    const Outcome o = run(full);
    EXPECT_EQ(o.status, 0) << o.err;
    std::string path = o.out;
    if (!path.empty() && path.back() == '\n') path.pop_back();
    auto parsed = core::json::parse(test_support::slurp(app() / path));
    EXPECT_TRUE(parsed.has_value()) << path;
    return {path, parsed ? *parsed : Value()};
  }
  fs::path app() const { return root_ / "app"; }

  test_support::TempDir root_{"tesmar-projection-export"};
};

const Value& at(const Value& v, std::string_view key) {
  static const Value kNull;
  const Value* m = v.find(key);
  EXPECT_NE(m, nullptr) << key;
  return m ? *m : kNull;
}

// The compact JSON of a materialised fact in its declared field order.
std::string fact_text(const Value& fact) {
  core::json::Writer w;
  w.begin_object();
  w.member("fact_id", at(fact, "fact_id").as_string());
  w.member("relation", at(fact, "relation").as_string());
  w.key("value");
  w.value(at(fact, "value"));
  w.end_object();
  return w.take_text();
}

TEST_F(ProjectionExport, AnActorSeesLocalAndImportedRowsWithDigestsAndAReplayContract) {
  const auto [path, e] = exported({"orders_view", "--actor-id", "u1", "--actor-kind", "human"});
  EXPECT_TRUE(path.starts_with("generated/tesmar-v1/orders.default.orders_view.actor-")) << path;
  EXPECT_TRUE(path.ends_with(".projection-export.json")) << path;
  EXPECT_EQ(at(e, "version").as_string(), "tesmar_projection_export_v1");
  EXPECT_FALSE(at(e, "complete_worldview").as_bool());
  EXPECT_EQ(at(e, "observation_head").as_u64(), 1u);
  // o1 locally, c2 through the import; c1 withheld here, the grant by the imported projection.
  const auto& facts = at(e, "facts").as_array();
  ASSERT_EQ(facts.size(), 2u);
  EXPECT_EQ(at(facts[0], "relation").as_string(), "order.total");
  const std::string imported_id = at(facts[1], "fact_id").as_string();
  EXPECT_TRUE(imported_id.starts_with("import:crm:")) << imported_id;
  EXPECT_EQ(at(e, "visible_fact_count").as_u64(), 2u);
  EXPECT_EQ(at(e, "hidden_fact_count").as_u64(), 2u);
  EXPECT_EQ(at(e, "visible_intent_count").as_u64(), 0u);

  const Value& projection = at(e, "projection");
  EXPECT_EQ(at(projection, "projection_id").as_string(), "orders_view");
  EXPECT_EQ(at(projection, "provenance_policy").as_string(), "policy_filtered");
  ASSERT_EQ(at(projection, "imports").as_array().size(), 1u);
  EXPECT_EQ(at(at(projection, "imports").as_array()[0], "dependency_mode").as_string(), "pinned");

  const Value& provenance = at(e, "provenance");
  EXPECT_EQ(at(provenance, "policy").as_string(), "digest_only_with_redacted_boundaries");
  EXPECT_EQ(at(at(provenance, "redacted_boundary_marker"), "stable_id").as_string(), "[PROVENANCE_REDACTED]");
  const auto& refs = at(provenance, "digest_refs").as_array();
  ASSERT_EQ(refs.size(), 2u);
  ASSERT_LT(at(refs[0], "fact_id").as_string(), at(refs[1], "fact_id").as_string());
  for (const Value& ref : refs) {
    const std::string id = at(ref, "fact_id").as_string();
    const Value& fact = at(facts[0], "fact_id").as_string() == id ? facts[0] : facts[1];
    EXPECT_EQ(at(ref, "fact_digest").as_string(), hash_prefixed_bytes("projection_fact", fact_text(fact)));
    // Each fact rests on its rule and a mapped atom, neither of them exported.
    EXPECT_EQ(at(ref, "direct_edge_count").as_u64(), 2u) << id;
    EXPECT_EQ(at(ref, "redacted_boundary_count").as_u64(), 2u) << id;
    EXPECT_NE(at(ref, "direct_edge_digest").as_string(), hash_prefixed_bytes("projection_provenance_edges", "[]"));
    const Value* source = ref.find("source");
    ASSERT_EQ(source != nullptr, id == imported_id) << id;
    if (!source) continue;
    EXPECT_EQ(at(*source, "kind").as_string(), "imported_projection_fact");
    EXPECT_EQ(at(*source, "import_name").as_string(), "crm");
    EXPECT_EQ(at(*source, "committed_head").as_u64(), 3u);
    EXPECT_EQ("import:crm:" + at(*source, "source_fact_id").as_string(), imported_id);
  }

  const Value& replay = at(e, "replay");
  EXPECT_FALSE(at(replay, "self_contained").as_bool());
  EXPECT_EQ(at(replay, "replayable_with").as_string(), "external_observation_exports");
  EXPECT_EQ(at(at(at(replay, "primary"), "observations"), "requirement").as_string(),
            "external_observation_export_at_required_head");
  EXPECT_EQ(replay.find("inherited_memory_requirements"), nullptr);
  const auto& external = at(replay, "external_requirements").as_array();
  ASSERT_EQ(external.size(), 1u);
  EXPECT_EQ(at(external[0], "kind").as_string(), "projection_import");
  EXPECT_EQ(at(external[0], "lineage_id").as_string(), "crm");
  EXPECT_EQ(at(external[0], "required_head").as_u64(), 3u);
  EXPECT_EQ(at(external[0], "lag_observations").as_u64(), 1u);
  EXPECT_TRUE(at(external[0], "revision_digest").as_string().starts_with("sha256:"));
}

TEST_F(ProjectionExport, EachActorHasItsOwnFileAndAProjectionWithoutImportsNamesNoExternalLog) {
  const auto [first, seen_by_u1] = exported({"orders_view", "--actor-id", "u1", "--actor-kind", "human"});
  const auto [second, seen_by_u2] = exported({"orders_view", "--actor-id", "u2", "--actor-kind", "human"});
  EXPECT_NE(first, second);
  EXPECT_TRUE(fs::exists(app() / first));
  EXPECT_EQ(at(seen_by_u2, "visible_fact_count").as_u64(), 1u);  // u2 holds no grant

  const auto [path, crm] = exported({"crm_view", "--lineage", "crm"});
  EXPECT_TRUE(path.starts_with("generated/tesmar-v1/orders.crm.crm_view.actor-")) << path;
  EXPECT_EQ(at(crm, "visible_fact_count").as_u64(), 3u);
  EXPECT_EQ(at(crm, "projection").find("imports"), nullptr);
  EXPECT_FALSE(at(at(crm, "replay"), "self_contained").as_bool());
  EXPECT_EQ(at(crm, "replay").find("external_requirements"), nullptr);
}

TEST_F(ProjectionExport, RefusalsWriteNothing) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"export", "projection", "nope"}, "projection.invalid: projection 'nope' is not declared"},
      {{"export", "projection", "orders_view", "--lineage", "missing"}, "missing"},
      {{"export", "projection", "orders_view", "--lineage", "../../escape"}, "escape"},
  };
  for (const auto& c : cases) {
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 1) << c.args.back();
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  }
  EXPECT_FALSE(fs::exists(app() / "generated"));
  auto store = shell::store::ObservationStore::open_app(app());
  ASSERT_TRUE(store);
  EXPECT_FALSE(store->lineage("missing").has_value());
}

}  // namespace
}  // namespace tesmar::cli::app
