#include "studio/hosted/publish_summary.hpp"

namespace tesmar::studio::hosted {

json_read::Read<HostedCloudPublishSummary> publish_summary_from_json(const json_read::Value& v) {
  using json_read::boolean;
  using json_read::text;
  using json_read::u64;
  json_read::RecordRead r(v, "struct HostedCloudPublishSummary", 33);
  HostedCloudPublishSummary s;
  r.required("provider", s.provider, text);
  r.required("subject_id", s.subject_id, text);
  r.required("organization_id", s.organization_id, text);
  r.required("project_id", s.project_id, text);
  r.required("app_id", s.app_id, text);
  r.required("environment_id", s.environment_id, text);
  r.required("lineage_id", s.lineage_id, text);
  r.required("worldview_head", s.worldview_head, u64);
  r.required("management_plane_url", s.management_plane_url, text);
  r.required("runtime_cell_url", s.runtime_cell_url, text);
  r.required("endpoint", s.endpoint, text);
  r.required("session_token_digest", s.session_token_digest, text);
  r.required("expires_at", s.expires_at, text);
  r.required("package_digest", s.package_digest, text);
  r.required("evaluator_digest", s.evaluator_digest, text);
  r.required("runtime_role", s.runtime_role, text);
  r.required("evaluator_component_digest", s.evaluator_component_digest, text);
  r.required("evaluator_wit_digest", s.evaluator_wit_digest, text);
  r.required("component_abi_version", s.component_abi_version, text);
  r.required("runtime_profile_digest", s.runtime_profile_digest, text);
  r.required("verification_bundle", s.verification_bundle, text);
  r.required("activation_epoch", s.activation_epoch, u64);
  r.required("token_id", s.token_id, text);
  r.required("token_digest", s.token_digest, text);
  r.required("token_scopes", s.token_scopes, json_read::texts);
  r.required("export_artifact", s.export_artifact, text);
  r.required("hosted_export_digest", s.hosted_export_digest, text);
  r.required("observed_class", s.observed_class, text);
  r.required("endpoint_smoke_passed", s.endpoint_smoke_passed, boolean);
  r.required("observation_accepted", s.observation_accepted, boolean);
  r.required("export_available", s.export_available, boolean);
  r.required("local_replay_verified", s.local_replay_verified, boolean);
  r.required("last_action", s.last_action, text);
  return r.finish(std::move(s));
}

}  // namespace tesmar::studio::hosted
