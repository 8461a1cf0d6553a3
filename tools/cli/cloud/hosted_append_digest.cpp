#include "cli/cloud/hosted_append_digest.hpp"

#include "cli/app/artifact_files.hpp"
#include "core/digest/sha256.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::app::cloud {
namespace {

std::string framed_digest(std::string_view domain, std::string_view text) {
  core::digest::Sha256 sha;
  update_digest_string(sha, domain);
  update_digest_string(sha, text);
  return core::digest::digest_text(sha.finish());
}

}  // namespace

std::string cloud_append_observation_digest(std::string_view lineage_id, std::string_view kind,
                                            const core::json::Value& payload) {
  std::string text;
  text.append(lineage_id).append("\n").append(kind).append("\n").append(core::json::write_compact(payload));
  return framed_digest("studio-cloud-observation-v1", text);
}

std::string cloud_append_idempotency_digest(std::string_view idempotency_key, std::string_view lineage_id,
                                            std::string_view kind, std::string_view observation_digest) {
  std::string text;
  text.append(idempotency_key)
      .append("\n")
      .append(lineage_id)
      .append("\n")
      .append(kind)
      .append("\n")
      .append(observation_digest);
  return framed_digest("studio-cloud-observation-idempotency-v1", text);
}

}  // namespace tesmar::cli::app::cloud
