// The in-process derivation of an evaluator module's output: the package derivation (parse the
// package's rule files with the second rule-language implementation, run its Rhai mappers on
// every observation, evaluate the atoms and project facts, intents and effect candidates) and
// the generic derivation (one fixed fact, intent and effect per observation). The evaluator
// module compiles this very file, so the module's output and the host's are the same bytes for
// the same request. Portable: no I/O, no clock, no exceptions. Inside the module there is no
// clock at all, so operation counts and the run's fuel bound the mappers there.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "shadow/evaluator/evaluator.hpp"
#include "shell/wasm_abi/wasm_abi.hpp"
#include "shell/wasm_authority/error.hpp"

namespace tesmar::shell::wasm_authority {

using wasm_abi::EvaluatorWasmRunOutput;
using wasm_abi::EvaluatorWasmRunRequest;
using wasm_abi::RuntimeProjectionRecord;

template <class T>
using Result = std::expected<T, WasmAuthorityError>;

// "sha256:" and the lower-case hex SHA-256 of the bytes, without a domain tag.
std::string stable_digest(std::string_view bytes);

[[nodiscard]] Result<EvaluatorWasmRunOutput> derive_package_evaluator_output(const EvaluatorWasmRunRequest& request);
[[nodiscard]] Result<EvaluatorWasmRunOutput> derive_generic_evaluator_output(const EvaluatorWasmRunRequest& request);
// The package derivation when the package carries files, the generic one otherwise.
[[nodiscard]] Result<EvaluatorWasmRunOutput> derive_evaluator_output(const EvaluatorWasmRunRequest& request);

[[nodiscard]] Result<std::vector<RuntimeProjectionRecord>> package_projection_records_from_evaluation(
    const shadow::evaluator::EvaluationResult& result, const EvaluatorWasmRunRequest& request,
    std::uint64_t output_head);
// "intent:{relation}:{digest of the values' compact JSON array}".
std::string package_stable_intent_id(const shadow::evaluator::CommittedFact& intent);
core::json::Value package_provenance_for_fact(
    const shadow::evaluator::CommittedFact& fact,
    const std::vector<shadow::evaluator::ProvenanceRuleJustification>& justifications);
// The capability of an intent relation, chosen by its namespace: the first dotted segment after
// "intent." (the first segment when there is no such prefix), which must equal a key or begin
// with the key followed by "_".
std::string_view package_capability_for_intent(std::string_view relation);

// The shortest decimal digits that read back as the same double, never with an exponent.
std::string float_decimal_text(double value);

}  // namespace tesmar::shell::wasm_authority
