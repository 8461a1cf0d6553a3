#include "cli/cloud/hosted_observations.hpp"

#include <utility>

#include "cli/app/artifact_files.hpp"
#include "core/digest/sha256.hpp"
#include "core/json/writer.hpp"
#include "core/time/timestamp.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::app::cloud {
namespace {

bool is_blank(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  }
  return true;
}

// The first member among `keys` that is a string with something besides white space.
const std::string* first_text(const core::json::Value& entry, std::initializer_list<std::string_view> keys) {
  if (!entry.is_object()) return nullptr;
  for (std::string_view key : keys) {
    const core::json::Value* v = entry.find(key);
    if (v != nullptr && v->is_string() && !is_blank(v->as_string())) return &v->as_string();
  }
  return nullptr;
}

}  // namespace

std::expected<core::canonical::Observation, AppCommandError> cloud_observation_from_hosted_value(
    const core::json::Value& entry, std::string_view lineage_id, std::uint64_t position) {
  core::canonical::Observation observation;
  const std::string* kind = first_text(entry, {"kind", "class"});
  observation.kind = kind != nullptr ? *kind : std::string("hosted.observation");

  const core::json::Value* payload = entry.is_object() ? entry.find("payload") : nullptr;
  observation.payload = payload != nullptr ? core::json::write_compact(*payload) : std::string("{}");

  // The ref is settled before the timestamp: the timestamp's failures name it.
  const std::string* ref = first_text(entry, {"ref", "reference", "observation_ref", "observation_id"});
  observation.ref = ref != nullptr ? *ref : "cloud:" + std::string(lineage_id) + "#" + std::to_string(position);

  const std::string* observed_at = first_text(entry, {"observed_at", "recorded_at", "timestamp"});
  if (observed_at == nullptr) {
    return std::unexpected(cloud_error("hosted observation '" + observation.ref + "' omitted observed_at"));
  }
  auto normalized = core::time::normalize_timestamp_utc_millis(*observed_at);
  if (!normalized) {
    return std::unexpected(cloud_error("hosted observation '" + observation.ref +
                                       "' has invalid observed_at: " + core::time::message(normalized.error())));
  }
  observation.observed_at = std::move(*normalized);

  const std::string* source = first_text(entry, {"source"});
  observation.source = source != nullptr ? *source : std::string("tesmar-cloud-runtime");
  return observation;
}

std::string hosted_observations_slug(std::string_view lineage_id) {
  std::string slug;
  // Walk code points: a multi-byte character becomes a single "-".
  for (std::size_t i = 0; i < lineage_id.size();) {
    const auto byte = static_cast<unsigned char>(lineage_id[i]);
    std::size_t width = 1;
    if (byte >= 0xF0) {
      width = 4;
    } else if (byte >= 0xE0) {
      width = 3;
    } else if (byte >= 0xC0) {
      width = 2;
    }
    if (byte < 0x80) {
      const char c = static_cast<char>(byte);
      if (c >= 'A' && c <= 'Z') {
        slug.push_back(static_cast<char>(c - 'A' + 'a'));
      } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
        slug.push_back(c);
      } else {
        slug.push_back('-');
      }
    } else {
      slug.push_back('-');
    }
    i += width;
  }
  std::string folded;
  for (char c : slug) {
    if (c == '-' && !folded.empty() && folded.back() == '-') continue;
    folded.push_back(c);
  }
  const std::size_t first = folded.find_first_not_of('-');
  if (first == std::string::npos) return "lineage";
  const std::size_t last = folded.find_last_not_of('-');
  return folded.substr(first, last - first + 1);
}

std::string hosted_observations_digest(std::string_view jsonl) {
  core::digest::Sha256 sha;
  update_digest_string(sha, "hosted-observations-export-v1");
  update_digest_string(sha, jsonl);
  return core::digest::digest_text(sha.finish());
}

std::expected<HostedObservationsExport, AppCommandError> write_hosted_observations_export(
    const std::filesystem::path& app_dir, const shell::redaction::RedactionPolicy& policy, std::string_view lineage_id,
    const std::vector<core::canonical::Observation>& observations) {
  auto jsonl = shell::store::export_observations_jsonl_redacted(observations, policy.store_policy());
  if (!jsonl) {
    return std::unexpected(
        cloud_error("failed to encode hosted observations export: " + shell::store::message(jsonl.error())));
  }
  const std::filesystem::path file = app_dir / "generated" / "verification" /
                                     ("hosted-" + hosted_observations_slug(lineage_id) + ".observations.jsonl");
  if (auto written = write_bytes_artifact(file, *jsonl); !written) return std::unexpected(written.error());
  return HostedObservationsExport{render_relative_path(app_dir, file), hosted_observations_digest(*jsonl)};
}

}  // namespace tesmar::cli::app::cloud
