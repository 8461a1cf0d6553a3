#include "shell/wasm_authority/canary.hpp"

#include "shell/wasm_authority/derivation.hpp"

namespace tesmar::shell::wasm_authority {
namespace {

constexpr std::string_view kCanarySchema =
    "atom relation source.canary_message(atom_id: text, message_id: text, subject: text)\n"
    "atom relation source.runtime_observation(atom_id: text, observation_ref: text, observation_kind: text)\n"
    "relation canary.message_received(message_id: text, subject: text)\n"
    "relation runtime.observation_received(observation_ref: text, observation_kind: text)\n"
    "relation intent.runtime.log_dev_observation(message_id: text, subject: text)";

constexpr std::string_view kCanaryRules =
    "rule canary.message_received(message_id, subject) :-\n"
    "  source.canary_message(_, message_id, subject).\n"
    "\n"
    "rule runtime.observation_received(observation_ref, observation_kind) :-\n"
    "  source.runtime_observation(_, observation_ref, observation_kind).\n"
    "\n"
    "rule intent.runtime.log_dev_observation(message_id, subject) :-\n"
    "  canary.message_received(message_id, subject).\n"
    "\n"
    "rule intent.runtime.log_dev_observation(observation_ref, observation_kind) :-\n"
    "  runtime.observation_received(observation_ref, observation_kind).\n"
    "\n"
    "invariant one_message_subject(message_id) :-\n"
    "  count canary.message_received(message_id, _) <= 1.";

constexpr std::string_view kCanaryMapper =
    "fn map_observation(obs) {\n"
    "    if obs.kind == \"canary.message.received\" {\n"
    "        let body = parse_json(obs.payload);\n"
    "        return [atom(\"source.canary_message\", #{ message_id: body.message_id, subject: body.subject })];\n"
    "    }\n"
    "    if obs.kind == \"demo.message.received\" {\n"
    "        let body = parse_json(obs.payload);\n"
    "        return [atom(\"source.canary_message\", #{ message_id: obs.ref, subject: body.subject })];\n"
    "    }\n"
    "    [atom(\"source.runtime_observation\", #{ observation_ref: obs.ref, observation_kind: obs.kind })]\n"
    "}";

}  // namespace

std::vector<wasm_abi::EvaluationPackageFile> default_managed_evaluator_package_files() {
  return {{"ontology/schema.dh", std::string(kCanarySchema)},
          {"ontology/rules.dh", std::string(kCanaryRules)},
          {"mappings/inbound.rhai", std::string(kCanaryMapper)}};
}

wasm_abi::EvaluatorWasmRunRequest evaluator_request_for_observations(
    wasm_abi::RuntimeScope scope, std::vector<wasm_abi::StoredObservation> observations, std::uint64_t target_head) {
  wasm_abi::EvaluatorWasmRunRequest request;
  request.package.package_digest = scope.package_digest;
  request.package.evaluator_digest = scope.evaluator_digest;
  request.package.hosted_abi_version = std::string(wasm_abi::kEvaluatorWasmAbiVersion);
  request.package.package_uri = "package://" + scope.package_digest;
  request.package.package_files = default_managed_evaluator_package_files();
  request.activation_epoch = scope.activation_epoch;
  request.scope = std::move(scope);
  request.raw_observation_delta = std::move(observations);
  request.projection_request = {target_head, true, true, true, true};
  request.resource_limits = {250'000'000, 67'108'864, 1'048'576, 1'048'576};
  return request;
}

std::expected<SemanticDigestSet, WasmAuthorityError> semantic_digest_set(
    const wasm_abi::EvaluatorWasmRunOutput& output) {
  return SemanticDigestSet{stable_digest(wasm_abi::mapper_exports_json(output.canonical_mapper_exports)),
                           stable_digest(wasm_abi::projections_json(output.projections)),
                           stable_digest(wasm_abi::diagnostics_json(output.diagnostics)),
                           output.checkpoint.checkpoint_digest};
}

}  // namespace tesmar::shell::wasm_authority
