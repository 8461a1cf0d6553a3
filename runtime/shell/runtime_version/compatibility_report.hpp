// The runtime compatibility report: the local engine's identity held against the identities of
// the hosted roles (management plane, runtime cell, hosted evaluator, managed effect broker),
// with an overall status, the availability of each of the six actions and coded diagnostics.
// The builder is a pure function of its input; the cloud commands decide where the remote
// identities come from (built here, or fetched from the service) and store the report in their
// deployment and activation records. Also the check of a receipt payload against the platform
// receipt contracts.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "shell/runtime_version/runtime_identity.hpp"

namespace tesmar::shell::runtime_version {

enum class RuntimeCompatibilityStatus { Current, Compatible, Degraded, Stale, Unsupported, Unknown };
std::string_view compatibility_status_text(RuntimeCompatibilityStatus status);

// Increasing order of gravity.
enum class RuntimeDiagnosticSeverity { Info, Warning, Degraded, Blocking };
std::string_view severity_text(RuntimeDiagnosticSeverity severity);

enum class RuntimeAction {
  Publish,
  Promote,
  HostedWorldviewRefresh,
  HostedChatSend,
  HostedEffectExecution,
  ReadOnlyInspection
};
inline constexpr std::size_t kRuntimeActionCount = 6;
std::string_view runtime_action_text(RuntimeAction action);

struct RuntimeCompatibilityDiagnostic {
  std::string code;
  RuntimeDiagnosticSeverity severity = RuntimeDiagnosticSeverity::Info;
  std::string message;
  std::string remediation;
  std::optional<std::string> component;
  std::optional<std::string> action;

  static RuntimeCompatibilityDiagnostic blocking(std::string code, std::string message, std::string remediation,
                                                 std::optional<std::string> component,
                                                 std::optional<std::string> action);
  void write_json(core::json::Writer& w) const;
};

struct RuntimeActionAvailability {
  bool available = true;
  RuntimeDiagnosticSeverity severity = RuntimeDiagnosticSeverity::Info;
  std::vector<std::string> diagnostics;
  void write_json(core::json::Writer& w) const;
};

struct RuntimeCompatibilityActions {
  // Indexed by RuntimeAction.
  std::array<RuntimeActionAvailability, kRuntimeActionCount> by_action;

  const RuntimeActionAvailability& at(RuntimeAction action) const {
    return by_action[static_cast<std::size_t>(action)];
  }
  // The action keeps only the code of the last diagnostic that blocked it.
  void set_unavailable(RuntimeAction action, std::string_view code);
  void write_json(core::json::Writer& w) const;
};

struct RuntimeCompatibilityReport {
  std::string version = "tesmar.runtime-compatibility.v1";
  RuntimeCompatibilityStatus status = RuntimeCompatibilityStatus::Current;
  RuntimeIdentity local_identity;
  std::optional<RuntimeIdentity> management_identity;
  std::optional<RuntimeIdentity> runtime_cell_identity;
  std::optional<RuntimeIdentity> hosted_evaluator_identity;
  std::optional<RuntimeIdentity> effect_broker_identity;
  std::optional<std::uint64_t> activation_epoch;
  std::optional<std::string> evaluator_digest;
  std::optional<std::string> package_digest;
  std::vector<RuntimeCompatibilityDiagnostic> diagnostics;
  RuntimeCompatibilityActions actions;
  std::string checked_at;
  std::optional<std::string> expires_at;
  std::map<std::string, std::string> minimum_required_receipt_contracts;

  // The first blocking diagnostic that names the action; diagnostics without an action never count.
  const RuntimeCompatibilityDiagnostic* blocking_diagnostic_for_action(RuntimeAction action) const;
  void write_json(core::json::Writer& w) const;
};

struct RuntimeCompatibilityInput {
  std::optional<std::uint64_t> activation_epoch;
  RuntimeIdentity local_identity;
  std::vector<RuntimeCompatibilityDiagnostic> diagnostics;
  std::optional<RuntimeIdentity> management_identity;
  std::optional<RuntimeIdentity> runtime_cell_identity;
  std::optional<RuntimeIdentity> hosted_evaluator_identity;
  std::optional<RuntimeIdentity> effect_broker_identity;
  std::optional<std::string> evaluator_digest;
  std::optional<std::string> package_digest;
  bool management_available = false;
  bool runtime_cell_available = false;
};

RuntimeCompatibilityReport runtime_compatibility_report(RuntimeCompatibilityInput input);

// Nothing when the payload satisfies the platform contract of its kind, else a blocking
// "runtime.compatibility.receipt_contract_mismatch" diagnostic for hosted chat.
std::optional<RuntimeCompatibilityDiagnostic> validate_platform_receipt_payload(std::string_view kind,
                                                                                const core::json::Value& payload);

std::expected<RuntimeCompatibilityReport, core::json::Error> runtime_compatibility_report_from_json(
    const core::json::Value& v);

}  // namespace tesmar::shell::runtime_version
