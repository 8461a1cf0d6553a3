// The hosted lineage selection: the Studio's handle on one lineage of an app in the hosted cloud
// service, pinned to the evaluator and package digests it runs under, with the head of its
// hosted worldview when the selection was taken. In memory only: it has no JSON form. Made from
// a publish summary or a cloud deployment row; its derived forms (identity, row key, label,
// worldview id, identity detail) are the same wherever the Studio uses them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "studio/cloud/receipts.hpp"
#include "studio/hosted/publish_summary.hpp"

namespace tesmar::studio::hosted {

struct HostedLineageSelection {
  std::string project_id;
  std::string app_id;
  std::string environment_id;
  std::string lineage_id;
  std::string evaluator_digest;
  std::string package_digest;
  std::uint64_t worldview_head = 0;  // observation head of the hosted worldview
  friend bool operator==(const HostedLineageSelection&, const HostedLineageSelection&) = default;
};

// Where a hosted snapshot's data came from.
struct RuntimeRouteHint {
  std::string lineage_id;
  std::string cell_id;
  std::string interface_name;  // the interface that served the data
  std::uint64_t route_version = 0;
  std::optional<std::uint16_t> shard;
  friend bool operator==(const RuntimeRouteHint&, const RuntimeRouteHint&) = default;
};

// The texts are copied as they are; a deployment row gives its metrics' observation count as
// the head, whether or not it is the active activation.
HostedLineageSelection selection_from_publish_summary(const HostedCloudPublishSummary& summary);
HostedLineageSelection selection_from_deployment_summary(const cloud::CloudDeploymentStatusSummary& row);

// One lineage: the six texts equal byte for byte; the head takes no part.
bool same_hosted_lineage(const HostedLineageSelection& a, const HostedLineageSelection& b);
bool publish_summary_matches_selection(const HostedCloudPublishSummary& summary,
                                       const HostedLineageSelection& selection);
bool deployment_summary_matches_publish(const cloud::CloudDeploymentStatusSummary& row,
                                        const HostedCloudPublishSummary& summary);

// Belongs to the open workspace: its cloud app id, trimmed, is not empty and equals `app_id`;
// failing that, the last publish summary (when there is one) names the same lineage.
bool selection_belongs_to_workspace(const HostedLineageSelection& selection, std::string_view workspace_cloud_app_id,
                                    const std::optional<HostedCloudPublishSummary>& last_publish);

// The six texts joined by single colons, unescaped.
std::string row_key(const HostedLineageSelection& selection);
std::string row_key(const HostedCloudPublishSummary& summary);
std::string row_key(const cloud::CloudDeploymentStatusSummary& row);
// "{project} / {app} / {environment} · {lineage} · head {head}".
std::string label(const HostedLineageSelection& selection);
// "cloud:{lineage_id}@{evaluator_digest}" (the caller encodes it as one URL path segment).
std::string worldview_id(const HostedLineageSelection& selection);
// "{project} / {app} / {environment} · lineage {short lineage} · evaluator {short evaluator} ·
// head {head}".
std::string identity_detail(const HostedLineageSelection& selection);
// Drops a leading "sha256:"; keeps at most 12 bytes (never splitting a character), then "…".
std::string short_identity(std::string_view text);

}  // namespace tesmar::studio::hosted
