#include "cli/app/enterprise_strict.hpp"

#include <vector>

#include "cli/analysis/coverage.hpp"

namespace tesmar::cli::app {
namespace {

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

}  // namespace

std::string render_rule_shape_warning(const rule_shape::RuleShapeClassification& c) {
  return c.span.source_id + ":" + std::to_string(c.span.start.line) + ":" + std::to_string(c.span.start.column) + " " +
         c.head_relation + "(...) unconstrained — consider a guard variable";
}

std::expected<void, AppCommandError> validate_enterprise_strict_app(const shell::manifest::TesmarManifest& manifest,
                                                                    const lang::ir::Program& program,
                                                                    const rule_shape::ProgramShapeReport& shapes) {
  if (!manifest.enterprise.strict) return {};
  std::vector<std::string> failures;
  if (shapes.summary.unconstrained_count != 0) {
    std::vector<std::string> warnings;
    for (const auto& c : shapes.classifications) {
      if (c.shape == rule_shape::RuleShape::Unconstrained) warnings.push_back(render_rule_shape_warning(c));
    }
    failures.push_back("unconstrained rule shapes are not allowed (" + join(warnings) + ")");
  }
  // The three coverage sections of the composition report, computed from the program alone: the
  // report's fixture scan plays no part in them.
  const auto lifecycle = analysis::policy_lifecycle_coverage(program);
  if (lifecycle.policy_relation_count != 0 && lifecycle.warning_count != 0) {
    failures.push_back("policy lifecycle metadata is incomplete; missing " +
                       join(lifecycle.missing_lifecycle_surfaces));
  }
  const auto review = analysis::human_review_coverage(program);
  const auto review_total = review.review_relation_count + review.review_atom_relation_count +
                            review.review_rule_count + review.review_dependent_intent_count;
  if (review_total != 0 && review.warning_count != 0) {
    failures.push_back("human review metadata is incomplete; missing " + join(review.missing_review_surfaces));
  }
  const auto evidence = analysis::evidence_obligation_coverage(program);
  if (evidence.default_allow_warning_count != 0) {
    std::vector<std::string> rules;
    for (const auto& w : evidence.default_allow_warnings) rules.push_back(w.rule_id);
    failures.push_back("negated intent rules must have positive evidence gates (" + join(rules) + ")");
  }
  if (failures.empty()) return {};
  return std::unexpected(AppCommandError{AppCommandError::EnterpriseStrict{std::move(failures)}});
}

}  // namespace tesmar::cli::app
