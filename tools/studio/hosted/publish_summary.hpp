// The summary of a finished publish to the hosted cloud: the "summary" member of the result of
// the development server's "cloud.publish" job, one flat object naming the account and scope,
// the hosted lineage and its head, the endpoints, the package and evaluator identities, the
// runtime token, the export and the outcome of each check. Read strictly: every one of the 33
// keys is required and none may be null; the object may also come as an array of the 33 values.
// The writer's `source_app_identity` is skipped like any key the record does not define.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "studio/json_read/record_read.hpp"

namespace tesmar::studio::hosted {

struct HostedCloudPublishSummary {
  std::string provider;
  std::string subject_id;
  std::string organization_id;
  std::string project_id;
  std::string app_id;
  std::string environment_id;
  std::string lineage_id;
  std::uint64_t worldview_head = 0;  // head of the published lineage (observations)
  std::string management_plane_url;
  std::string runtime_cell_url;
  std::string endpoint;
  std::string session_token_digest;
  std::string expires_at;
  std::string package_digest;
  std::string evaluator_digest;
  std::string runtime_role;
  std::string evaluator_component_digest;
  std::string evaluator_wit_digest;
  std::string component_abi_version;
  std::string runtime_profile_digest;
  std::string verification_bundle;
  std::uint64_t activation_epoch = 0;
  std::string token_id;
  std::string token_digest;
  std::vector<std::string> token_scopes;
  std::string export_artifact;
  std::string hosted_export_digest;
  std::string observed_class;
  bool endpoint_smoke_passed = false;
  bool observation_accepted = false;
  bool export_available = false;
  bool local_replay_verified = false;
  std::string last_action;
  friend bool operator==(const HostedCloudPublishSummary&, const HostedCloudPublishSummary&) = default;
};

json_read::Read<HostedCloudPublishSummary> publish_summary_from_json(const json_read::Value& v);

}  // namespace tesmar::studio::hosted
