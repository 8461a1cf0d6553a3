// Write policies at append time: the checks that decide whether an observe request may append
// its observation under a `[write_policies.<id>]` table of the manifest (target lineage,
// required metadata, idempotency key, allowed kinds with their access relations, and the relay
// relations the observation may feed through the mappers). Every refusal is the coded error
// "write_policy.denied"; a check may derive the idempotency key the append then uses.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/app/app_command_error.hpp"
#include "cli/app/observe.hpp"
#include "cli/app/snapshot.hpp"
#include "core/canonical/canonical_value.hpp"

namespace tesmar::cli::app {

using AccessFactKeys = std::set<std::string>;

// The compact JSON of [relation, value]: how a fact is named when access is checked.
std::string projection_fact_key(const std::string& relation, const core::canonical::CanonicalValue& value);

std::expected<std::optional<std::string>, AppCommandError> enforce_observe_write_policy(
    const AppSnapshot& snapshot, const ObserveCommand& command, const ObserveWritePolicyContext& context);
std::expected<std::optional<std::string>, AppCommandError> enforce_observe_write_policy_with_access_facts(
    const AppSnapshot& snapshot, const ObserveCommand& command, const ObserveWritePolicyContext& context,
    const AccessFactKeys& access_facts);
std::expected<void, AppCommandError> enforce_observe_relay_write_policy(const AppSnapshot& snapshot,
                                                                        const ObserveCommand& command,
                                                                        const std::vector<std::string>& writes,
                                                                        const std::string& policy_id);
std::expected<core::canonical::CanonicalValue, AppCommandError> resolve_write_policy_binding(
    const ObserveWritePolicyContext& context, const core::canonical::CanonicalValue* payload,
    const std::string& policy_id, const std::string& kind, const std::string& binding);
std::expected<core::canonical::CanonicalValue, AppCommandError> write_policy_payload(const std::string& payload,
                                                                                     const std::string& policy_id);
bool canonical_value_matches_scalar(const core::canonical::CanonicalValue& value, lang::ir::ScalarType type);

// The check as a preview (write_policy_preview.cpp): the admission record {allowed, code,
// idempotency_key, message, policy_id, severity} of an admitted draft, or the record of the
// policy's refusal; every failure that is not a refusal is returned as the error it is.
std::expected<core::json::Value, AppCommandError> observe_write_policy_preview(
    const AppSnapshot& snapshot, const ObserveCommand& command, const ObserveWritePolicyContext& context);
// The same against given observations (a hosted runtime's, replayed in memory) instead of the
// local lineage's worldview; the relay check still replays the local lineage.
std::expected<core::json::Value, AppCommandError> observe_write_policy_preview_for_observations(
    const AppSnapshot& snapshot, const std::string& label, const std::string& lineage_id,
    const std::vector<core::canonical::Observation>& observations, const ObserveCommand& command,
    const ObserveWritePolicyContext& context);

}  // namespace tesmar::cli::app
