// Hosted observations as the engine reads and keeps them: one entry of a hosted export's
// `observations` list turned into an `Observation` (with the defaults a runtime cell may leave
// out), and a lineage's hosted observations written as a redacted observation JSONL file under
// `generated/verification` with its digest. The hosted refresh loader reads every entry through
// the first; the hosted worldview writes its file through the second.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/app/app_command_error.hpp"
#include "core/canonical/observation.hpp"
#include "core/json/json.hpp"
#include "shell/redaction/redaction_policy.hpp"

namespace tesmar::cli::app::cloud {

// One entry of a hosted export's `observations`, at `position` (counted from 1). Missing texts
// take their defaults ("hosted.observation", `{}`, "cloud:{lineage}#{position}",
// "tesmar-cloud-runtime"); a missing or invalid timestamp fails, naming the entry's ref.
std::expected<core::canonical::Observation, AppCommandError> cloud_observation_from_hosted_value(
    const core::json::Value& entry, std::string_view lineage_id, std::uint64_t position);

// The lineage id as one file-name part: ASCII letters (lower-cased), digits, "-" and "_" kept,
// every other character one "-", runs of "-" folded, "-" trimmed at both ends; "lineage" when
// nothing is left.
std::string hosted_observations_slug(std::string_view lineage_id);

// "sha256:" over framed("hosted-observations-export-v1") and framed(jsonl).
std::string hosted_observations_digest(std::string_view jsonl);

struct HostedObservationsExport {
  std::string relative_path;  // "generated/verification/hosted-<slug>.observations.jsonl"
  std::string digest;
};

// Writes the observations, redacted through `policy`, as observation JSONL (replacing any
// earlier file) and returns the file's app-relative path and digest.
std::expected<HostedObservationsExport, AppCommandError> write_hosted_observations_export(
    const std::filesystem::path& app_dir, const shell::redaction::RedactionPolicy& policy, std::string_view lineage_id,
    const std::vector<core::canonical::Observation>& observations);

}  // namespace tesmar::cli::app::cloud
