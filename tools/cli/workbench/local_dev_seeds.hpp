// Local development seeds: the manifest's `[studio] local_dev_seeds` name, per lineage, an
// observation fixture that may fill that lineage up to a head. Before the agent-session routes
// read a projection whose imports pin lineages at numeric heads, and before an interface forks
// its sessions from a pinned source lineage, the lineages are extended from their seeds, after
// checking that what they already hold is the beginning of the fixture. The append happens only
// while the lineage still has the head that was checked (re-read inside the append's
// transaction), so two requests seeding one lineage never append the same observations twice.
// Every refusal is the coded error "projection.invalid".
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "cli/app/app_command_error.hpp"
#include "shell/manifest/loaded_manifest.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::workbench {

// Extends the seed's lineage from `current_head` to `required_head` (callers call it only when
// the current head is below the required one).
std::expected<void, app::AppCommandError> append_studio_local_dev_seed(
    const std::filesystem::path& app_dir, shell::store::ObservationStore& store, const std::string& projection_label,
    const std::string& import_label, const shell::manifest::TesmarStudioLocalDevSeedConfig& seed,
    std::uint64_t required_head, std::uint64_t current_head);

// Seeds every import of the projection that pins a numeric head and has a seed entry. Nothing
// happens when the manifest declares no seeds.
std::expected<void, app::AppCommandError> seed_studio_local_dev_projection_imports(const std::filesystem::path& app_dir,
                                                                                   const std::string& projection);

// Brings the fork source of an agent interface up to its pinned head from its seed.
std::expected<void, app::AppCommandError> seed_studio_local_dev_fork_source(
    const shell::manifest::LoadedManifest& manifest, shell::store::ObservationStore& store, const std::string& agent_id,
    const std::string& interface_id, const std::string& lineage_id, std::uint64_t pinned_head);

// "fork_source for agent interface '{}.{}' requires lineage '{}' at pinned head {}, but current head is {}".
app::AppCommandError fork_source_ahead_error(const std::string& agent_id, const std::string& interface_id,
                                             const std::string& lineage_id, std::uint64_t pinned_head,
                                             std::uint64_t current_head);

}  // namespace tesmar::cli::workbench
