#include "cli/app/provenance.hpp"
#include "cli/app/remote.hpp"
#include "shell/manifest/loaded_manifest.hpp"

#include <algorithm>
#include <charconv>
#include <map>

#include "shell/store/observation_store.hpp"

namespace tesmar::cli::app {
namespace {

using core::canonical::CanonicalValue;
using shell::provenance::ProvenanceNeighborhood;
using shell::provenance::ProvenanceNeighborhoodSeed;
using Bindings = std::map<std::string, CanonicalValue, std::less<>>;

AppCommandError neighborhood_error(const shell::provenance::ProvenanceNeighborhoodError& e) {
  return AppCommandError{AppCommandError::ProvenanceNeighborhood{shell::provenance::message(e)}};
}

// Same kind and equal; floats by numeric equality, containers element by element.
bool same_value(const CanonicalValue& a, const CanonicalValue& b) {
  if (a.kind() != b.kind()) return false;
  if (a.kind() == CanonicalValue::Kind::Float) return a.as_float() == b.as_float();
  return a == b;
}

bool literal_matches(const lang::ir::Literal& literal, const CanonicalValue& value) {
  using lang::ir::LiteralKind;
  switch (literal.kind) {
    case LiteralKind::Integer:
      return value.kind() == CanonicalValue::Kind::Integer && value.as_integer() == literal.integer;
    case LiteralKind::Float: {
      double parsed = 0.0;
      auto [ptr, ec] = std::from_chars(literal.text.data(), literal.text.data() + literal.text.size(), parsed);
      if (ec != std::errc() || ptr != literal.text.data() + literal.text.size()) parsed = 0.0;
      return value.kind() == CanonicalValue::Kind::Float && value.as_float() == parsed;
    }
    case LiteralKind::Boolean:
      return value.kind() == CanonicalValue::Kind::Bool && value.as_bool() == literal.boolean;
    case LiteralKind::Text:
    case LiteralKind::Timestamp:
      return value.kind() == CanonicalValue::Kind::String && value.as_string() == literal.text;
  }
  return false;
}

bool term_matches(const lang::ir::Term& term, const CanonicalValue& value, const Bindings& bindings) {
  switch (term.kind) {
    case lang::ir::TermKind::Wildcard:
      return true;
    case lang::ir::TermKind::Variable: {
      auto it = bindings.find(term.name);
      return it == bindings.end() || same_value(it->second, value);
    }
    case lang::ir::TermKind::Literal:
      return literal_matches(term.value, value);
  }
  return false;
}

void collect_matches(const std::string& relation, const std::vector<lang::ir::Term>& terms,
                     const std::vector<shell::evaluator::MaterializedFact>& facts, const Bindings& bindings,
                     std::vector<std::string>& ids) {
  for (const auto& fact : facts) {
    if (fact.relation != relation || fact.value.kind() != CanonicalValue::Kind::Array) continue;
    const auto& tuple = fact.value.as_array();
    if (tuple.size() != terms.size()) continue;
    bool all = true;
    for (std::size_t i = 0; i < terms.size() && all; ++i) all = term_matches(terms[i], tuple[i], bindings);
    if (all) ids.push_back(fact.fact_id);
  }
}


// The neighbourhood of an in-memory replay; nothing was written.
std::expected<ProvenanceNeighborhood, AppCommandError> neighborhood_of_replay(
    const AppSnapshot& snapshot, std::expected<AppSnapshot::ObservationReplay, AppCommandError> replay,
    ProvenanceNeighborhoodSeed seed, std::uint32_t radius) {
  if (!replay) return std::unexpected(replay.error());
  auto neighborhood = shell::provenance::extract_neighborhood(
      replay->result.state, replay->observations, invariant_supports(snapshot.program, replay->result.state),
      std::move(seed), radius);
  if (!neighborhood) return std::unexpected(neighborhood_error(neighborhood.error()));
  return std::move(*neighborhood);
}

}  // namespace

std::vector<std::string> supporting_fact_ids_for_invariant_violation(
    const lang::ir::Invariant& invariant, const shell::evaluator::InvariantViolation& violation,
    const std::vector<shell::evaluator::MaterializedFact>& facts) {
  Bindings bindings;
  if (violation.parameters.kind() == CanonicalValue::Kind::Array) {
    const auto& values = violation.parameters.as_array();
    for (std::size_t i = 0; i < invariant.parameters.size() && i < values.size(); ++i) {
      bindings.insert_or_assign(invariant.parameters[i], values[i]);
    }
  }
  std::vector<std::string> ids;
  for (const auto& clause : invariant.body) {
    if (const auto* atom = std::get_if<lang::ir::RelationAtom>(&clause)) {
      collect_matches(atom->name, atom->terms, facts, bindings, ids);
    } else if (const auto* aggregate = std::get_if<lang::ir::AggregateComparison>(&clause)) {
      collect_matches(aggregate->left.source.relation, aggregate->left.source.terms, facts, bindings, ids);
    }
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

shell::provenance::InvariantSupports invariant_supports(const lang::ir::Program& program,
                                                        const shell::evaluator::EvaluatorCheckpointState& state) {
  std::map<std::string, const lang::ir::Invariant*, std::less<>> by_name;
  for (const auto& invariant : program.invariants) by_name.emplace(invariant.name, &invariant);
  shell::provenance::InvariantSupports supports;
  for (const auto& violation : state.invariant_violations) {
    auto it = by_name.find(violation.invariant);
    supports.insert_or_assign(violation.violation_id, it == by_name.end() ? std::vector<std::string>{}
                                                                          : supporting_fact_ids_for_invariant_violation(
                                                                                *it->second, violation, state.facts));
  }
  return supports;
}

std::expected<ProvenanceNeighborhood, AppCommandError> extract_provenance_neighborhood(const AppSnapshot& snapshot,
                                                                                       const std::string& lineage_id,
                                                                                       ProvenanceNeighborhoodSeed seed,
                                                                                       std::uint32_t radius) {
  auto replayed = snapshot.replay_lineage_result(lineage_id, lineage_id);
  if (!replayed) return std::unexpected(replayed.error());
  auto store = shell::store::ObservationStore::open_app(snapshot.manifest.app_dir());
  if (!store) return std::unexpected(store_error(std::move(store.error())));
  auto observations = store->read_lineage(lineage_id);
  if (!observations) return std::unexpected(store_error(std::move(observations.error())));
  auto neighborhood = shell::provenance::extract_neighborhood(
      replayed->state, *observations, invariant_supports(snapshot.program, replayed->state), std::move(seed), radius);
  if (!neighborhood) return std::unexpected(neighborhood_error(neighborhood.error()));
  return std::move(*neighborhood);
}

std::expected<ProvenanceNeighborhood, AppCommandError> extract_observation_replay_provenance_neighborhood(
    const AppSnapshot& snapshot, const std::string& label, const std::string& lineage_id,
    const std::vector<core::canonical::Observation>& observations, ProvenanceNeighborhoodSeed seed,
    std::uint32_t radius) {
  return neighborhood_of_replay(snapshot, snapshot.replay_observations_result(label, lineage_id, observations),
                                std::move(seed), radius);
}

std::expected<ProvenanceNeighborhood, AppCommandError> extract_scenario_provenance_neighborhood(
    const AppSnapshot& snapshot, const std::filesystem::path& scenario, const std::string& lineage_id,
    ProvenanceNeighborhoodSeed seed, std::uint32_t radius) {
  return neighborhood_of_replay(snapshot, snapshot.replay_scenario_result(scenario, lineage_id), std::move(seed),
                                radius);
}

std::expected<ProvenanceNeighborhood, AppCommandError> execute_extract_provenance_neighborhood(
    const std::filesystem::path& start, ProvenanceNeighborhoodSeed seed, std::uint32_t radius,
    const std::optional<std::string>& lineage_id) {
  // Without a named lineage a running dev session extracts on its own lineage.
  if (!lineage_id) {
    auto app_dir = shell::manifest::find_app_dir(start.string());
    if (!app_dir) return std::unexpected(AppCommandError{AppCommandError::Manifest{message(app_dir.error())}});
    auto remote =
        try_remote_command(*app_dir, shell::inspection::shell_command::ExtractProvenanceNeighborhood{seed, radius});
    if (!remote) return std::unexpected(std::move(remote.error()));
    if (*remote) {
      if (!(*remote)->ok) return std::unexpected(rejected(std::move((*remote)->message)));
      if (!(*remote)->provenance_neighborhood)
        return std::unexpected(AppCommandError{AppCommandError::UnexpectedResponse{}});
      auto decoded = ProvenanceNeighborhood::from_json_value(*(*remote)->provenance_neighborhood);
      if (!decoded) return std::unexpected(AppCommandError{AppCommandError::UnexpectedResponse{}});
      return std::move(*decoded);
    }
  }
  auto snapshot = AppSnapshot::load_with_redaction_mode(start, RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(snapshot.error());
  return extract_provenance_neighborhood(*snapshot, lineage_id.value_or("default"), std::move(seed), radius);
}

}  // namespace tesmar::cli::app
