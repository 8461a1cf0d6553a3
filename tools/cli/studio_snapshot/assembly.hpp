// Building the Studio read model. A build reads everything whole: the lineage and its parent
// replayed (each replay records its evaluation attempt before the audit planes are read, so
// the model includes it), every fixture replayed in memory, the planes, the effect ledger and
// the store-wide reconcile queue. With a running session's status the build first checks that
// the status describes the same world as the store and the loaded app. The command line loads
// it through a running session when there is one (`execute_load_studio_snapshot_for_lineage`).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/analysis/records.hpp"
#include "cli/app/app_command_error.hpp"
#include "cli/app/snapshot.hpp"
#include "cli/studio_snapshot/live_snapshot.hpp"
#include "shell/inspection/status.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::studio_snapshot {

// The head (id of the newest observation) of a lineage as the store has it now; the store's
// own error ("lineage '{}' does not exist" included) otherwise.
std::expected<std::uint64_t, app::AppCommandError> observation_count(const std::filesystem::path& app_dir,
                                                                     const std::string& lineage_id);

// The rule-shape counts of a program analysis, as a session status carries them.
shell::inspection::RuleShapeLintSummary lint_summary_from_analysis(const analysis::RuleShapeSummary& summary);

// "running shell status is stale for {field}: ..." unless the two texts are byte-equal.
std::expected<void, app::AppCommandError> assert_status_field(std::string_view field, const std::string& referenced,
                                                              const std::string& current);

std::expected<StudioLiveSnapshot, app::AppCommandError> build_studio_live_snapshot(
    const app::AppSnapshot& snapshot, shell::store::ObservationStore& store,
    std::optional<shell::inspection::InspectionStatus> status, const std::optional<std::string>& lineage_id);

// Without a lineage a running session is asked for its model (and else for its status);
// with one, or without a session, the model is built here.
std::expected<StudioLiveSnapshot, app::AppCommandError> execute_load_studio_snapshot_for_lineage(
    const std::filesystem::path& start, const std::optional<std::string>& lineage_id);

}  // namespace tesmar::cli::studio_snapshot
