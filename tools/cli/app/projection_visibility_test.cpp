// What a projection shows with an import: the imported lineage's rows under import-qualified
// ids, judged first by the imported projection and then by this projection's policies for the
// import against the import's own access facts, with the withheld rows counted.
#include <gtest/gtest.h>

#include "cli/app/observe.hpp"
#include "cli/app/projection_import_test_support.hpp"
#include "cli/app/projection_visibility.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::cli::app {
namespace {

std::string err(const AppCommandError& e) { return message(e); }

class ProjectionVisibility : public ::testing::Test {
 protected:
  void write_app(std::string_view head) { write_projection_import_app(root_, head); }
  void observe(const std::string& lineage, const std::string& kind, const std::string& payload) {
    observe_in(app(), lineage, kind, payload);
  }
  std::filesystem::path app() const { return root_ / "app"; }

  test_support::TempDir root_{"tesmar-projection-visibility"};
};

TEST_F(ProjectionVisibility, ImportedRowsPassBothProjectionsUnderQualifiedIds) {
  write_app("3");
  observe("default", "order", R"({"order_id":"o1","total":5})");
  observe("crm", "customer", R"({"customer_id":"c1"})");
  observe("crm", "customer", R"({"customer_id":"c2"})");
  observe("crm", "grant", R"({"actor_id":"u1","customer_id":"c2"})");
  observe("crm", "customer", R"({"customer_id":"c3"})");  // past the pinned head
  auto snapshot = AppSnapshot::load_with_redaction_mode(app(), RedactionMode::LazyCredentials);
  ASSERT_TRUE(snapshot) << err(snapshot.error());
  auto current = snapshot->replay_lineage_result("default", "default");
  ASSERT_TRUE(current);
  RunModelContextProjection actor;
  actor.projection = "orders_view";
  actor.actor_id = "u1";
  actor.source = "headers";
  auto seen = materialize_projection_visibility(*snapshot, "default", *current, actor);
  ASSERT_TRUE(seen) << err(seen.error());
  std::vector<std::string> shown;
  for (const auto& f : seen->facts) shown.push_back(f.relation + " " + f.value.to_json());
  EXPECT_EQ(shown, (std::vector<std::string>{R"(order.total ["o1",5])", R"(crm.customer ["c2"])"}));
  const std::string qualified = seen->facts[1].fact_id;
  EXPECT_EQ(qualified.rfind("import:crm:", 0), 0u);
  ASSERT_TRUE(seen->imported_provenance.contains(qualified));
  EXPECT_EQ(seen->imported_provenance.at(qualified).source_fact.value.to_json(), R"(["c2"])");
  // c1 withheld by this projection; the grant fact withheld by the imported projection.
  EXPECT_EQ(seen->hidden_fact_count, 2u);
  ASSERT_EQ(seen->receipt.imports.size(), 1u);
  const auto& import = seen->receipt.imports[0];
  EXPECT_EQ(import.dependency_mode, "pinned");
  EXPECT_EQ(import.freshness_status, "pinned");
  EXPECT_EQ(import.committed_head, 3u);
  EXPECT_EQ(import.source_available_head, 4u);
  EXPECT_EQ(import.lag_observations, 1u);
  EXPECT_EQ(seen->receipt.lineage_id, "default");
  EXPECT_EQ(seen->provenance_policy, "policy_filtered");
}

TEST_F(ProjectionVisibility, APinPastTheLineageHeadIsRefused) {
  write_app("9");
  observe("default", "order", R"({"order_id":"o1","total":5})");
  observe("crm", "customer", R"({"customer_id":"c1"})");
  auto snapshot = AppSnapshot::load_with_redaction_mode(app(), RedactionMode::LazyCredentials);
  ASSERT_TRUE(snapshot) << err(snapshot.error());
  auto current = snapshot->replay_lineage_result("default", "default");
  ASSERT_TRUE(current);
  RunModelContextProjection actor;
  actor.projection = "orders_view";
  actor.source = "headers";
  auto seen = materialize_projection_visibility(*snapshot, "default", *current, actor);
  ASSERT_FALSE(seen);
  EXPECT_EQ(err(seen.error()),
            "projection.invalid: projection import pins lineage 'crm' at head 9, but the lineage head is 1");
}

}  // namespace
}  // namespace tesmar::cli::app
