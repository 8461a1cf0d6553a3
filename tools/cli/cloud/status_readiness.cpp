// The Managed Cloud V1 readiness verdict of the status command: read from the management plane's
// answer for a live session, from the local canary otherwise, and a fixed fail-closed verdict
// (production traffic blocked) whenever either cannot be had.
#include <utility>

#include "cli/cloud/status.hpp"
#include "shell/managed_cloud_v1/canary.hpp"
#include "shell/managed_cloud_v1/readiness.hpp"

namespace tesmar::cli::app::cloud {
namespace {

const core::json::Value* member(const core::json::Value* object, std::string_view key) {
  return object != nullptr && object->is_object() ? object->find(key) : nullptr;
}

std::optional<std::string> text_member(const core::json::Value* object, std::string_view key) {
  const core::json::Value* v = member(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

std::string mapped_state(std::string_view raw) {
  if (raw == "degraded" || raw == "Degraded") return "Degraded";
  if (raw == "canary_ready" || raw == "CanaryReady") return "CanaryReady";
  if (raw == "production_ready" || raw == "ProductionReady") return "ProductionReady";
  return "NotReady";
}

}  // namespace

CloudManagedV1ReadinessStatus live_readiness_verdict(const core::json::Value& answer) {
  const core::json::Value* readiness = member(&answer, "readiness");
  CloudManagedV1ReadinessStatus verdict;
  verdict.state = mapped_state(text_member(readiness, "state").value_or("not_ready"));
  const core::json::Value* allowed = member(readiness, "production_traffic_allowed");
  verdict.production_traffic_allowed = allowed != nullptr && allowed->is_bool() && allowed->as_bool();

  const core::json::Value* evidence = member(readiness, "evidence");
  verdict.evidence_source = "live-management-api";
  verdict.checked_at = "unavailable";
  bool source_found = false;
  bool checked_found = false;
  if (evidence != nullptr && evidence->is_array()) {
    for (const core::json::Value& item : evidence->as_array()) {
      const auto source = text_member(&item, "source");
      const auto checked_at = text_member(&item, "checked_at");
      if (!source_found && source && checked_at) {
        verdict.evidence_source = *source + " at " + *checked_at;
        source_found = true;
      }
      if (!checked_found && checked_at) {
        verdict.checked_at = *checked_at;
        checked_found = true;
      }
    }
  }
  if (const core::json::Value* gates = member(readiness, "blocking_gates"); gates != nullptr && gates->is_array()) {
    for (const core::json::Value& gate : gates->as_array()) {
      verdict.blocking_diagnostics.push_back(text_member(&gate, "gate").value_or("unknown_gate") + ": " +
                                             text_member(&gate, "diagnostic").value_or("missing readiness evidence"));
    }
  }
  std::string blocking;
  for (const auto& line : verdict.blocking_diagnostics) blocking += (blocking.empty() ? "" : "; ") + line;
  if (blocking.empty()) blocking = "no blocking gates";
  verdict.summary = "Managed Cloud V1 readiness: " + verdict.state +
                    " (production traffic=" + (verdict.production_traffic_allowed ? "enabled" : "blocked") +
                    ", source=" + verdict.evidence_source + "; blocking=" + blocking + ")";
  return verdict;
}

CloudManagedV1ReadinessStatus live_readiness_unavailable_verdict(const AppCommandError& error) {
  CloudManagedV1ReadinessStatus verdict;
  verdict.state = "NotReady";
  verdict.production_traffic_allowed = false;
  verdict.evidence_source = "live-management-api-unavailable";
  verdict.checked_at = "unavailable";
  verdict.blocking_diagnostics = {"managed Cloud V1 readiness endpoint failed closed: " + message(error)};
  verdict.summary =
      "Managed Cloud V1 readiness: NotReady (production traffic=blocked, source=live-management-api-unavailable; "
      "blocking=readiness endpoint unavailable)";
  return verdict;
}

CloudManagedV1ReadinessStatus local_readiness_failed_verdict() {
  CloudManagedV1ReadinessStatus verdict;
  verdict.state = "NotReady";
  verdict.production_traffic_allowed = false;
  verdict.evidence_source = "local-conformance";
  verdict.checked_at = "local-conformance";
  verdict.blocking_diagnostics = {
      "local managed Cloud V1 canary failed; hosted production readiness requires live evidence"};
  verdict.summary =
      "Managed Cloud V1 readiness: NotReady (production traffic=blocked, source=local-conformance; blocking=local "
      "canary failed)";
  return verdict;
}

CloudManagedV1ReadinessStatus local_readiness_verdict() {
  namespace v1 = shell::managed_cloud_v1;
  // The canary's own error is dropped: the fixed verdict says it failed and blocks traffic.
  auto canary = v1::run_managed_cloud_v1_local_canary();
  if (!canary) return local_readiness_failed_verdict();
  auto report = v1::evaluate_managed_cloud_v1_readiness({"managed-prod"}, canary->evidence);
  if (!report) return local_readiness_failed_verdict();
  CloudManagedV1ReadinessStatus verdict;
  verdict.state = std::string(v1::state_name(report->state));
  verdict.production_traffic_allowed = report->production_traffic_allowed;
  verdict.evidence_source = "local-conformance";
  for (const auto& item : report->evidence) {
    if (!item.digest) continue;
    verdict.evidence_source = std::string(v1::source_name(item.source)) + " at " +
                              (item.checked_at.empty() ? std::string("unknown") : item.checked_at);
    break;
  }
  verdict.checked_at = "unavailable";
  for (const auto& item : report->evidence) {
    if (item.checked_at.empty()) continue;
    verdict.checked_at = item.checked_at;
    break;
  }
  for (const auto& blocker : report->blockers) {
    verdict.blocking_diagnostics.push_back(std::string(v1::gate_name(blocker.gate)) + ": " + blocker.message);
  }
  verdict.summary = v1::render_managed_cloud_v1_status(*report);
  return verdict;
}

}  // namespace tesmar::cli::app::cloud
