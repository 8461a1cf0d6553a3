// The shadow reference replay: a second evaluation of the same program, compiled with body
// planning off and evaluated round by round with the plain body evaluator only, from an empty
// state over an in-memory observation list. Its state keeps rule justifications in place of
// provenance edges and is digested in its own domain ("shadow_revision"), so it can never be
// mistaken for a product revision. The verification engine compares its facts, intents,
// contradictions, mutations and invariant violations with the product replay's.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/evaluator/compile.hpp"
#include "shell/evaluator/helpers.hpp"
#include "shell/evaluator/justification.hpp"
#include "shell/evaluator/records.hpp"
#include "shell/helper/helper_registry.hpp"
#include "shell/replay/replay.hpp"

namespace tesmar::shell::replay {

class ShadowEvaluatorRuntime {
 public:
  static std::expected<ShadowEvaluatorRuntime, evaluator::EvaluatorBuildError> compile_with_rule_shapes(
      evaluator::OntologyProgram program, std::span<const helper::HelperSource> helper_sources,
      const std::vector<evaluator::EvaluatorRuleShape>& rule_shapes = {});
  // A runtime over a program compiled without planning and an already built registry (or none).
  ShadowEvaluatorRuntime(evaluator::CompiledProgram program, std::shared_ptr<const evaluator::HelperRegistry> helpers);

  const evaluator::CompiledProgram& program() const { return program_; }
  const evaluator::HelperRegistry& helpers() const { return *helpers_; }

 private:
  evaluator::CompiledProgram program_;
  std::shared_ptr<const evaluator::HelperRegistry> helpers_;
};

struct ShadowEvaluatorState {
  std::uint64_t observation_head = 0;
  std::vector<evaluator::CheckpointAtomBatch> atom_batches;
  std::vector<evaluator::MaterializedFact> facts;
  std::vector<evaluator::MaterializedFact> intents;
  std::vector<evaluator::MaterializedContradiction> contradictions;
  std::vector<evaluator::MutationRecord> assertions;
  std::vector<evaluator::MutationRecord> retractions;
  std::vector<evaluator::InvariantViolation> invariant_violations;
  std::vector<evaluator::ProvenanceRuleJustification> provenance_justifications;
  friend bool operator==(const ShadowEvaluatorState&, const ShadowEvaluatorState&) = default;

  // The lists shared with the checkpoint state are ordered as it orders them; justifications by
  // id, the first of equal ids kept. Idempotent.
  void canonicalize();
  // hash_bytes("shadow_revision", compact JSON). Does not canonicalize.
  evaluator::Eval<std::string> revision_digest() const;

  void write_json(json::Writer& w) const;
  std::string to_json(json::Layout layout = json::Layout::Compact) const;
};

struct ShadowEvaluatorReplayResult {
  ReplaySummary summary;
  ShadowEvaluatorState state;
};

ReplayResult<ShadowEvaluatorReplayResult> replay_shadow_evaluator_observations(
    std::string_view label, const std::vector<Observation>& observations, MapperList mappers,
    const ShadowEvaluatorRuntime& runtime);

}  // namespace tesmar::shell::replay
