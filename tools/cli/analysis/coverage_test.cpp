#include "cli/analysis/coverage.hpp"

#include <gtest/gtest.h>

#include "cli/analysis/composition.hpp"
#include "cli/analysis/program_analysis.hpp"
#include "cli/analysis/test_support.hpp"
#include "core/json/reader.hpp"

namespace tesmar::cli::analysis {
namespace {

using testing::load;

template <typename S>
std::string text_of(const S& section) {
  json::Writer w;
  write_json(w, section);
  return w.take_text();
}

TEST(CoverageClassifiers, NamesByTheirPieces) {
  EXPECT_EQ(classify_policy_relation("policy.exception_request"), PolicyRelationKind::Exception);
  EXPECT_EQ(classify_policy_relation("policy.rule_coverage"), PolicyRelationKind::RuleCoverage);
  EXPECT_EQ(classify_policy_relation("policy.approved_by"), PolicyRelationKind::Lifecycle);
  EXPECT_EQ(classify_policy_relation("policy.limits"), PolicyRelationKind::DomainPolicy);

  struct Review {
    const char* name;
    bool want;
  };
  for (const auto& c :
       {Review{"review.decision", true}, Review{"ops.reviewed_at", true}, Review{"ops.peer-review", false},
        Review{"policy.review_gate", false}, Review{"ops.Review_x", false}}) {
    EXPECT_EQ(is_review_relation(c.name), c.want) << c.name;
  }

  std::set<std::string> obligations, unknowns, freshness;
  classify_evidence_surface("kyc.evidence_missing", obligations, unknowns, freshness);
  classify_evidence_surface("cache.stale-entry", obligations, unknowns, freshness);
  EXPECT_EQ(obligations, std::set<std::string>{"kyc.evidence_missing"});
  EXPECT_EQ(unknowns, std::set<std::string>{"kyc.evidence_missing"});
  EXPECT_EQ(freshness, std::set<std::string>{"cache.stale-entry"});

  EXPECT_TRUE(is_positive_evidence_gate("payment.verified"));
  EXPECT_TRUE(is_positive_evidence_gate("policy.anything"));
  EXPECT_FALSE(is_positive_evidence_gate("payment.unverified"));
}

TEST(PolicyCoverage, SurfacesRulesAndDependentIntents) {
  EXPECT_EQ(
      policy_lifecycle_coverage(load("relation intent.go(x: int)\nrelation a(x: int)\nrule intent.go(x) :- a(x).")),
      PolicyLifecycleCoverage{});

  constexpr std::string_view kDecls =
      "relation policy.approved_by(x: int)\nrelation policy.limits(x: int)\nrelation risk.flag(x: int)\n"
      "relation intent.block(x: int)\nrelation base(x: int)\n";
  auto first_reads_policy = policy_lifecycle_coverage(
      load(std::string(kDecls) + "rule risk.flag(x) :- policy.limits(x).\nrule risk.flag(x) :- base(x).\n"
                                 "rule intent.block(x) :- risk.flag(x)."));
  EXPECT_EQ(first_reads_policy.policy_relation_count, 2u);
  EXPECT_EQ(first_reads_policy.lifecycle_relation_count, 1u);
  EXPECT_EQ(first_reads_policy.missing_lifecycle_surfaces,
            (std::vector<std::string>{"policy.effective_window", "policy.jurisdiction", "policy.rule_coverage",
                                      "policy.source_document"}));
  EXPECT_EQ(first_reads_policy.warning_count, 4u);
  EXPECT_EQ(first_reads_policy.status, CheckStatus::Warning);
  EXPECT_EQ(first_reads_policy.policy_rule_count, 1u);
  EXPECT_TRUE(first_reads_policy.policy_dependent_intents.empty());  // the later rule's body replaced it

  auto last_reads_policy = policy_lifecycle_coverage(
      load(std::string(kDecls) + "rule risk.flag(x) :- base(x).\nrule risk.flag(x) :- policy.limits(x).\n"
                                 "rule intent.block(x) :- risk.flag(x)."));
  EXPECT_EQ(last_reads_policy.policy_dependent_intents, std::vector<std::string>{"intent.block"});
  EXPECT_NE(text_of(last_reads_policy).find(R"({"relation":"policy.limits","kind":"domain_policy"})"),
            std::string::npos);
}

TEST(ReviewCoverage, SeedsIncludeReviewRuleHeads) {
  auto section = human_review_coverage(
      load("relation review.decision(x: int)\nrelation ops.check(x: int)\nrelation intent.ship(x: int)\n"
           "rule ops.check(x) :- review.decision(x).\nrule intent.ship(x) :- ops.check(x)."));
  EXPECT_EQ(section.review_relations, std::vector<std::string>{"review.decision"});
  EXPECT_EQ(section.review_rule_count, 1u);
  EXPECT_EQ(section.review_dependent_intents, std::vector<std::string>{"intent.ship"});
  EXPECT_EQ(section.missing_review_surfaces.size(), 8u);
  EXPECT_EQ(section.status, CheckStatus::Warning);
  EXPECT_EQ(human_review_coverage(load("relation a(x: int)")), HumanReviewCoverage{});
}

TEST(EvidenceCoverage, DefaultAllowWarnings) {
  auto section = evidence_obligation_coverage(
      load("atom relation source.kyc_missing(atom_id: text, x: int)\nrelation identity.verified(x: int)\n"
           "relation intent.pay(x: int)\nrelation intent.open(x: int)\nrelation base(x: int)\n"
           "rule intent.pay(x) :- identity.verified(x), not source.kyc_missing(_, x).\n"
           "rule intent.open(x) :- base(x), not source.kyc_missing(_, x).\n"
           "rule intent.open(x) :- base(x)."));
  EXPECT_EQ(section.intent_rule_count, 3u);
  EXPECT_EQ(section.negated_intent_rule_count, 2u);
  EXPECT_EQ(section.default_allow_warning_count, 1u);
  EXPECT_EQ(section.unknown_surfaces, std::vector<std::string>{"source.kyc_missing"});
  EXPECT_EQ(section.status, CheckStatus::Warning);
  ASSERT_EQ(section.negated_intent_rules.size(), 2u);
  EXPECT_TRUE(section.negated_intent_rules[0].negated_relations.empty());
  EXPECT_EQ(section.negated_intent_rules[0].negated_atom_relations, std::vector<std::string>{"source.kyc_missing"});
  EXPECT_EQ(section.negated_intent_rules[0].positive_evidence_gates, std::vector<std::string>{"identity.verified"});
  EXPECT_EQ(section.default_allow_warnings[0].head_relation, "intent.open");

  auto tree = json::parse(text_of(section));
  ASSERT_TRUE(tree.has_value());
  auto back = evidence_coverage_from_json_value(*tree);
  ASSERT_TRUE(back.has_value()) << json::message(back.error());
  EXPECT_EQ(*back, section);
}

TEST(CoverageSections, TravelInTheComposedReport) {
  auto program = load(
      "relation policy.source_document(x: int)\nrelation review.decision(x: int)\nrelation intent.go(x: int)\n"
      "rule intent.go(x) :- review.decision(x), policy.source_document(x).");
  auto artifact =
      build_composition_analysis("/app", "a", "1", "sha256:0", "unix:0", program, analyze_program(program), {});
  ASSERT_TRUE(artifact.has_value());
  auto text = artifact_to_json(*artifact);
  EXPECT_NE(text.find("\"policy_lifecycle_coverage\""), std::string::npos);
  EXPECT_NE(text.find("\"human_review_coverage\""), std::string::npos);
  EXPECT_NE(text.find("\"evidence_obligation_coverage\""), std::string::npos);
  auto back = artifact_from_json(text);
  ASSERT_TRUE(back.has_value()) << json::message(back.error());
  EXPECT_EQ(*back, *artifact);
  EXPECT_EQ(*canonical_report_digest(*back), artifact->report_digest);
  EXPECT_EQ(summarize_composition(*artifact), artifact->summary);  // the sections never enter the summary
}

}  // namespace
}  // namespace tesmar::cli::analysis
