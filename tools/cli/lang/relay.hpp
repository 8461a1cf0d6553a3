// Relay boundaries of agent-written relations. What agents and fallible sensors produce lands
// in "candidate." (staged facts) and "proposal." (proposed actions) relations, and only
// decision relations make it count. The three load checks here refuse programs whose rules
// bypass that: relayed mapper evidence read outside its relay namespace, trusted facts built
// on relays without "decision.accepted.", intents built on relays without "decision.approved."
// (or, for review-routing intents, "decision.requires_review."). All raise E2401.
#pragma once

#include <expected>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/lang/diagnostics.hpp"
#include "cli/lang/ir.hpp"
#include "core/canonical/atom.hpp"

namespace tesmar::cli::lang::validator {

// The relay namespaces of the mappers' relay requirements: candidate, then proposal.
using RelayNamespace = core::canonical::MapperRelayNamespace;

std::string_view name_prefix(RelayNamespace ns);  // "candidate.", "proposal."

// One relay requirement of the app's mappers: the atoms of `observation_class` whose relation
// names begin with one of `predicate_prefixes` must travel through `relay_namespace`.
struct MapperAcceptanceClass {
  std::string observation_class;
  std::vector<std::string> predicate_prefixes;
  RelayNamespace relay_namespace = RelayNamespace::Candidate;

  friend bool operator==(const MapperAcceptanceClass&, const MapperAcceptanceClass&) = default;
};

using RulesByHead = std::map<std::string, std::vector<const ir::Rule*>>;

RulesByHead group_rules_by_head(const std::vector<ir::Rule>& rules);
// The head span of the first rule (program order) for `relation`, which must head a rule.
diagnostics::SourceSpan first_rule_span(const RulesByHead& rules_by_head, const std::string& relation);

std::expected<void, diagnostics::Diagnostic> validate_relay_boundaries(
    const std::vector<ir::Rule>& rules, const std::vector<MapperAcceptanceClass>& classes);
std::expected<void, diagnostics::Diagnostic> validate_candidate_acceptance(const ir::Program& program);
std::expected<void, diagnostics::Diagnostic> validate_proposal_ratification(
    const ir::Program& program, const std::set<std::string>& review_routing_intents);

}  // namespace tesmar::cli::lang::validator
