// The host of the evaluator module: the module's manifest and digests, admission of a module
// into a compiled-module cache (no imports, the entry point runs are made through, the memory
// protocol, declared memory within the run's budget), and sandboxed runs over runtime/wasm:
// a fresh store per run, the request's fuel, its memory cap enforced while the module runs,
// and its output byte budget on both the request and the output. One process-wide runner
// behind a mutex held for a whole run serves the embedded module. Host-only (`*_host.cpp`).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "shell/wasm_abi/wasm_abi.hpp"
#include "shell/wasm_authority/error.hpp"
#include "wasm/module/module.hpp"

namespace tesmar::shell::wasm_authority {

inline constexpr std::string_view kRuntimeRoleTag = "tesmar.wasm-authoritative-runtime.v1";
inline constexpr std::string_view kRuntimeProfileDigest = "sha256:tesmar-runtime-profile-v1";
inline constexpr std::string_view kEvaluatorEntrypoint = "tesmar_evaluator_entry";

// The interface text of the module (WIT) and its digest, the evaluator interface digest.
std::string_view evaluator_wit_text();
std::string evaluator_wit_digest();

struct WasmEvaluatorComponentManifest {
  std::string evaluator_abi_version;
  std::string component_digest;
  std::string wit_digest;
  std::string runtime_profile_digest;
  std::string entrypoint;
  bool guest_memory_abi = true;

  static WasmEvaluatorComponentManifest embedded_signed_production_reference();
  [[nodiscard]] std::expected<void, WasmAuthorityError> validate() const;
};
WasmEvaluatorComponentManifest embedded_evaluator_component_manifest();

struct WasmCompiledModuleCacheMaterial {
  std::string engine_version;
  std::string target;
  static WasmCompiledModuleCacheMaterial current();
};

struct WasmEvaluatorComponentAdmissionReceipt {
  std::string runtime_role;
  std::string evaluator_abi_version;
  std::string component_digest;
  std::string wit_digest;
  std::string runtime_profile_digest;
  std::string cache_key;
  std::uint64_t memory_bytes = 0;  // declared minimum sizes of the exported memories
  bool guest_memory_abi_exports = false;
  bool guest_memory_abi = false;
};

struct CachedEvaluatorComponent {
  WasmEvaluatorComponentAdmissionReceipt identity;
  std::shared_ptr<const wasm::Module> module;
};

enum class EvaluatorRunRole { Authoritative, GenericInterpreter };

struct WasmEvaluatorRunReceipt {
  std::string runtime_role;
  std::string component_digest;
  std::string wit_digest;
  std::string evaluator_abi_version;
  std::string runtime_profile_digest;
  std::string cache_key;
  wasm_abi::EvaluatorWasmRunOutput output;
  bool generic_interpreter = false;
};

// What one protocol run left in the module's output buffer, before it is decoded.
struct GuestProtocolRun {
  std::int32_t status = 0;
  std::string bytes;
  std::uint64_t fuel_consumed = 0;
};

class EvaluatorModuleRunner {
 public:
  [[nodiscard]] std::expected<WasmEvaluatorComponentAdmissionReceipt, WasmAuthorityError> admit_component(
      WasmEvaluatorComponentManifest manifest, std::span<const std::uint8_t> bytes,
      const wasm_abi::EvaluatorResourceLimits& limits);
  [[nodiscard]] std::expected<WasmEvaluatorRunReceipt, WasmAuthorityError> run_with_role(
      EvaluatorRunRole role, WasmEvaluatorComponentManifest manifest, wasm_abi::EvaluatorWasmRunRequest request,
      std::span<const std::uint8_t> bytes);
  std::size_t cache_size() const { return cache_.size(); }
  // How many modules this runner compiled (admissions that got as far as compiling).
  std::size_t compilations() const { return compilations_; }

 private:
  std::map<std::string, CachedEvaluatorComponent, std::less<>> cache_;
  std::size_t compilations_ = 0;
};

std::string cache_key(const WasmEvaluatorComponentManifest& manifest);

// One run of the linear-memory protocol; the raw output and the status.
[[nodiscard]] std::expected<GuestProtocolRun, WasmAuthorityError> run_guest_protocol(
    const CachedEvaluatorComponent& component, const wasm_abi::EvaluatorWasmRunRequest& request);
// The same, decoded: the output of status 0, or the module's own message of any other status.
[[nodiscard]] std::expected<wasm_abi::EvaluatorWasmRunOutput, WasmAuthorityError> run_guest_memory_abi_entrypoint(
    const CachedEvaluatorComponent& component, const wasm_abi::EvaluatorWasmRunRequest& request);

// Runs the embedded module in the authoritative role through the process-wide runner.
[[nodiscard]] std::expected<WasmEvaluatorRunReceipt, WasmAuthorityError> run_embedded_authoritative_evaluator(
    wasm_abi::EvaluatorWasmRunRequest request);
// The process-wide runner's compilations so far (a second run compiles nothing).
std::size_t embedded_runner_compilations();

}  // namespace tesmar::shell::wasm_authority
