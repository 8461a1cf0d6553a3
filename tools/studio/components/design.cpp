#include "studio/components/design.hpp"

namespace tesmar::studio::components {

RelationKind relation_kind(std::string_view relation) {
  if (relation.starts_with("candidate.")) return RelationKind::Candidate;
  if (relation.starts_with("proposal.")) return RelationKind::Proposal;
  if (relation.starts_with("intent.")) return RelationKind::Intent;
  return RelationKind::Plain;
}

studio_ui::Color relation_color(RelationKind kind) {
  switch (kind) {
    case RelationKind::Candidate:
      return {0.96f, 0.78f, 0.35f, 1.0f};
    case RelationKind::Proposal:
    case RelationKind::Intent:
      return {0.769f, 0.71f, 0.992f, 1.0f};
    case RelationKind::Plain:
      break;
  }
  return {0.93f, 0.94f, 0.96f, 1.0f};
}

ContainerStyle pill_style(const Theme&) {
  ContainerStyle s;
  s.background = studio_ui::Color{0.133f, 0.133f, 0.157f, 1.0f};
  s.border = {{0.85f, 0.86f, 0.9f, 0.14f}, 1, 2};
  return s;
}

ContainerStyle provider_badge_style(studio_ui::Color badge) {
  ContainerStyle s;
  s.background = badge.with_alpha(0.12f);
  s.border = {badge, 1, 2};
  return s;
}

ContainerStyle next_step_style(const Theme&) {
  ContainerStyle s;
  s.background = studio_ui::Color{0.96f, 0.78f, 0.35f, 0.08f};
  s.border = {{0.96f, 0.78f, 0.35f, 0.35f}, 1, 4};
  return s;
}

}  // namespace tesmar::studio::components
