// The request digest of an effect request: "sha256:" over a compact JSON array that identifies
// what the request will do (the intent relation and value, the capability and what the driver
// sends). Attempts carry it; replay finds recorded captures and receipts by it.
#pragma once

#include <string>
#include <string_view>

#include "core/canonical/canonical_value.hpp"
#include "shell/capabilities/capability.hpp"
#include "shell/evaluator/records.hpp"
#include "shell/manifest/capability_config.hpp"

namespace tesmar::shell::effects {

// The digest of every capability but `llm.complete`, whose last element is the model request
// envelope (see `llm_request_digest`). For `http.fetch` the last element is the prepared request
// (without its credential header) when the normalized request prepares, else the resource's name,
// provider mode, script and the normalized request.
std::string effect_request_digest(const evaluator::MaterializedFact& intent,
                                  const capabilities::ResolvedIntentCapabilityBinding& binding,
                                  const manifest::TesmarResourceConfig& resources,
                                  const core::canonical::CanonicalValue& normalized_request);

// The `llm.complete` digest over the envelope's compact JSON in its own member order.
std::string llm_request_digest(const evaluator::MaterializedFact& intent, std::string_view envelope_json);

}  // namespace tesmar::shell::effects
