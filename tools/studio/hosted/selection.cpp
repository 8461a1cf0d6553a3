#include "studio/hosted/selection.hpp"

#include "core/text/utf8.hpp"

namespace tesmar::studio::hosted {
namespace {

template <class A, class B>
bool same_six(const A& a, const B& b) {
  return a.project_id == b.project_id && a.app_id == b.app_id && a.environment_id == b.environment_id &&
         a.lineage_id == b.lineage_id && a.evaluator_digest == b.evaluator_digest &&
         a.package_digest == b.package_digest;
}

template <class A>
std::string key_of(const A& a) {
  return a.project_id + ":" + a.app_id + ":" + a.environment_id + ":" + a.lineage_id + ":" + a.evaluator_digest + ":" +
         a.package_digest;
}

// The longest prefix of at most `max` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

}  // namespace

HostedLineageSelection selection_from_publish_summary(const HostedCloudPublishSummary& s) {
  return {s.project_id,       s.app_id,         s.environment_id, s.lineage_id,
          s.evaluator_digest, s.package_digest, s.worldview_head};
}

HostedLineageSelection selection_from_deployment_summary(const cloud::CloudDeploymentStatusSummary& row) {
  return {row.project_id,       row.app_id,         row.environment_id,           row.lineage_id,
          row.evaluator_digest, row.package_digest, row.metrics.observation_count};
}

bool same_hosted_lineage(const HostedLineageSelection& a, const HostedLineageSelection& b) { return same_six(a, b); }

bool publish_summary_matches_selection(const HostedCloudPublishSummary& summary,
                                       const HostedLineageSelection& selection) {
  return same_six(summary, selection);
}

bool deployment_summary_matches_publish(const cloud::CloudDeploymentStatusSummary& row,
                                        const HostedCloudPublishSummary& summary) {
  return same_six(row, summary);
}

bool selection_belongs_to_workspace(const HostedLineageSelection& selection, std::string_view workspace_cloud_app_id,
                                    const std::optional<HostedCloudPublishSummary>& last_publish) {
  const std::string_view app = core::text::trim(workspace_cloud_app_id);
  if (!app.empty() && app == selection.app_id) return true;
  return last_publish && same_six(*last_publish, selection);
}

std::string row_key(const HostedLineageSelection& selection) { return key_of(selection); }
std::string row_key(const HostedCloudPublishSummary& summary) { return key_of(summary); }
std::string row_key(const cloud::CloudDeploymentStatusSummary& row) { return key_of(row); }

std::string label(const HostedLineageSelection& s) {
  return s.project_id + " / " + s.app_id + " / " + s.environment_id + " \u00b7 " + s.lineage_id + " \u00b7 head " +
         std::to_string(s.worldview_head);
}

std::string worldview_id(const HostedLineageSelection& s) { return "cloud:" + s.lineage_id + "@" + s.evaluator_digest; }

std::string identity_detail(const HostedLineageSelection& s) {
  return s.project_id + " / " + s.app_id + " / " + s.environment_id + " \u00b7 lineage " +
         short_identity(s.lineage_id) + " \u00b7 evaluator " + short_identity(s.evaluator_digest) + " \u00b7 head " +
         std::to_string(s.worldview_head);
}

std::string short_identity(std::string_view text) {
  if (text.starts_with("sha256:")) text.remove_prefix(7);
  if (text.size() <= 12) return std::string(text);
  return std::string(utf8_prefix(text, 12)) + "\u2026";
}

}  // namespace tesmar::studio::hosted
