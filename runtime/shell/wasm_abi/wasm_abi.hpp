// The two documents exchanged with the sandboxed evaluator module: the run request the host
// writes into the module's memory and the run output the module hands back (or the in-process
// derivation builds), both tagged "tesmar.evaluator-wasm-abi.v1", with their JSON forms and the
// two checks (`validate` before a run, `validate_for` after it). Read and written by the module
// host and by the module itself, so everything here is portable: no I/O, no exceptions.
// Keys are written in declaration order; an absent optional value is written as null.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "shell/capabilities/effect_runtime_policy.hpp"
#include "shell/runtime_api/runtime_projection.hpp"
#include "shell/store/types.hpp"

namespace tesmar::shell::wasm_abi {

namespace json = core::json;
using capabilities::RuntimeScope;
using runtime_api::RuntimeProjectionRecord;
using store::StoredObservation;

inline constexpr std::string_view kEvaluatorWasmAbiVersion = "tesmar.evaluator-wasm-abi.v1";

struct EvaluationPackageFile {
  std::string path;
  std::string content;
  friend bool operator==(const EvaluationPackageFile&, const EvaluationPackageFile&) = default;
};

struct EvaluationPackageRef {
  std::string package_digest;
  std::string evaluator_digest;
  std::string hosted_abi_version;
  std::string package_uri;
  std::vector<EvaluationPackageFile> package_files;
  friend bool operator==(const EvaluationPackageRef&, const EvaluationPackageRef&) = default;
};

struct EvaluatorCheckpointInput {
  std::string checkpoint_digest;
  std::uint64_t observation_head = 0;
  std::string format;
  std::string bytes;  // raw bytes, written as a list of integers 0 to 255
  friend bool operator==(const EvaluatorCheckpointInput&, const EvaluatorCheckpointInput&) = default;
};
using EvaluatorCheckpointOutput = EvaluatorCheckpointInput;

struct EvaluatorProjectionRequest {
  std::uint64_t target_observation_head = 0;
  bool include_facts = false;
  bool include_intents = false;
  bool include_effect_candidates = false;
  bool include_provenance = false;
  friend bool operator==(const EvaluatorProjectionRequest&, const EvaluatorProjectionRequest&) = default;
};

struct EvaluatorResourceLimits {
  std::uint64_t max_fuel = 0;
  std::uint64_t max_memory_bytes = 0;
  std::uint64_t max_checkpoint_bytes = 0;
  std::uint64_t max_output_bytes = 0;
  friend bool operator==(const EvaluatorResourceLimits&, const EvaluatorResourceLimits&) = default;
};

struct WasmAbiError;

struct EvaluatorWasmRunRequest {
  std::string abi_version{kEvaluatorWasmAbiVersion};
  RuntimeScope scope;
  EvaluationPackageRef package;
  std::uint64_t activation_epoch = 0;
  std::optional<EvaluatorCheckpointInput> checkpoint;
  std::vector<StoredObservation> raw_observation_delta;
  EvaluatorProjectionRequest projection_request;
  EvaluatorResourceLimits resource_limits;
  friend bool operator==(const EvaluatorWasmRunRequest&, const EvaluatorWasmRunRequest&) = default;

  [[nodiscard]] std::expected<void, WasmAbiError> validate() const;
  void write_json(json::Writer& w) const;
  std::string to_json() const;  // compact
  [[nodiscard]] static std::expected<EvaluatorWasmRunRequest, json::Error> from_json(std::string_view text);
};

struct CanonicalMapperExportRecord {
  std::uint64_t observation_id = 0;
  std::string observation_kind;
  std::string mapper_output_digest;
  std::uint64_t atom_count = 0;
  friend bool operator==(const CanonicalMapperExportRecord&, const CanonicalMapperExportRecord&) = default;
  void write_json(json::Writer& w) const;
};

struct WasmDiagnostic {
  std::string code;
  std::string message;
  std::optional<std::uint64_t> observation_id;
  friend bool operator==(const WasmDiagnostic&, const WasmDiagnostic&) = default;
  void write_json(json::Writer& w) const;
};

struct WasmResourceUsage {
  std::uint64_t fuel_consumed = 0;
  std::uint64_t peak_memory_bytes = 0;
  std::uint64_t output_bytes = 0;
  bool cold_start = false;
  friend bool operator==(const WasmResourceUsage&, const WasmResourceUsage&) = default;
};

struct EvaluatorWasmRunOutput {
  std::string abi_version{kEvaluatorWasmAbiVersion};
  RuntimeScope scope;
  std::uint64_t observation_head = 0;
  std::vector<CanonicalMapperExportRecord> canonical_mapper_exports;
  std::vector<RuntimeProjectionRecord> projections;
  std::vector<WasmDiagnostic> diagnostics;
  EvaluatorCheckpointOutput checkpoint;
  WasmResourceUsage resource_usage;
  friend bool operator==(const EvaluatorWasmRunOutput&, const EvaluatorWasmRunOutput&) = default;

  [[nodiscard]] std::expected<void, WasmAbiError> validate_for(const EvaluatorWasmRunRequest& request) const;
  void write_json(json::Writer& w) const;
  std::string to_json() const;  // compact
  [[nodiscard]] static std::expected<EvaluatorWasmRunOutput, json::Error> from_json(std::string_view text);
};

// Compact JSON texts of the output's lists, the forms that are digested.
std::string mapper_exports_json(const std::vector<CanonicalMapperExportRecord>& exports);
std::string projections_json(const std::vector<RuntimeProjectionRecord>& projections);
std::string diagnostics_json(const std::vector<WasmDiagnostic>& diagnostics);

struct WasmAbiError {
  struct UnsupportedAbiVersion {
    std::string found;
    std::string expected;
  };
  struct InvalidScope {
    capabilities::HostAdapterError error;
  };
  struct ZeroResourceLimit {
    std::string_view field;
  };
  struct ScopePackageDigestMismatch {};
  struct ScopeEvaluatorDigestMismatch {};
  struct ActivationEpochMismatch {};
  struct BlankField {
    std::string_view field;
  };
  struct CheckpointTooLarge {
    std::uint64_t bytes = 0;
    std::uint64_t limit = 0;
  };
  struct ScopeMismatch {};
  struct ObservationHeadBeyondTarget {};
  struct OutputBytesExceeded {
    std::uint64_t reported = 0;
    std::uint64_t limit = 0;
  };
  struct PeakMemoryExceeded {
    std::uint64_t reported = 0;
    std::uint64_t limit = 0;
  };
  struct ProjectionHeadBeyondOutput {
    std::uint64_t projection_head = 0;
    std::uint64_t output_head = 0;
  };
  std::variant<UnsupportedAbiVersion, InvalidScope, ZeroResourceLimit, ScopePackageDigestMismatch,
               ScopeEvaluatorDigestMismatch, ActivationEpochMismatch, BlankField, CheckpointTooLarge, ScopeMismatch,
               ObservationHeadBeyondTarget, OutputBytesExceeded, PeakMemoryExceeded, ProjectionHeadBeyondOutput>
      value;
};
// A developer's description of the error; the system itself never shows one to users.
std::string message(const WasmAbiError& e);

[[nodiscard]] std::expected<void, WasmAbiError> validate_abi_version(std::string_view found, std::string_view expected);

}  // namespace tesmar::shell::wasm_abi
