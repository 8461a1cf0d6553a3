// A test app of two lineages: orders on "default", customers and access grants on "crm". The
// projection `orders_view` shows order totals and imports `crm_view` (pinned at a head, or live)
// with its customers, each visible to an actor holding an access grant for it in "crm".
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "cli/app/observe.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::cli::app {

inline constexpr std::string_view kManifest = R"(app_id = "orders"
app_version = "0.1.0"

[paths]
ontology = ["ontology/*.dh"]
mappings = ["mappings/*.rhai"]

[projections.orders_view]
source = { lineage = "default", evaluator = "committed", head = "current" }

[[projections.orders_view.imports]]
name = "crm"
projection = "crm_view"
lineage = "crm"
head = {HEAD}

[[projections.orders_view.relations]]
relation = "order.total"

[[projections.orders_view.relations]]
relation = "crm.customer"
from = "crm"
allow = "access.customer_visible"
args = ["actor.actor_id", "row.customer_id"]

[projections.crm_view]
source = { lineage = "crm", evaluator = "committed", head = "current" }

[[projections.crm_view.relations]]
relation = "crm.customer"
)";

inline void write_projection_import_app(const test_support::TempDir& root, std::string_view head) {
  std::string manifest(kManifest);
  manifest.replace(manifest.find("{HEAD}"), 6, head);
  root.write("app/tesmar.toml", manifest);
  root.write("app/ontology/rules.dh",
             "atom relation source.order(atom_id: text, order_id: text, total: int)\n"
             "atom relation source.customer(atom_id: text, customer_id: text)\n"
             "atom relation source.grant(atom_id: text, actor_id: text, customer_id: text)\n"
             "relation order.total(order_id: text, total: int)\n"
             "relation crm.customer(customer_id: text)\n"
             "relation access.customer_visible(actor_id: text, customer_id: text)\n"
             "rule order.total(o, t) :- source.order(_, o, t).\n"
             "rule crm.customer(c) :- source.customer(_, c).\n"
             "rule access.customer_visible(a, c) :- source.grant(_, a, c).\n");
  root.write("app/mappings/in.rhai", R"(fn map_observation(obs) {
  let p = parse_json(obs.payload);
  if obs.kind == "order" { return [atom("source.order", #{ order_id: p.order_id, total: p.total }, p.order_id)]; }
  if obs.kind == "customer" { return [atom("source.customer", #{ customer_id: p.customer_id }, p.customer_id)]; }
  [atom("source.grant", #{ actor_id: p.actor_id, customer_id: p.customer_id }, p.customer_id)]
})");
}

// Appends one observation of `kind` to the lineage (created on first use).
inline void observe_in(const std::filesystem::path& app, const std::string& lineage, const std::string& kind,
                       const std::string& payload) {
  ObserveCommand command;
  command.lineage = lineage;
  command.kind = kind;
  command.source = "test";
  command.payload = payload;
  command.create_lineage = true;
  ASSERT_TRUE(execute_observe_command(app, command));
}

}  // namespace tesmar::cli::app
