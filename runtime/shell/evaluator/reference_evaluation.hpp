// The reference evaluation: the stratified naive fixpoint exactly as the contract describes it
// (every round re-evaluates every derive rule over the full relation values, every row is
// recorded with its justification in text-keyed supports). It is the yardstick the semi-naive
// engine is tested against, and the evaluation the runtime falls back on for the states the
// engine hands over (evaluation errors, exotic floats), so that those keep the reference's
// exact outcome and first error.
#pragma once

#include "shell/evaluator/runtime.hpp"

namespace tesmar::shell::evaluator::reference {

Eval<EvaluatorRuntime::DetailedEvaluation> evaluate_with_supports(const CompiledProgram& program,
                                                                  const HelperRegistry& helpers,
                                                                  EvaluatorCheckpointState state);

}  // namespace tesmar::shell::evaluator::reference
