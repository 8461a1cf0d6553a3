// The two documents the model completion effect builds from a materialized turn for a provider:
// the user message (the request's own arguments and the world slice) and the generation
// parameters merged into a provider request body. Shared by the provider adapters and the
// deterministic provider, which hands the same user payload to its script.
#pragma once

#include <expected>
#include <string>

#include "core/canonical/canonical_value.hpp"
#include "core/json/json.hpp"
#include "shell/effects/error.hpp"
#include "shell/llm/request_records.hpp"

namespace tesmar::shell::effects {

// {"request_arguments": the normalized request without the members materialization wrote
// (generation_params, prompt_bundle_digest, world_slice_digest, world_slice), "world_slice": the
// facts as {fact_id, relation, value}}. A projection receipt stays among the arguments.
core::json::Value llm_user_payload_json(const core::canonical::CanonicalValue& normalized_request,
                                        const llm::LlmWorldSlice& world_slice);

// Sets every generation parameter in `body` under its own key, replacing what the body holds
// there; "llm.complete generation_params must be an object" when they are not an object.
[[nodiscard]] std::expected<void, EffectDriverError> merge_generation_params(
    core::json::Object& body, const core::canonical::CanonicalValue& generation_params);

}  // namespace tesmar::shell::effects
