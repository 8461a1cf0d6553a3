// The demonstration rule graph of the booking program.
#include "studio/demo/demo_data.hpp"

namespace tesmar::studio::model {

GraphNode sample_graph_node(std::string_view relation, GraphNodeKind kind, std::uint32_t stratum,
                            std::optional<RuleShapeBadge> rule_shape, std::optional<std::string_view> namespace_name) {
  return sample_graph_node_with_monotonicity(relation, kind, stratum, rule_shape, std::nullopt, {}, namespace_name);
}

GraphNode sample_graph_node_with_monotonicity(std::string_view relation, GraphNodeKind kind, std::uint32_t stratum,
                                              std::optional<RuleShapeBadge> rule_shape,
                                              std::optional<NodeMonotonicity> monotonicity,
                                              const std::vector<std::string>& reasons,
                                              std::optional<std::string_view> namespace_name) {
  GraphNode n;
  n.relation = std::string(relation);
  n.non_monotonicity_reasons = reasons;
  if (namespace_name) n.namespace_name = std::string(*namespace_name);
  n.stratum = stratum;
  n.monotonicity = monotonicity;
  n.kind = kind;
  n.rule_shape = rule_shape;
  return n;
}

GraphBundle sample_graph_bundle() {
  using K = GraphNodeKind;
  using B = RuleShapeBadge;
  using E = GraphEdgeKind;
  using M = NodeMonotonicity;
  constexpr std::string_view root = "_root";
  constexpr std::string_view intent = "intent";

  GraphBundle bundle;
  bundle.version = "tesmar-graph-bundle-v1";
  bundle.evaluator_digest = "sha256:a4c2e8f1...d2e3f4";
  auto& g = bundle.rule_graph;
  g.description = "Relation dependency graph derived from the .dh AST";

  GraphNode atom;
  atom.relation = "atom";
  atom.kind = K::Base;
  atom.stratum = 0;
  g.nodes.push_back(std::move(atom));
  g.nodes.push_back(
      sample_graph_node_with_monotonicity("booking_request", K::Derived, 1, B::Star, M::Monotonic, {}, root));
  g.nodes.push_back(sample_graph_node("slot_listed", K::Derived, 1, B::Star, root));
  g.nodes.push_back(sample_graph_node("slot_hold_active", K::Asserted, 1, B::Guarded, root));
  g.nodes.push_back(sample_graph_node("booking_rejected", K::Asserted, 1, B::Guarded, root));
  g.nodes.push_back(sample_graph_node("booking_cancelled", K::Asserted, 1, B::Unconstrained, root));
  g.nodes.push_back(sample_graph_node("confirmation_sent", K::Asserted, 1, B::Guarded, root));
  g.nodes.push_back(sample_graph_node("confirmation_failed", K::Asserted, 1, B::Guarded, root));
  g.nodes.push_back(sample_graph_node_with_monotonicity(
      "slot_available", K::Derived, 2, B::Acyclic, M::NonMonotonic,
      {"negated relation: slot_hold_active", "negated relation: booking_confirmed"}, root));
  g.nodes.push_back(sample_graph_node("confirmation_pending", K::Asserted, 2, B::Guarded, root));
  g.nodes.push_back(sample_graph_node_with_monotonicity("booking_confirmed", K::Asserted, 2, B::FrontierGuarded,
                                                        M::NonMonotonic, {"negated relation: slot_available"}, root));
  g.nodes.push_back(sample_graph_node("booking_terminal", K::Derived, 3, B::Guarded, root));
  g.nodes.push_back(sample_graph_node("booking_status", K::Derived, 3, B::Star, root));
  g.nodes.push_back(sample_graph_node_with_monotonicity("intent.reserve_slot", K::Intent, 3, B::Unconstrained,
                                                        M::Monotonic, {}, intent));
  g.nodes.push_back(sample_graph_node("intent.send_confirmation", K::Intent, 3, B::Guarded, intent));

  g.edges = {
      {"atom", "booking_request", E::Positive},
      {"atom", "slot_listed", E::Positive},
      {"atom", "slot_hold_active", E::Positive},
      {"atom", "booking_rejected", E::Positive},
      {"atom", "booking_cancelled", E::Positive},
      {"atom", "confirmation_sent", E::Positive},
      {"atom", "confirmation_failed", E::Positive},
      {"slot_listed", "slot_available", E::Positive},
      {"slot_hold_active", "slot_available", E::Negation},
      {"booking_confirmed", "slot_available", E::Negation},
      {"booking_request", "confirmation_pending", E::Positive},
      {"slot_hold_active", "confirmation_pending", E::Positive},
      {"confirmation_sent", "confirmation_pending", E::Retraction},
      {"confirmation_failed", "confirmation_pending", E::Retraction},
      {"confirmation_sent", "booking_confirmed", E::Positive},
      {"slot_hold_active", "booking_confirmed", E::Positive},
      {"booking_confirmed", "booking_terminal", E::Positive},
      {"booking_rejected", "booking_terminal", E::Positive},
      {"booking_cancelled", "booking_terminal", E::Positive},
      {"booking_cancelled", "slot_hold_active", E::Retraction},
      {"booking_request", "intent.reserve_slot", E::Positive},
      {"slot_available", "intent.reserve_slot", E::Positive},
      {"slot_hold_active", "intent.reserve_slot", E::Negation},
      {"booking_terminal", "intent.reserve_slot", E::Negation},
      {"confirmation_pending", "intent.send_confirmation", E::Positive},
      {"confirmation_sent", "intent.send_confirmation", E::Negation},
      {"confirmation_failed", "intent.send_confirmation", E::Negation},
      {"booking_cancelled", "intent.send_confirmation", E::Negation},
  };
  g.strata = {
      {"base atoms", {"atom"}, 0},
      {"observation projections",
       {"booking_request", "slot_listed", "slot_hold_active", "booking_rejected", "booking_cancelled",
        "confirmation_sent", "confirmation_failed"},
       1},
      {"derived state", {"slot_available", "confirmation_pending", "booking_confirmed"}, 2},
      {"terminal + intents",
       {"booking_terminal", "booking_status", "intent.reserve_slot", "intent.send_confirmation"},
       3},
  };
  bundle.invariant_coverage = {
      {"no_double_hold", {"slot_hold_active"}},
      {"no_double_booking", {"booking_confirmed"}},
      {"one_terminal_outcome", {"booking_terminal"}},
  };
  return bundle;
}

}  // namespace tesmar::studio::model
