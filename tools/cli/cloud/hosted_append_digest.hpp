// The content digests of a Studio hosted append: the observation digest over the lineage, the
// kind and the payload (compact, keys sorted), and the idempotency digest that binds a caller's
// key to that observation. An append with a known key and the same digest is replayed; with
// another digest it is refused.
#pragma once

#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace tesmar::cli::app::cloud {

// "sha256:" over framed("studio-cloud-observation-v1") and framed("{lineage}\n{kind}\n{payload}").
std::string cloud_append_observation_digest(std::string_view lineage_id, std::string_view kind,
                                            const core::json::Value& payload);

// "sha256:" over framed("studio-cloud-observation-idempotency-v1") and
// framed("{key}\n{lineage}\n{kind}\n{observation digest}").
std::string cloud_append_idempotency_digest(std::string_view idempotency_key, std::string_view lineage_id,
                                            std::string_view kind, std::string_view observation_digest);

}  // namespace tesmar::cli::app::cloud
