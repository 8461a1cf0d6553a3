// The small rules of the observation catalog and preview, the supports of an invariant
// violation, and the projection reports of an app.
#include <gtest/gtest.h>

#include "cli/app/observation_catalog.hpp"
#include "cli/app/observation_preview.hpp"
#include "cli/app/projection_report.hpp"
#include "cli/app/provenance.hpp"
#include "cli/app/run_projection.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::app {
namespace {

TEST(ObservationCatalog, QuotedTextsAfterMarkers) {
  struct Case {
    std::string_view line;
    std::string_view marker;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {R"(if obs.kind == "order.placed" {)", "obs.kind == ", "order.placed"},
      {R"(atom("orders.line", #{}))", "atom(", "orders.line"},
      {R"(atom("  ", #{}))", "atom(", std::nullopt},
      {R"(atom(" a ", #{}))", "atom(", " a "},
      {R"(atom(x, "late"))", "atom(", "late"},
      {R"(atom("open)", "atom(", std::nullopt},
      {"no marker", "atom(", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_quoted_after(c.line, c.marker), c.want) << c.line;
}

TEST(ObservationCatalog, EntryLabelsPoliciesAndDiagnostics) {
  auto label = [](const std::string& kind) {
    auto entry = observation_catalog_entry_json(kind, {}, {});
    return entry.find("display_label")->as_string();
  };
  EXPECT_EQ(label("customer.order_placed"), "Order Placed");
  EXPECT_EQ(label("ticket_opened"), "Ticket Opened");
  EXPECT_EQ(label("a.b__c"), "B C");
  EXPECT_EQ(label("ends."), "");
  for (const char* kind : {"effect.fetch_result", "runtime.tick", "system.notice", "x.receipt_done"}) {
    auto entry = observation_catalog_entry_json(kind, {}, {});
    EXPECT_EQ(entry.find("target_policy")->find("local_lineage")->as_string(), "denied_live_receipt") << kind;
  }
  auto plain = observation_catalog_entry_json("effects.x", {}, {});
  EXPECT_EQ(plain.find("target_policy")->find("local_lineage")->as_string(), "allowed");
  EXPECT_EQ(core::json::write_compact(*plain.find("diagnostics")),
            R"(["mapper atom relation outputs are unavailable until preview dry-runs this observation"])");
  EXPECT_TRUE(plain.find("sample_payload")->is_null());
  EXPECT_EQ(core::json::write_compact(preview_diagnostic("c", "error", "m")),
            R"({"code":"c","message":"m","severity":"error"})");
}

TEST(InvariantSupport, FactsMatchingPositiveClausesUnderTheBindings) {
  using namespace lang::ir;
  using core::canonical::CanonicalValue;
  Invariant invariant;
  invariant.name = "one_per_request";
  invariant.parameters = {"req"};
  invariant.body.push_back(RelationAtom{"booking.received", {Term::variable("req"), Term::wildcard()}, {}});
  invariant.body.push_back(
      RelationAtom{"booking.received", {Term::variable("req"), Term::literal(Literal::of_text("x"))}, {}});
  invariant.body.push_back(NegatedRelation{RelationAtom{"booking.cancelled", {Term::variable("req")}, {}}, {}});
  std::vector<shell::evaluator::MaterializedFact> facts = {
      {"f2", "booking.received", CanonicalValue(CanonicalValue::Array{"r1", "x"})},
      {"f1", "booking.received", CanonicalValue(CanonicalValue::Array{"r1", "y"})},
      {"f3", "booking.received", CanonicalValue(CanonicalValue::Array{"r2", "x"})},
      {"f4", "booking.cancelled", CanonicalValue(CanonicalValue::Array{"r1"})},
      {"f5", "booking.received", CanonicalValue(CanonicalValue::Array{"r1"})},
  };
  shell::evaluator::InvariantViolation violation{"v1", "one_per_request", CanonicalValue(CanonicalValue::Array{"r1"})};
  EXPECT_EQ(supporting_fact_ids_for_invariant_violation(invariant, violation, facts),
            (std::vector<std::string>{"f1", "f2"}));
  Invariant comparisons;
  comparisons.body.push_back(
      Comparison{Term::literal(Literal::of_integer(1)), Comparator::Lt, Term::literal(Literal::of_integer(2)), {}});
  EXPECT_TRUE(supporting_fact_ids_for_invariant_violation(comparisons, violation, facts).empty());
}

TEST(ProjectionReport, DescribesEachPolicy) {
  shell::manifest::TesmarProjectionImportConfig live{
      "crm", "accounts", "crm-main", std::nullopt, {std::string("current")}};
  const auto import = projection_import_inspection(live);
  EXPECT_EQ(import.dependency_mode, "live");
  EXPECT_EQ(import.head, "current");
  EXPECT_FALSE(import.evaluator);
  live.head = {std::uint64_t{0}};
  live.evaluator = shell::manifest::TesmarProjectionEvaluatorConfig::Committed;
  EXPECT_EQ(projection_import_inspection(live).dependency_mode, "pinned");
  EXPECT_EQ(projection_import_inspection(live).head, "0");
  EXPECT_EQ(projection_import_inspection(live).evaluator, std::optional<std::string>("committed"));
  core::json::Writer w;
  projection_relation_inspection({"a.rel", std::nullopt, std::nullopt, {}}).write_json(w);
  EXPECT_EQ(w.take_text(), R"({"relation":"a.rel","source":null,"allow":null,"args":[]})");
  shell::manifest::TesmarProjectionConfig config;
  config.source.lineage = "default";
  auto a = run_projection_digest("a", config);
  auto b = run_projection_digest("b", config);
  config.description = "other";
  auto c = run_projection_digest("a", config);
  ASSERT_TRUE(a && b && c);
  EXPECT_NE(*a, *b);
  EXPECT_NE(*a, *c);
}

}  // namespace
}  // namespace tesmar::cli::app
