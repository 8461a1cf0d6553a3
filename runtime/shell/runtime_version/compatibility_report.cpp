#include "shell/runtime_version/compatibility_report.hpp"

#include <span>

#include "core/error/try.hpp"
#include "core/json/record.hpp"
#include "shell/runtime_version/record_reading.hpp"

namespace tesmar::shell::runtime_version {
namespace {

using core::json::Error;
using core::json::RecordReader;
using core::json::Value;
using detail::enum_from;
using detail::string_list;

constexpr std::array<std::string_view, 6> kStatuses = {"current", "compatible",  "degraded",
                                                       "stale",   "unsupported", "unknown"};
constexpr std::array<std::string_view, 4> kSeverities = {"info", "warning", "degraded", "blocking"};
constexpr std::array<std::string_view, 6> kActions = {"publish",
                                                      "promote",
                                                      "hosted_worldview_refresh",
                                                      "hosted_chat_send",
                                                      "hosted_effect_execution",
                                                      "read_only_inspection"};

constexpr std::string_view kIdentityMissing = "runtime.compatibility.identity_missing";
constexpr std::string_view kContractMismatch = "runtime.compatibility.contract_mismatch";
constexpr std::string_view kBrokerMismatch = "runtime.compatibility.effect_broker_contract_mismatch";

void optional_string(core::json::Writer& w, std::string_view key, const std::optional<std::string>& value) {
  w.key(key);
  if (value) {
    w.string(*value);
  } else {
    w.null();
  }
}

void optional_identity(core::json::Writer& w, std::string_view key, const std::optional<RuntimeIdentity>& identity) {
  w.key(key);
  if (identity) {
    identity->write_json(w);
  } else {
    w.null();
  }
}

std::expected<std::optional<RuntimeIdentity>, Error> optional_identity_from(const RecordReader& r,
                                                                            std::string_view key) {
  const Value* v = r.find(key);
  if (v == nullptr || v->is_null()) return std::optional<RuntimeIdentity>{};
  return std::optional<RuntimeIdentity>(TESMAR_TRY(runtime_identity_from_json(*v)));
}

std::expected<RuntimeCompatibilityDiagnostic, Error> diagnostic_from_json(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct RuntimeCompatibilityDiagnostic"));
  RuntimeCompatibilityDiagnostic out;
  out.code = TESMAR_TRY(r.string("code"));
  out.severity = TESMAR_TRY(enum_from<RuntimeDiagnosticSeverity>(*TESMAR_TRY(r.required("severity")), kSeverities));
  out.message = TESMAR_TRY(r.string("message"));
  out.remediation = TESMAR_TRY(r.string("remediation"));
  out.component = TESMAR_TRY(r.optional_string("component"));
  out.action = TESMAR_TRY(r.optional_string("action"));
  return out;
}

std::expected<RuntimeActionAvailability, Error> availability_from_json(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct RuntimeActionAvailability"));
  RuntimeActionAvailability out;
  out.available = TESMAR_TRY(r.boolean("available"));
  out.severity = TESMAR_TRY(enum_from<RuntimeDiagnosticSeverity>(*TESMAR_TRY(r.required("severity")), kSeverities));
  out.diagnostics = TESMAR_TRY(string_list(*TESMAR_TRY(r.required("diagnostics"))));
  return out;
}

std::expected<RuntimeCompatibilityActions, Error> actions_from_json(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct RuntimeCompatibilityActions"));
  RuntimeCompatibilityActions out;
  for (std::size_t i = 0; i < kRuntimeActionCount; ++i) {
    out.by_action[i] = TESMAR_TRY(availability_from_json(*TESMAR_TRY(r.required(kActions[i]))));
  }
  return out;
}

}  // namespace

std::string_view compatibility_status_text(RuntimeCompatibilityStatus status) {
  return kStatuses[static_cast<std::size_t>(status)];
}
std::string_view severity_text(RuntimeDiagnosticSeverity severity) {
  return kSeverities[static_cast<std::size_t>(severity)];
}
std::string_view runtime_action_text(RuntimeAction action) { return kActions[static_cast<std::size_t>(action)]; }

RuntimeCompatibilityDiagnostic RuntimeCompatibilityDiagnostic::blocking(std::string code, std::string message,
                                                                        std::string remediation,
                                                                        std::optional<std::string> component,
                                                                        std::optional<std::string> action) {
  return RuntimeCompatibilityDiagnostic{std::move(code),      RuntimeDiagnosticSeverity::Blocking,
                                        std::move(message),   std::move(remediation),
                                        std::move(component), std::move(action)};
}

void RuntimeCompatibilityDiagnostic::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("code", code);
  w.member("severity", severity_text(severity));
  w.member("message", message);
  w.member("remediation", remediation);
  optional_string(w, "component", component);
  optional_string(w, "action", action);
  w.end_object();
}

void RuntimeActionAvailability::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.key("available");
  w.boolean(available);
  w.member("severity", severity_text(severity));
  w.key("diagnostics");
  w.begin_array();
  for (const auto& code : diagnostics) w.string(code);
  w.end_array();
  w.end_object();
}

void RuntimeCompatibilityActions::set_unavailable(RuntimeAction action, std::string_view code) {
  by_action[static_cast<std::size_t>(action)] =
      RuntimeActionAvailability{false, RuntimeDiagnosticSeverity::Blocking, {std::string(code)}};
}

void RuntimeCompatibilityActions::write_json(core::json::Writer& w) const {
  w.begin_object();
  for (std::size_t i = 0; i < kRuntimeActionCount; ++i) {
    w.key(kActions[i]);
    by_action[i].write_json(w);
  }
  w.end_object();
}

const RuntimeCompatibilityDiagnostic* RuntimeCompatibilityReport::blocking_diagnostic_for_action(
    RuntimeAction action) const {
  for (const auto& d : diagnostics) {
    if (d.severity == RuntimeDiagnosticSeverity::Blocking && d.action && *d.action == runtime_action_text(action)) {
      return &d;
    }
  }
  return nullptr;
}

void RuntimeCompatibilityReport::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("version", version);
  w.member("status", compatibility_status_text(status));
  w.key("local_identity");
  local_identity.write_json(w);
  optional_identity(w, "management_identity", management_identity);
  optional_identity(w, "runtime_cell_identity", runtime_cell_identity);
  optional_identity(w, "hosted_evaluator_identity", hosted_evaluator_identity);
  optional_identity(w, "effect_broker_identity", effect_broker_identity);
  w.key("activation_epoch");
  if (activation_epoch) {
    w.unsigned_integer(*activation_epoch);
  } else {
    w.null();
  }
  optional_string(w, "evaluator_digest", evaluator_digest);
  optional_string(w, "package_digest", package_digest);
  w.key("diagnostics");
  w.begin_array();
  for (const auto& d : diagnostics) d.write_json(w);
  w.end_array();
  w.key("actions");
  actions.write_json(w);
  w.member("checked_at", checked_at);
  optional_string(w, "expires_at", expires_at);
  w.key("minimum_required_receipt_contracts");
  w.begin_object();
  for (const auto& [kind, id] : minimum_required_receipt_contracts) w.member(kind, id);
  w.end_object();
  w.end_object();
}

RuntimeCompatibilityReport runtime_compatibility_report(RuntimeCompatibilityInput input) {
  RuntimeCompatibilityReport report;
  for (const auto& [kind, contract] : current_platform_receipt_contracts()) {
    report.minimum_required_receipt_contracts.emplace(kind, contract.contract_id);
  }
  auto& actions = report.actions;
  auto& diagnostics = report.diagnostics;
  const auto& local = input.local_identity;
  auto block_all_but_inspection = [&](std::string_view code) {
    for (std::size_t i = 0; i < kRuntimeActionCount; ++i) {
      if (static_cast<RuntimeAction>(i) != RuntimeAction::ReadOnlyInspection) {
        actions.set_unavailable(static_cast<RuntimeAction>(i), code);
      }
    }
  };

  if (!input.management_available || !input.management_identity) {
    diagnostics.push_back(
        RuntimeCompatibilityDiagnostic{std::string(kIdentityMissing), RuntimeDiagnosticSeverity::Degraded,
                                       "Management-plane runtime identity is unavailable.",
                                       "Refresh cloud status and ensure the management plane exposes runtime identity.",
                                       "cloud_management", std::nullopt});
    actions.set_unavailable(RuntimeAction::Publish, kIdentityMissing);
    actions.set_unavailable(RuntimeAction::Promote, kIdentityMissing);
  }
  if (!input.runtime_cell_available || !input.runtime_cell_identity) {
    diagnostics.push_back(RuntimeCompatibilityDiagnostic::blocking(
        std::string(kIdentityMissing), "Runtime-cell identity is unavailable for hosted execution.",
        "Verify the hosted runtime cell is reachable and exposes runtime identity.", "cloud_runtime_cell",
        "hosted_worldview_refresh"));
    actions.set_unavailable(RuntimeAction::HostedWorldviewRefresh, kIdentityMissing);
    actions.set_unavailable(RuntimeAction::HostedChatSend, kIdentityMissing);
    actions.set_unavailable(RuntimeAction::HostedEffectExecution, kIdentityMissing);
  }

  for (const auto* remote : {&input.management_identity, &input.runtime_cell_identity, &input.hosted_evaluator_identity,
                             &input.effect_broker_identity}) {
    if (!*remote) continue;
    const RuntimeIdentity& id = **remote;
    const std::string component(endpoint_family_text(id.endpoint_family));
    if (id.runtime_contract_version != local.runtime_contract_version) {
      diagnostics.push_back(RuntimeCompatibilityDiagnostic::blocking(
          std::string(kContractMismatch),
          "Runtime contract mismatch for " + component + ": local " + local.runtime_contract_version + " remote " +
              id.runtime_contract_version + ".",
          "Upgrade the older runtime component and retry the action.", component, std::nullopt));
      block_all_but_inspection(kContractMismatch);
    }
    bool abi_supported = false;
    for (const auto& abi : id.supported_evaluator_abi_versions) abi_supported |= abi == local.evaluator_abi_version;
    if (id.wit_contract_digest != local.wit_contract_digest || !abi_supported) {
      diagnostics.push_back(RuntimeCompatibilityDiagnostic::blocking(
          std::string(kContractMismatch),
          "Evaluator ABI/WIT mismatch for " + component + "; local ABI " + local.evaluator_abi_version + " local WIT " +
              local.wit_contract_digest + " remote WIT " + id.wit_contract_digest + ".",
          "Republish with a runtime/evaluator pair built from the same Tesmar release.", component,
          "hosted_worldview_refresh"));
      block_all_but_inspection(kContractMismatch);
    }
    if (id.endpoint_family == RuntimeEndpointFamily::CloudRuntimeCell ||
        id.endpoint_family == RuntimeEndpointFamily::ManagedEffectBroker) {
      const std::string_view expected = effect_broker_contract_for(id.endpoint_family);
      if (id.effect_broker_contract_version != expected) {
        diagnostics.push_back(RuntimeCompatibilityDiagnostic::blocking(
            std::string(kBrokerMismatch),
            "Effect broker contract mismatch for " + component + ": expected " + std::string(expected) + " remote " +
                id.effect_broker_contract_version + ".",
            "Upgrade the managed effect broker before executing hosted effects.", component,
            "hosted_effect_execution"));
        actions.set_unavailable(RuntimeAction::HostedEffectExecution, kBrokerMismatch);
        actions.set_unavailable(RuntimeAction::HostedChatSend, kBrokerMismatch);
      }
    }
  }

  for (auto& d : input.diagnostics) {
    if (d.severity == RuntimeDiagnosticSeverity::Blocking) {
      actions.set_unavailable(RuntimeAction::HostedChatSend, d.code);
      actions.set_unavailable(RuntimeAction::HostedEffectExecution, d.code);
    }
    diagnostics.push_back(std::move(d));
  }

  auto any = [&](RuntimeDiagnosticSeverity s) {
    for (const auto& d : diagnostics) {
      if (d.severity == s) return true;
    }
    return false;
  };
  if (any(RuntimeDiagnosticSeverity::Blocking)) {
    report.status = RuntimeCompatibilityStatus::Unsupported;
  } else if (any(RuntimeDiagnosticSeverity::Degraded)) {
    report.status = RuntimeCompatibilityStatus::Degraded;
  } else if (any(RuntimeDiagnosticSeverity::Warning)) {
    report.status = RuntimeCompatibilityStatus::Compatible;
  } else {
    report.status = RuntimeCompatibilityStatus::Current;
  }

  report.local_identity = std::move(input.local_identity);
  report.management_identity = std::move(input.management_identity);
  report.runtime_cell_identity = std::move(input.runtime_cell_identity);
  report.hosted_evaluator_identity = std::move(input.hosted_evaluator_identity);
  report.effect_broker_identity = std::move(input.effect_broker_identity);
  report.activation_epoch = input.activation_epoch;
  report.evaluator_digest = std::move(input.evaluator_digest);
  report.package_digest = std::move(input.package_digest);
  report.checked_at = current_timestamp();
  return report;
}

std::optional<RuntimeCompatibilityDiagnostic> validate_platform_receipt_payload(std::string_view kind,
                                                                                const Value& payload) {
  constexpr std::string_view kRequired = "llm.assistant_reply_result/v2";
  if (kind != "llm.assistant_reply_result") return std::nullopt;
  const auto found = assistant_reply_result_contract_id(payload);
  if (found && *found == kRequired) return std::nullopt;
  return RuntimeCompatibilityDiagnostic::blocking(
      "runtime.compatibility.receipt_contract_mismatch",
      "ReceiptContractMismatch: " + std::string(kind) + " used " + found.value_or("unknown") + "; required " +
          std::string(kRequired) + ".",
      "Upgrade the runtime/template producing hosted LLM receipts, then republish the workspace.", "receipt_contract",
      "hosted_chat_send");
}

std::expected<RuntimeCompatibilityReport, Error> runtime_compatibility_report_from_json(const Value& v) {
  auto r = TESMAR_TRY(RecordReader::open(v, "struct RuntimeCompatibilityReport"));
  RuntimeCompatibilityReport out;
  out.version = TESMAR_TRY(r.string("version"));
  out.status = TESMAR_TRY(enum_from<RuntimeCompatibilityStatus>(*TESMAR_TRY(r.required("status")), kStatuses));
  out.local_identity = TESMAR_TRY(runtime_identity_from_json(*TESMAR_TRY(r.required("local_identity"))));
  out.management_identity = TESMAR_TRY(optional_identity_from(r, "management_identity"));
  out.runtime_cell_identity = TESMAR_TRY(optional_identity_from(r, "runtime_cell_identity"));
  out.hosted_evaluator_identity = TESMAR_TRY(optional_identity_from(r, "hosted_evaluator_identity"));
  out.effect_broker_identity = TESMAR_TRY(optional_identity_from(r, "effect_broker_identity"));
  if (const Value* epoch = r.find("activation_epoch"); epoch != nullptr && !epoch->is_null()) {
    out.activation_epoch = TESMAR_TRY(core::json::read_u64(*epoch));
  }
  out.evaluator_digest = TESMAR_TRY(r.optional_string("evaluator_digest"));
  out.package_digest = TESMAR_TRY(r.optional_string("package_digest"));
  const auto* diagnostics = TESMAR_TRY(r.array("diagnostics"));
  for (const auto& d : *diagnostics) out.diagnostics.push_back(TESMAR_TRY(diagnostic_from_json(d)));
  out.actions = TESMAR_TRY(actions_from_json(*TESMAR_TRY(r.required("actions"))));
  out.checked_at = TESMAR_TRY(r.string("checked_at"));
  out.expires_at = TESMAR_TRY(r.optional_string("expires_at"));
  const Value* contracts = TESMAR_TRY(r.required("minimum_required_receipt_contracts"));
  if (!contracts->is_object()) return std::unexpected(core::json::invalid_type(*contracts, "a map"));
  for (const auto& [kind, id] : contracts->as_object()) {
    out.minimum_required_receipt_contracts.emplace(kind, TESMAR_TRY(core::json::read_string(id)));
  }
  return out;
}

}  // namespace tesmar::shell::runtime_version
