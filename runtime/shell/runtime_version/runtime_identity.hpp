// Runtime identities: how each role of the system (the local command line, the development
// server, the hosted roles) describes the platform contracts it speaks (runtime and API
// contracts, evaluator interface and its digest, effect broker contract, receipt contracts) and
// the components it carries. Identities describe platform compatibility only; what an app's
// evaluation means is its evaluator digest. Used by the server's launch receipt and
// `/v1/runtime/identity`, and by the compatibility checks of the cloud commands.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/writer.hpp"

namespace tesmar::shell::runtime_version {

enum class RuntimeEndpointFamily {
  LocalCli,
  StudioServe,
  CloudManagement,
  CloudRuntimeCell,
  HostedEvaluator,
  ManagedEffectBroker
};
std::string_view endpoint_family_text(RuntimeEndpointFamily family);

enum class RuntimeRole {
  LocalAuthoritative,
  HostedAuthoritative,
  CompatibilityOnly,
  DiagnosticOnly,
  Degraded,
  Deprecated
};
std::string_view runtime_role_text(RuntimeRole role);

enum class RuntimeContractCompatibility { Breaking, NonBreaking };

struct RuntimeReceiptContract {
  std::string kind;
  std::string contract_id;
  std::optional<std::string> schema_digest;
  RuntimeContractCompatibility compatibility = RuntimeContractCompatibility::Breaking;
  void write_json(core::json::Writer& w) const;
};

struct RuntimeIdentityFreshness {
  std::string checked_at;
  std::optional<std::string> expires_at;
  std::string evidence_source = "local_process";
  void write_json(core::json::Writer& w) const;
};

struct RuntimeIdentity {
  std::string version = "tesmar.runtime-identity.v1";
  std::string tesmar_version = "0.4.8-preview.11";
  std::string build_id = "dev";
  std::optional<std::string> built_at;
  RuntimeEndpointFamily endpoint_family = RuntimeEndpointFamily::LocalCli;
  RuntimeRole runtime_role = RuntimeRole::LocalAuthoritative;
  std::string runtime_contract_version = "tesmar.runtime-contract.v1";
  std::string runtime_api_contract_version = "tesmar.runtime-api.v0";
  std::string evaluator_abi_version = "tesmar.evaluator-wasm-abi.v1";
  std::vector<std::string> supported_evaluator_abi_versions = {"tesmar.evaluator-wasm-abi.v1"};
  std::string wit_contract_digest;
  std::string effect_broker_contract_version;
  std::map<std::string, RuntimeReceiptContract> receipt_contracts;
  std::map<std::string, std::string> component_digests;
  RuntimeIdentityFreshness freshness;
  std::string semantic_identity_note =
      "Runtime versions describe platform compatibility only; evaluator_digest remains the semantic identity.";
  // Every member in declared order; absent optional values as null.
  void write_json(core::json::Writer& w) const;
};

// The interface text of the embedded evaluator module (2,397 bytes), digested, never parsed.
inline constexpr std::string_view kEvaluatorInterfaceText =
    "package tesmar:evaluator;\n"
    "\n"
    "interface types {\n"
    "  record runtime-scope {\n"
    "    tenant-id: string,\n"
    "    project-id: string,\n"
    "    app-id: string,\n"
    "    environment-id: string,\n"
    "    lineage-id: string,\n"
    "    evaluator-digest: string,\n"
    "    package-digest: string,\n"
    "    activation-epoch: u64,\n"
    "  }\n"
    "\n"
    "  record package-ref {\n"
    "    package-digest: string,\n"
    "    evaluator-digest: string,\n"
    "    hosted-abi-version: string,\n"
    "    package-uri: string,\n"
    "    package-files: list<package-file>,\n"
    "  }\n"
    "\n"
    "  record package-file {\n"
    "    path: string,\n"
    "    content: string,\n"
    "  }\n"
    "\n"
    "  record stored-observation {\n"
    "    lineage-id: string,\n"
    "    observation-id: u64,\n"
    "    kind: string,\n"
    "    payload: string,\n"
    "    ref: string,\n"
    "    timestamp: string,\n"
    "    source: string,\n"
    "  }\n"
    "\n"
    "  record checkpoint-input {\n"
    "    checkpoint-digest: string,\n"
    "    observation-head: u64,\n"
    "    format: string,\n"
    "    bytes: list<u8>,\n"
    "  }\n"
    "\n"
    "  record projection-request {\n"
    "    target-observation-head: u64,\n"
    "    include-facts: bool,\n"
    "    include-intents: bool,\n"
    "    include-effect-candidates: bool,\n"
    "    include-provenance: bool,\n"
    "  }\n"
    "\n"
    "  record resource-limits {\n"
    "    max-fuel: u64,\n"
    "    max-memory-bytes: u64,\n"
    "    max-checkpoint-bytes: u64,\n"
    "    max-output-bytes: u64,\n"
    "  }\n"
    "\n"
    "  record diagnostic {\n"
    "    code: string,\n"
    "    message: string,\n"
    "    observation-id: option<u64>,\n"
    "  }\n"
    "\n"
    "  record mapper-export {\n"
    "    observation-id: u64,\n"
    "    observation-kind: string,\n"
    "    mapper-output-digest: string,\n"
    "    atom-count: u64,\n"
    "  }\n"
    "\n"
    "  record checkpoint-output {\n"
    "    checkpoint-digest: string,\n"
    "    observation-head: u64,\n"
    "    format: string,\n"
    "    bytes: list<u8>,\n"
    "  }\n"
    "\n"
    "  record resource-usage {\n"
    "    fuel-consumed: u64,\n"
    "    peak-memory-bytes: u64,\n"
    "    output-bytes: u64,\n"
    "    cold-start: bool,\n"
    "  }\n"
    "\n"
    "  record run-request {\n"
    "    abi-version: string,\n"
    "    scope: runtime-scope,\n"
    "    package: package-ref,\n"
    "    activation-epoch: u64,\n"
    "    checkpoint: option<checkpoint-input>,\n"
    "    raw-observation-delta: list<stored-observation>,\n"
    "    projection-request: projection-request,\n"
    "    resource-limits: resource-limits,\n"
    "  }\n"
    "\n"
    "  record run-output {\n"
    "    abi-version: string,\n"
    "    scope: runtime-scope,\n"
    "    observation-head: u64,\n"
    "    canonical-mapper-exports: list<mapper-export>,\n"
    "    projection-json: list<string>,\n"
    "    diagnostics: list<diagnostic>,\n"
    "    checkpoint: checkpoint-output,\n"
    "    resource-usage: resource-usage,\n"
    "  }\n"
    "}\n"
    "\n"
    "world evaluator {\n"
    "  use types.{run-request, run-output};\n"
    "\n"
    "  export evaluate: func(request: run-request) -> run-output;\n"
    "}\n";

// "sha256:" and the digest of the interface text.
std::string evaluator_wit_digest();
// The digest of the embedded evaluator module's bytes (of the empty byte string when the build
// had no wasm32 toolchain).
std::string evaluator_component_digest();

RuntimeIdentity runtime_identity(RuntimeEndpointFamily family, RuntimeRole role);
RuntimeIdentity local_cli_runtime_identity();
RuntimeIdentity studio_serve_runtime_identity();
RuntimeIdentity cloud_management_runtime_identity();
RuntimeIdentity cloud_runtime_cell_identity();
RuntimeIdentity hosted_evaluator_runtime_identity();
RuntimeIdentity managed_effect_broker_runtime_identity();
// The broker contract a family speaks: the hosted execution families (runtime cell, hosted
// evaluator, managed effect broker) the managed cloud one, every other family the local one.
std::string_view effect_broker_contract_for(RuntimeEndpointFamily family);
std::map<std::string, RuntimeReceiptContract> current_platform_receipt_contracts();
// Reading identities fetched from a hosted role or stored in a record: unknown keys are ignored,
// only `built_at` (and the freshness's `expires_at`, a contract's `schema_digest`) may be missing,
// and an enumeration text outside its list is refused.
std::expected<RuntimeEndpointFamily, core::json::Error> endpoint_family_from_text(std::string_view text);
std::expected<RuntimeIdentity, core::json::Error> runtime_identity_from_json(const core::json::Value& v);
std::expected<RuntimeIdentity, core::json::Error> runtime_identity_from_json_text(std::string_view text);

// The contract an assistant reply receipt follows: ".../v2" (nested system context and model
// output), ".../v1" (flat session, message and text), or nothing.
std::optional<std::string> assistant_reply_result_contract_id(const core::json::Value& payload);

// RFC 3339 UTC, the fraction only when the time is not a whole second, trailing zeros removed.
std::string current_timestamp();

}  // namespace tesmar::shell::runtime_version
