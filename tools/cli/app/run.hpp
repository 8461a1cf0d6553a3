// The run command and the replay command. `run` brings a lineage's worldview up to date and
// decides whether the loaded app holds effect authority for it (its committed activation names
// this build's digests); `replay` appends a fixture's observations to a lineage and replays it.
// Both record a run invocation in the store from start to completion.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/activation.hpp"
#include "cli/app/app_command_error.hpp"
#include "cli/app/receipts.hpp"
#include "cli/app/run_projection.hpp"
#include "cli/app/snapshot.hpp"

namespace tesmar::cli::app {

enum class EffectAuthorityMode { Shadow, PreferCommittedActivation, RequireCommittedActivation };
std::string_view effect_authority_mode_text(EffectAuthorityMode mode);  // "shadow", ...

enum class RunStatus {
  Quiescent,
  ShadowComplete,
  Blocked,
  Failed,
  IdlePendingTimers,
  IdlePendingRetries,
  ReconciliationRequired,
  MaxRoundsExceeded,
  MaxEffectsExceeded,
  Interrupted,
};
std::string_view run_status_text(RunStatus status);  // "quiescent", "shadow_complete", ...

struct RunCommand {
  std::string lineage = "default";
  std::optional<std::string> run_id;
  // Which facts a model call of this run may see; absent from the command line.
  std::optional<RunModelContextProjection> model_context_projection;
  std::uint32_t max_rounds = 10;
  std::uint32_t max_effects = 20;
  bool once = false;
  EffectAuthorityMode effect_authority = EffectAuthorityMode::PreferCommittedActivation;
};

struct EffectAuthorityReceipt {
  EffectAuthorityMode requested_mode = EffectAuthorityMode::Shadow;
  EffectAuthorityMode resolved_mode = EffectAuthorityMode::Shadow;
  std::optional<CommandErrorCode> reason;
  std::string evaluator_digest;
  std::string package_digest;
  void write_json(core::json::Writer& w) const;
};

struct RunReceipt {
  std::string lineage_id;
  std::string run_id;
  RunStatus status = RunStatus::Quiescent;
  std::uint64_t from_head = 0;
  std::uint64_t to_head = 0;
  WorldviewReceipt worldview;
  std::string world_digest;
  EffectAuthorityReceipt effect_authority;
  std::uint64_t attempted_effect_count = 0;
  std::uint64_t appended_observation_count = 0;
  std::vector<CommandWarning> warnings;
  void write_json(core::json::Writer& w) const;
};

struct EffectAuthorityResolution {
  EffectAuthorityMode resolved_mode = EffectAuthorityMode::Shadow;
  std::optional<CommandErrorCode> reason;
  std::vector<CommandWarning> warnings;
};

struct AuthoritativeRunOutcome {
  std::string world_digest;
  std::uint64_t to_head = 0;
  std::uint64_t attempted_effect_count = 0;
  std::uint64_t appended_observation_count = 0;
  RunStatus status = RunStatus::Quiescent;
};

// Milliseconds since the Unix epoch; 0 when the clock reads before 1970.
unsigned __int128 unix_timestamp_millis();

std::expected<RunReceipt, AppCommandError> execute_run_command(const std::filesystem::path& start,
                                                               const RunCommand& command);
std::expected<EffectAuthorityResolution, AppCommandError> resolve_command_effect_authority(
    const AppSnapshot& snapshot, const std::filesystem::path& start, const RunCommand& command);
// The effect loop of a run that holds effect authority.
std::expected<AuthoritativeRunOutcome, AppCommandError> execute_authoritative_run(
    const std::filesystem::path& app_dir, const AppSnapshot& snapshot, const RunCommand& command,
    shell::replay::EvaluatorReplayResult first_replay);
std::expected<void, AppCommandError> complete_run_invocation_record(const std::filesystem::path& app_dir,
                                                                    const std::string& run_id, std::uint64_t to_head,
                                                                    RunStatus status,
                                                                    std::uint64_t attempted_effect_count,
                                                                    std::uint64_t appended_observation_count,
                                                                    const std::optional<std::string>& error_code);

// Imports a fixture into a lineage (default "default", created when missing) and replays it.
std::expected<CommandExecution, AppCommandError> execute_replay_command_for_lineage(
    const std::filesystem::path& start, const std::filesystem::path& fixture,
    const std::optional<std::string>& lineage);

}  // namespace tesmar::cli::app
