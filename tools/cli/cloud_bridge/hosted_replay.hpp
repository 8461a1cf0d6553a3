// A hosted worldview in the shape of a local replay (`HostedWorldviewReplay`): the refresh
// receipt, amended, with a replay-shaped result when derived state may be served. Derived state
// of a hosted production worldview comes only from the managed cloud evaluator's committed
// output (the managed path); replaying the hosted observations locally is parity evidence and is
// allowed only while the stored cloud session is the local simulated cloud, and only then are
// the hosted observations cached into the app's own store (a cache that only grows and is never
// merged with a diverging local history).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/cloud_bridge/cloud_commands.hpp"
#include "cli/serve/serve_error.hpp"
#include "core/canonical/canonical_value.hpp"
#include "shell/evaluator/records.hpp"
#include "shell/replay/replay_records.hpp"

namespace tesmar::cli::cloud_bridge {

struct HostedWorldviewReplay {
  HostedWorldviewReceipt hosted;
  std::optional<shell::replay::EvaluatorReplayResult> replay;
};

inline constexpr std::string_view kHostedReplayLabel = "hosted-cloud-worldview";

std::expected<HostedWorldviewReplay, serve::ServeError> cloud_hosted_worldview_replay_for(
    const CloudCommands& commands, const std::filesystem::path& app_dir, const std::string& lineage_id,
    const std::optional<std::string>& evaluator_digest, std::optional<std::uint64_t> requested_head);

// Whether `.tesmar/cloud/session.json` names a management plane starting with "local://".
bool hosted_cloud_local_effect_bridge_allowed(const std::filesystem::path& app_dir);

// Appends the hosted observations past the local lineage's length; refuses a local history that
// differs from the hosted one on their common length. The head is rechecked inside the append,
// so two hosted reads racing on one lineage never append the same suffix twice.
std::expected<void, serve::ServeError> remember_hosted_worldview_local_cache(
    const std::filesystem::path& app_dir, const std::string& lineage_id,
    const std::vector<core::canonical::Observation>& hosted);

// Copies the app's regular files and folders, leaving out ".git", ".jj", "target", ".tesmar",
// "generated" (at every level) and everything that is neither a file nor a folder.
std::expected<void, serve::ServeError> copy_app_for_hosted_execution(const std::filesystem::path& source,
                                                                     const std::filesystem::path& target);

// The managed records and their conversion (`kind` is "fact" or "intent").
Outcome<shell::evaluator::MaterializedFact> managed_projection_materialized_fact(const Value& record,
                                                                                 std::string_view kind);
Outcome<std::optional<shell::evaluator::MutationRecord>> managed_projection_assertion(const Value& record,
                                                                                      std::string_view kind);
core::canonical::CanonicalValue managed_projection_json_to_canonical_value(const Value& value);
Outcome<shell::replay::EvaluatorReplayResult> managed_replay_from_hosted_projection(
    const HostedWorldviewReceipt& receipt);

}  // namespace tesmar::cli::cloud_bridge
