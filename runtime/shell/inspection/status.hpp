// The records by which a running session reports its state: the status, its recent events and
// its last reload. The two digests are left out when absent, the four "last" members are null.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "shell/inspection/summaries.hpp"

namespace tesmar::shell::inspection {

// One entry of a session's recent events.
struct StatusEvent {
  std::string kind;
  std::string summary;
  std::string occurred_at;
  friend bool operator==(const StatusEvent&, const StatusEvent&) = default;
  // Members in record order.
  std::string to_json(core::json::Layout layout = core::json::Layout::Compact) const;
  core::json::Value to_json_value() const;
};
void write_json(core::json::Writer& w, const StatusEvent& r);
[[nodiscard]] std::expected<StatusEvent, core::json::Error> status_event_from_json_value(const core::json::Value& v);
[[nodiscard]] std::expected<StatusEvent, core::json::Error> status_event_from_json(std::string_view text);

// The record of one reload.
struct ReloadEvent {
  std::string reload_path;
  std::vector<std::string> changed_paths;
  std::uint64_t duration_ms = 0;
  std::string occurred_at;
  friend bool operator==(const ReloadEvent&, const ReloadEvent&) = default;
  // Members in record order.
  std::string to_json(core::json::Layout layout = core::json::Layout::Compact) const;
  core::json::Value to_json_value() const;
};
void write_json(core::json::Writer& w, const ReloadEvent& r);
[[nodiscard]] std::expected<ReloadEvent, core::json::Error> reload_event_from_json_value(const core::json::Value& v);
[[nodiscard]] std::expected<ReloadEvent, core::json::Error> reload_event_from_json(std::string_view text);

// A running session's state, the answer to a status request.
struct InspectionStatus {
  std::uint32_t api_version = 0;
  std::string session_id;
  std::string app_id;
  std::string app_dir;
  std::string lineage_id;
  std::uint64_t observation_head = 0;
  std::string started_at;
  std::string listen_addr;
  std::string manifest_path;
  std::uint64_t ontology_file_count = 0;
  std::uint64_t mapper_file_count = 0;
  std::uint64_t helper_file_count = 0;
  std::uint64_t prompt_file_count = 0;
  std::uint64_t schema_file_count = 0;
  std::uint64_t fixture_file_count = 0;
  std::string evaluator_digest;
  std::optional<std::string> package_digest;
  std::optional<std::string> prompt_bundle_digest;
  bool llm_complete_active = false;
  std::uint64_t observation_count = 0;
  RuleShapeLintSummary rule_shape_summary;
  std::optional<ReloadEvent> last_reload;
  std::optional<ReplaySummary> last_replay;
  std::optional<VerifySummary> last_verify;
  std::optional<std::string> last_error;
  std::vector<StatusEvent> recent_events;
  friend bool operator==(const InspectionStatus&, const InspectionStatus&) = default;
  // Members in record order.
  std::string to_json(core::json::Layout layout = core::json::Layout::Compact) const;
  core::json::Value to_json_value() const;
};
void write_json(core::json::Writer& w, const InspectionStatus& r);
[[nodiscard]] std::expected<InspectionStatus, core::json::Error> inspection_status_from_json_value(
    const core::json::Value& v);
[[nodiscard]] std::expected<InspectionStatus, core::json::Error> inspection_status_from_json(std::string_view text);

}  // namespace tesmar::shell::inspection
