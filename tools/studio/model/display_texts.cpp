// The texts under which the screens show the records' enumerations.
#include "studio/model/analysis.hpp"
#include "studio/model/execution.hpp"
#include "studio/model/read_model.hpp"

namespace tesmar::studio::model {

std::string_view display_text(FixtureMembershipStatus status) {
  switch (status) {
    case FixtureMembershipStatus::Pass:
      return "PASS";
    case FixtureMembershipStatus::Fail:
      return "FAIL";
    case FixtureMembershipStatus::Pending:
      return "PENDING";
  }
  return "";
}

std::string_view display_text(FactAction action) { return action == FactAction::Asserted ? "ASSERTED" : "RETRACTED"; }

std::string_view chip_text(ActivityKind kind) {
  switch (kind) {
    case ActivityKind::Observation:
      return "obs";
    case ActivityKind::Fact:
      return "fact";
    case ActivityKind::Effect:
      return "effect";
    case ActivityKind::Intent:
      return "intent";
  }
  return "";
}

std::string_view label_text(GraphNodeKind kind) {
  switch (kind) {
    case GraphNodeKind::Base:
      return "Base";
    case GraphNodeKind::Derived:
      return "Derived";
    case GraphNodeKind::Asserted:
      return "Asserted";
    case GraphNodeKind::Intent:
      return "Intent";
  }
  return "";
}

std::string_view badge_text(RuleShapeBadge badge) {
  switch (badge) {
    case RuleShapeBadge::Star:
      return "STAR";
    case RuleShapeBadge::Guarded:
      return "GUARD";
    case RuleShapeBadge::FrontierGuarded:
      return "F-GUARD";
    case RuleShapeBadge::Acyclic:
      return "ACYCLIC";
    case RuleShapeBadge::Unconstrained:
      return "UNCONS";
  }
  return "";
}

std::string_view label_text(GraphEdgeKind kind) {
  switch (kind) {
    case GraphEdgeKind::Positive:
      return "positive";
    case GraphEdgeKind::Negation:
      return "negation";
    case GraphEdgeKind::Retraction:
      return "retraction";
  }
  return "";
}

std::string missing_from_prompt_bundle(std::string_view kind, std::string_view path) {
  return std::string(kind) + " path " + std::string(path) + " is not included in the current prompt bundle.";
}

}  // namespace tesmar::studio::model
