// The effect records of a hosted worldview. A hosted worldview has no effect rows, so they are
// made from a hosted read: a hosted observation whose kind is the result kind of one of the
// manifest's intent bindings is the outcome of a hosted effect and becomes an intent of its own
// (admitted and succeeded); every intent record, replayed or hosted, gets an effect request, and
// every request whose intent carries an attempt state one attempt. The manifest and the app's
// declared relations are read from the app directory; nothing is written.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/serve/serve_error.hpp"
#include "cli/workbench/worldview_selector.hpp"
#include "core/canonical/canonical_value.hpp"
#include "core/canonical/observation.hpp"
#include "core/json/json.hpp"
#include "shell/capabilities/capability.hpp"
#include "shell/ledger/intent_plane.hpp"
#include "shell/ledger/records.hpp"

namespace tesmar::cli::cloud_bridge {

// (session_id, message_id) to the user's text, from the hosted chat user messages.
using HostedChatTranscript = std::map<std::pair<std::string, std::string>, std::string>;

std::expected<std::vector<shell::ledger::IntentPlaneEntryRecord>, serve::ServeError> cloud_hosted_effect_intent_records(
    const std::filesystem::path& app_dir, const workbench::StudioWorldviewSelector& selector,
    const std::vector<core::canonical::Observation>& observations);

// The payload's `system_context`, else its `model_output`, else its own member of that name.
std::optional<core::json::Value> hosted_effect_payload_field(const core::json::Value& payload, std::string_view name);
// "prompt" resolves to the transcript text of the payload's session and message.
std::optional<core::canonical::CanonicalValue> hosted_effect_payload_field_value(
    std::string_view name, const core::json::Value& payload, const HostedChatTranscript& transcript);

// The binding of a hosted intent whose relation has none in the manifest.
shell::capabilities::ResolvedIntentCapabilityBinding cloud_projection_log_binding();

std::expected<std::vector<shell::ledger::EffectRequestRecord>, serve::ServeError> cloud_effect_request_records(
    const std::filesystem::path& app_dir, const workbench::StudioWorldviewSelector& selector,
    const std::vector<shell::ledger::IntentPlaneEntryRecord>& intents);

// Request id to its attempts (at most one each); requests without an attempt have no entry.
std::map<std::string, std::vector<shell::ledger::EffectAttemptRecord>> cloud_effect_attempt_records_by_request(
    const std::vector<shell::ledger::EffectRequestRecord>& requests,
    const std::vector<shell::ledger::IntentPlaneEntryRecord>& intents);

}  // namespace tesmar::cli::cloud_bridge
