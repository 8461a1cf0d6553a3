// The Studio's append of one observation to a hosted lineage (the lineage its cloud observation
// target names). The command checks the target, digests the observation, optionally admits it
// under the app's write policy against the hosted worldview, replays an earlier append with the
// same idempotency key (and refuses one with another digest), checks the expected head, issues a
// short-lived runtime token, posts to the live runtime cell or records in the local cell, and
// remembers the head it reached. The development server's cloud branch of the observation
// append route calls it; it has no command-line form.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/app_command_error.hpp"
#include "cli/app/observe.hpp"
#include "cli/cloud/effect_broker.hpp"
#include "cli/cloud/hosted_append_digest.hpp"
#include "cli/cloud/local_cell.hpp"
#include "cli/cloud/observation_target_records.hpp"
#include "core/json/json.hpp"
#include "shell/runtime_version/compatibility_report.hpp"

namespace tesmar::cli::app::cloud {

struct CloudObservationAppendCommand {
  std::optional<std::uint64_t> expected_head;
  std::string lineage_id;
  std::string kind;
  std::string payload_json;
  std::optional<std::string> source;  // "cloud-observation-append" when absent
  std::optional<std::string> observation_ref;
  std::optional<std::string> idempotency_key;
  std::optional<std::string> idempotency_digest;
  std::optional<std::string> idempotency_algorithm;  // "sha256" when absent
  std::optional<ObserveWritePolicyContext> write_policy;
};

struct CloudObservationAppendReceipt {
  CloudObservationTarget target;
  shell::runtime_version::RuntimeCompatibilityReport runtime_compatibility;
  std::string version;
  std::string provider;
  std::string runtime_endpoint;
  std::string hosted_observation_ref;
  std::string observation_ref;
  std::string observation_class;
  std::string observation_digest;
  std::string idempotency_algorithm;
  std::string runtime_token_id = "not_used";
  std::string runtime_token_digest = "sha256:not-used";
  std::vector<std::string> runtime_token_scopes;
  CloudEffectBrokerState effect_broker;
  std::string observed_at;
  std::vector<core::json::Value> write_policy_previews;
  std::vector<core::json::Value> diagnostics;  // {code, message, severity}
  std::optional<std::string> idempotency_digest;
  std::uint64_t previous_head = 0;
  std::uint64_t current_head = 0;
  std::uint64_t observation_number = 0;
  bool idempotent_replay = false;
};

std::expected<CloudObservationAppendReceipt, AppCommandError> execute_cloud_observation_append_command(
    const std::filesystem::path& start, const CloudObservationAppendCommand& command);

// The 1-based ordinal of the record at `position` among the records of its lineage.
std::uint64_t cloud_observation_ordinal(const std::vector<CloudObservationRecord>& records, std::string_view lineage_id,
                                        std::size_t position);

// The first (oldest) record of the lineage with that idempotency key, and its position.
std::optional<std::size_t> find_cloud_idempotency_record(const std::vector<CloudObservationRecord>& records,
                                                         std::string_view lineage_id, std::string_view idempotency_key);

}  // namespace tesmar::cli::app::cloud
