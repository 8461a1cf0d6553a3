#include "cli/cloud/observation_target_records.hpp"

#include <utility>

namespace tesmar::cli::app::cloud {
namespace {

void optional_text(core::json::Writer& w, std::string_view key, const std::optional<std::string>& value) {
  w.key(key);
  if (value) {
    w.string(*value);
  } else {
    w.null();
  }
}

void texts(core::json::Writer& w, std::string_view key, const std::vector<std::string>& values) {
  w.key(key);
  w.begin_array();
  for (const auto& v : values) w.string(v);
  w.end_array();
}

}  // namespace

CloudObservationTargetDiagnostic cloud_target_diagnostic(std::string code, std::string severity, std::string message) {
  return CloudObservationTargetDiagnostic{std::move(code), std::move(severity), std::move(message)};
}

void CloudObservationTargetDiagnostic::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("code", code);
  w.member("severity", severity);
  w.member("message", message);
  w.end_object();
}

void CloudObservationTarget::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("target_id", target_id);
  w.member("display_label", display_label);
  w.member("target_kind", target_kind);
  optional_text(w, "lineage_id", lineage_id);
  optional_text(w, "evaluator_digest", evaluator_digest);
  optional_text(w, "package_digest", package_digest);
  w.key("current_observation_head");
  if (current_observation_head) {
    w.unsigned_integer(*current_observation_head);
  } else {
    w.null();
  }
  w.member("writability", writability);
  texts(w, "safety_restrictions", safety_restrictions);
  w.key("create_lineage");
  w.boolean(create_lineage);
  optional_text(w, "source_worldview_id", source_worldview_id);
  optional_text(w, "projection_id", projection_id);
  w.end_object();
}

void CloudObservationRuntimeTarget::write_json(core::json::Writer& w) const {
  w.begin_object();
  optional_text(w, "endpoint", endpoint);
  optional_text(w, "append_path", append_path);
  w.key("management_plane_available");
  w.boolean(management_plane_available);
  w.key("runtime_cell_available");
  w.boolean(runtime_cell_available);
  optional_text(w, "token_id", token_id);
  optional_text(w, "token_digest", token_digest);
  texts(w, "token_scopes", token_scopes);
  w.member("token_status", token_status);
  w.end_object();
}

}  // namespace tesmar::cli::app::cloud
