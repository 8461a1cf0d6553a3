// Why-not explanations: for a fact or intent that a fixture's expectation names and the product
// evaluator did not derive, every rule that could derive it is replayed clause by clause against
// the final state under the bindings the tuple fixes, and the report says where the derivation
// stops. It only reads. The binding lists it carries are bounded by the run's work budget; a
// rule whose bindings outgrow it is reported as "unsupported" with the reason.
#pragma once

#include <cstdint>

#include "cli/lang/ir.hpp"
#include "cli/verify/records.hpp"

namespace tesmar::cli::verify {

SpanReport span_report(const lang::diagnostics::SourceSpan& span);

WhyNotTupleReport explain_missing_tuple(const lang::ir::Program& program,
                                        const shell::evaluator::EvaluatorCheckpointState& state,
                                        const WorldTuple& tuple, std::uint64_t budget);

}  // namespace tesmar::cli::verify
