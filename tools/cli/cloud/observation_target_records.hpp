// The records of a cloud observation target: the coded diagnostic (code, severity, message)
// that targets, hosted worldviews and hosted exports report, the target itself (which hosted
// lineage an append would reach and whether it is writable) and its runtime side (endpoint,
// append URL, plane availability and the runtime token's id, digest, scopes and status; never
// the token itself).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/writer.hpp"

namespace tesmar::cli::app::cloud {

struct CloudObservationTargetDiagnostic {
  std::string code;
  std::string severity;  // "error", "warning" or "info"
  std::string message;
  friend bool operator==(const CloudObservationTargetDiagnostic&, const CloudObservationTargetDiagnostic&) = default;
  void write_json(core::json::Writer& w) const;
};

CloudObservationTargetDiagnostic cloud_target_diagnostic(std::string code, std::string severity, std::string message);

struct CloudObservationTarget {
  std::string target_id;
  std::string display_label;
  std::string target_kind;  // "cloud_lineage" or "unresolved"
  std::optional<std::string> lineage_id;
  std::optional<std::string> evaluator_digest;
  std::optional<std::string> package_digest;
  std::optional<std::uint64_t> current_observation_head;
  std::string writability;  // "writable" or "unavailable"
  std::vector<std::string> safety_restrictions;
  bool create_lineage = false;
  std::optional<std::string> source_worldview_id;
  std::optional<std::string> projection_id;
  void write_json(core::json::Writer& w) const;
};

struct CloudObservationRuntimeTarget {
  std::optional<std::string> endpoint;
  std::optional<std::string> append_path;
  bool management_plane_available = false;
  bool runtime_cell_available = false;
  std::optional<std::string> token_id;
  std::optional<std::string> token_digest;
  std::vector<std::string> token_scopes;
  std::string token_status = "unavailable";
  void write_json(core::json::Writer& w) const;
};

}  // namespace tesmar::cli::app::cloud
