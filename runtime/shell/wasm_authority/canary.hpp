// What the managed-cloud readiness canary needs around its run of the evaluator module: the
// request for a lineage's observations with the built-in canary package, and the four digests
// it records as evidence of what the run produced. Portable and pure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/wasm_abi/wasm_abi.hpp"
#include "shell/wasm_authority/error.hpp"

namespace tesmar::shell::wasm_authority {

struct SemanticDigestSet {
  std::string canonical_mapper_exports_digest;
  std::string projections_digest;
  std::string diagnostics_digest;
  std::string checkpoint_digest;
  friend bool operator==(const SemanticDigestSet&, const SemanticDigestSet&) = default;
};

// The canary package: "ontology/schema.dh", "ontology/rules.dh", "mappings/inbound.rhai".
std::vector<wasm_abi::EvaluationPackageFile> default_managed_evaluator_package_files();

wasm_abi::EvaluatorWasmRunRequest evaluator_request_for_observations(
    wasm_abi::RuntimeScope scope, std::vector<wasm_abi::StoredObservation> observations, std::uint64_t target_head);

[[nodiscard]] std::expected<SemanticDigestSet, WasmAuthorityError> semantic_digest_set(
    const wasm_abi::EvaluatorWasmRunOutput& output);

}  // namespace tesmar::shell::wasm_authority
