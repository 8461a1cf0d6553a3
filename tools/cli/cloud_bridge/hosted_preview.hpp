// The pieces of a preview against a hosted lineage, which the observation preview route builds
// its answer from: whether the hosted write policy would admit the draft (judged by replaying the
// hosted observations locally and asking the app to enforce the declared policy against them),
// the hosted target with local and hosted digests side by side, the schema-only answer used when
// no local cache of the hosted lineage exists, and the diagnostics all of them emit. Also the
// stale-only test the local append route uses and the payload of a scenario receipt. None of
// these writes anything.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "cli/app/snapshot.hpp"
#include "cli/cloud_bridge/cloud_commands.hpp"
#include "cli/serve/actor_context.hpp"
#include "cli/serve/serve_error.hpp"
#include "cli/serve/server.hpp"

namespace tesmar::cli::cloud_bridge {

struct CloudPreviewAdmissionRequest {
  const serve::Headers& headers;
  const serve::ServeState& state;
  const app::AppSnapshot& snapshot;
  const Value& body;
  const Value& observation;
  std::string lineage_id;
  const TargetReceipt& target;
  bool target_blocked = false;
  std::uint64_t target_head = 0;
  bool package_matches = false;
};

struct CloudPreviewAdmission {
  bool allowed = false;
  std::vector<Value> entries;  // preview diagnostics and the write-policy preview record
};

std::expected<CloudPreviewAdmission, serve::ServeError> cloud_preview_policy_admission(
    const CloudCommands& commands, const CloudPreviewAdmissionRequest& request);

// The target with `runtime` and `preview` (status, mode, digests side by side) added.
std::expected<Value, serve::ServeError> cloud_preview_target_json(const TargetReceipt& target,
                                                                  const app::AppSnapshot& snapshot,
                                                                  std::string_view status, std::string_view mode,
                                                                  bool cloud_semantics_available);
Value cloud_mapper_preview_unavailable(const std::string& lineage_id, std::uint64_t target_head,
                                       const Value& observation);
Value cloud_preview_diagnostic(std::string_view code, std::string_view severity, std::string_view message);
// At least one stale-head error among the policy diagnostics and no other error.
bool preview_denied_only_for_stale(const Value& preview);
// The text parsed as JSON, else the text as a JSON string.
Value preview_payload_json_for_receipt(std::string_view payload);

}  // namespace tesmar::cli::cloud_bridge
