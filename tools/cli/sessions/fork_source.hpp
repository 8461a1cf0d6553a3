// Fork-from sessions: an interface whose `lineage_policy` is `fork_from` gives each session a
// lineage forked from its `fork_source` lineage, at a pinned head or at the source's current
// head. The resolution reads the source lineage (seeding it first from the Studio's local
// development seeds when it is short of a pinned head) and says where the session forks.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/app/app_command_error.hpp"
#include "core/json/json.hpp"
#include "shell/manifest/agent_interface.hpp"

namespace tesmar::cli::sessions {

struct ForkSourceResolution {
  std::string source_lineage_id;
  core::json::Value requested_source_head;  // the number or the text as declared
  std::uint64_t observed_source_head = 0;
  std::uint64_t forked_observation_id = 0;
};

// None for an interface that is not `fork_from`; every refusal is "projection.invalid".
std::expected<std::optional<ForkSourceResolution>, app::AppCommandError> resolve_agent_interface_fork_source(
    const std::filesystem::path& app_dir, const std::string& agent_id, const std::string& interface_id,
    const shell::manifest::TesmarAgentInterfaceConfig& interface);

// {forked_observation_id, observed_source_head, parent_lineage_id, requested_source_head, source_lineage_id}.
core::json::Value fork_source_receipt_json(const ForkSourceResolution& resolution);

}  // namespace tesmar::cli::sessions
