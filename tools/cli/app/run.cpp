#include "cli/app/run.hpp"
#include "cli/app/remote.hpp"

#include <unistd.h>

#include <chrono>

#include "shell/evaluator/shared_runtime_descriptor.hpp"
#include "shell/manifest/loaded_manifest.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::app {
namespace {

namespace fs = std::filesystem;
namespace store = shell::store;

std::string decimal(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string out;
  while (v > 0) {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return out;
}

AppCommandError manifest_error(const shell::manifest::ManifestError& e) {
  return AppCommandError{AppCommandError::Manifest{shell::manifest::message(e)}};
}

std::expected<store::ObservationStore, AppCommandError> open_store(const fs::path& app_dir) {
  auto s = store::ObservationStore::open_app(app_dir);
  if (!s) return std::unexpected(store_error(std::move(s.error())));
  return std::move(*s);
}

// A failure after the invocation started: the invocation is completed "failed"; a failed
// completion replaces the error.
AppCommandError fail_run(const fs::path& app_dir, const std::string& run_id, std::uint64_t to_head,
                         AppCommandError error, const std::optional<std::string>& error_code) {
  if (auto done = complete_run_invocation_record(app_dir, run_id, to_head, RunStatus::Failed, 0, 0, error_code);
      !done) {
    return done.error();
  }
  return error;
}

std::optional<std::string> code_text_of(const AppCommandError& error) {
  if (const auto* c = std::get_if<AppCommandError::Coded>(&error.value)) return std::string(as_str(c->code));
  return std::nullopt;
}

}  // namespace

std::string_view effect_authority_mode_text(EffectAuthorityMode mode) {
  switch (mode) {
    case EffectAuthorityMode::Shadow:
      return "shadow";
    case EffectAuthorityMode::PreferCommittedActivation:
      return "prefer_committed_activation";
    case EffectAuthorityMode::RequireCommittedActivation:
      return "require_committed_activation";
  }
  return "shadow";
}

std::string_view run_status_text(RunStatus status) {
  static constexpr std::string_view kTexts[] = {
      "quiescent",
      "shadow_complete",
      "blocked",
      "failed",
      "idle_pending_timers",
      "idle_pending_retries",
      "reconciliation_required",
      "max_rounds_exceeded",
      "max_effects_exceeded",
      "interrupted",
  };
  return kTexts[static_cast<std::size_t>(status)];
}

void EffectAuthorityReceipt::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("requested_mode", effect_authority_mode_text(requested_mode));
  w.member("resolved_mode", effect_authority_mode_text(resolved_mode));
  w.key("reason");
  if (reason) {
    w.string(as_str(*reason));
  } else {
    w.null();
  }
  w.member("evaluator_digest", evaluator_digest);
  w.member("package_digest", package_digest);
  w.end_object();
}

void RunReceipt::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("lineage_id", lineage_id);
  w.member("run_id", run_id);
  w.member("status", run_status_text(status));
  w.key("from_head");
  w.unsigned_integer(from_head);
  w.key("to_head");
  w.unsigned_integer(to_head);
  w.key("worldview");
  worldview.write_json(w);
  w.member("world_digest", world_digest);
  w.key("effect_authority");
  effect_authority.write_json(w);
  w.key("attempted_effect_count");
  w.unsigned_integer(attempted_effect_count);
  w.key("appended_observation_count");
  w.unsigned_integer(appended_observation_count);
  w.key("warnings");
  write_warnings(w, warnings);
  w.end_object();
}

unsigned __int128 unix_timestamp_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return static_cast<unsigned __int128>(nanos / 1'000'000'000) * 1000 +
         static_cast<unsigned __int128>((nanos % 1'000'000'000) / 1'000'000);
}

std::expected<void, AppCommandError> complete_run_invocation_record(const fs::path& app_dir, const std::string& run_id,
                                                                    std::uint64_t to_head, RunStatus status,
                                                                    std::uint64_t attempted_effect_count,
                                                                    std::uint64_t appended_observation_count,
                                                                    const std::optional<std::string>& error_code) {
  auto s = open_store(app_dir);
  if (!s) return std::unexpected(s.error());
  store::RunInvocationCompletion completion{to_head, std::string(run_status_text(status)), attempted_effect_count,
                                            appended_observation_count, error_code};
  if (auto done = s->complete_run_invocation(run_id, completion); !done) {
    return std::unexpected(store_error(std::move(done.error())));
  }
  return {};
}

std::expected<EffectAuthorityResolution, AppCommandError> resolve_command_effect_authority(const AppSnapshot& snapshot,
                                                                                           const fs::path& start,
                                                                                           const RunCommand& command) {
  if (command.effect_authority == EffectAuthorityMode::Shadow) return EffectAuthorityResolution{};
  auto app_dir = shell::manifest::find_app_dir(start.string());
  if (!app_dir) return std::unexpected(manifest_error(app_dir.error()));
  std::optional<store::CommittedActivationRecord> activation;
  {
    auto s = open_store(snapshot.manifest.app_dir());
    if (!s) return std::unexpected(s.error());
    auto read = s->committed_activation(command.lineage);
    if (!read) return std::unexpected(store_error(std::move(read.error())));
    activation = std::move(*read);
  }
  if (activation && activation->evaluator_digest == snapshot.evaluator_digest &&
      activation->package_digest == snapshot.package_digest) {
    return EffectAuthorityResolution{command.effect_authority, std::nullopt, {}};
  }
  const CommandErrorCode reason =
      activation ? CommandErrorCode::AuthorityActivationMismatch : CommandErrorCode::AuthorityNoCommittedActivation;
  if (command.effect_authority == EffectAuthorityMode::RequireCommittedActivation) {
    return std::unexpected(
        coded(reason, "effect authority is required for lineage '" + command.lineage + "' in " + *app_dir));
  }
  CommandWarning warning;
  warning.code = CommandErrorCode::AuthorityShadowMode;
  warning.message =
      "Running in shadow mode: no effects were executed because this package is not the committed "
      "activation for lineage '" +
      command.lineage + "'. Promote an activation or pass --require-effect-authority to fail instead.";
  return EffectAuthorityResolution{EffectAuthorityMode::Shadow, reason, {std::move(warning)}};
}

std::expected<RunReceipt, AppCommandError> execute_run_command(const fs::path& start, const RunCommand& command) {
  auto found = shell::manifest::find_app_dir(start.string());
  if (!found) return std::unexpected(manifest_error(found.error()));
  auto snapshot = AppSnapshot::load_with_redaction_mode(*found, RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(snapshot.error());
  const fs::path app_dir = snapshot->manifest.app_dir();

  const std::string run_id = command.run_id ? *command.run_id
                                            : "run-" + std::to_string(static_cast<std::uint32_t>(::getpid())) + "-" +
                                                  decimal(unix_timestamp_millis());
  std::uint64_t from_head = 0;
  {
    auto s = open_store(app_dir);
    if (!s) return std::unexpected(s.error());
    auto lineage = s->lineage(command.lineage);
    if (!lineage) return std::unexpected(store_error(std::move(lineage.error())));
    from_head = lineage->head_observation_id;
    store::RunInvocationStart start_record{run_id,
                                           command.lineage,
                                           snapshot->evaluator_digest,
                                           snapshot->package_digest,
                                           command.once ? "once" : "until_quiescent",
                                           std::string(effect_authority_mode_text(command.effect_authority)),
                                           from_head};
    if (auto started = s->start_run_invocation(start_record); !started) {
      return std::unexpected(store_error(std::move(started.error())));
    }
  }

  auto replayed = snapshot->replay_lineage_result(command.lineage, command.lineage);
  if (!replayed) return std::unexpected(fail_run(app_dir, run_id, from_head, replayed.error(), "run_failed"));
  const std::uint64_t replay_head = replayed->state.observation_head;

  auto authority = resolve_command_effect_authority(*snapshot, start, command);
  if (!authority) {
    return std::unexpected(fail_run(app_dir, run_id, replay_head, authority.error(), code_text_of(authority.error())));
  }

  AuthoritativeRunOutcome outcome;
  if (authority->resolved_mode == EffectAuthorityMode::Shadow) {
    outcome = AuthoritativeRunOutcome{replayed->summary.revision_digest, replay_head, 0, 0, RunStatus::ShadowComplete};
  } else {
    auto ran = execute_authoritative_run(app_dir, *snapshot, command, std::move(*replayed));
    if (!ran) {
      const auto code = code_text_of(ran.error());
      return std::unexpected(fail_run(app_dir, run_id, replay_head, ran.error(), code ? code : "run_failed"));
    }
    outcome = std::move(*ran);
  }
  if (auto done = complete_run_invocation_record(app_dir, run_id, outcome.to_head, outcome.status,
                                                 outcome.attempted_effect_count, outcome.appended_observation_count,
                                                 std::nullopt);
      !done) {
    return std::unexpected(done.error());
  }

  RunReceipt receipt;
  receipt.lineage_id = command.lineage;
  receipt.run_id = run_id;
  receipt.status = outcome.status;
  receipt.from_head = from_head;
  receipt.to_head = outcome.to_head;
  receipt.worldview = WorldviewReceipt{command.lineage, snapshot->evaluator_digest, outcome.to_head};
  receipt.world_digest = outcome.world_digest;
  receipt.effect_authority =
      EffectAuthorityReceipt{command.effect_authority, authority->resolved_mode, authority->reason,
                             snapshot->evaluator_digest, snapshot->package_digest};
  receipt.attempted_effect_count = outcome.attempted_effect_count;
  receipt.appended_observation_count = outcome.appended_observation_count;
  receipt.warnings = std::move(authority->warnings);
  return receipt;
}

std::expected<CommandExecution, AppCommandError> execute_replay_command_for_lineage(
    const fs::path& start, const fs::path& fixture, const std::optional<std::string>& lineage) {
  auto found = shell::manifest::find_app_dir(start.string());
  if (!found) return std::unexpected(manifest_error(found.error()));
  // Without a named lineage a running dev session replays into its own lineage instead.
  if (!lineage) {
    auto remote = try_remote_command(*found, shell::inspection::shell_command::Replay{fixture.string()});
    if (!remote) return std::unexpected(std::move(remote.error()));
    if (*remote) {
      auto execution = command_execution_from_response(std::move(**remote));
      if (execution.ok && !execution.replay)
        return std::unexpected(AppCommandError{AppCommandError::UnexpectedResponse{}});
      return execution;
    }
  }
  auto snapshot = AppSnapshot::load_with_redaction_mode(*found, RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(snapshot.error());
  const fs::path app_dir = snapshot->manifest.app_dir();
  const std::string lineage_id = lineage.value_or("default");

  const std::string run_id = "replay-" + std::to_string(::getpid()) + "-" + decimal(unix_timestamp_millis());
  std::uint64_t from_head = 0;
  {
    auto s = open_store(app_dir);
    if (!s) return std::unexpected(s.error());
    auto record = s->lineage_optional(lineage_id);
    if (!record) return std::unexpected(store_error(std::move(record.error())));
    if (*record) {
      from_head = (*record)->head_observation_id;
    } else if (auto made = s->ensure_lineage(lineage_id); !made) {
      return std::unexpected(store_error(std::move(made.error())));
    } else {
      from_head = made->head_observation_id;
    }
    store::RunInvocationStart start_record{
        run_id,   lineage_id, snapshot->evaluator_digest, snapshot->package_digest, "replay_fixture",
        "shadow", from_head};
    if (auto started = s->start_run_invocation(start_record); !started) {
      return std::unexpected(store_error(std::move(started.error())));
    }
  }

  auto summary = snapshot->replay_fixture(fixture, lineage_id);
  if (!summary) return std::unexpected(fail_run(app_dir, run_id, from_head, summary.error(), "replay_failed"));
  if (auto done = complete_run_invocation_record(app_dir, run_id, summary->observation_count, RunStatus::ShadowComplete,
                                                 0, summary->replayed_observation_count, std::nullopt);
      !done) {
    return std::unexpected(done.error());
  }
  const auto runtime = shell::evaluator::local_shared_wasm_runtime_descriptor();
  CommandExecution execution;
  execution.ok = true;
  execution.message = "Replayed " + summary->fixture + " into " + lineage_id + ": " +
                      std::to_string(summary->observation_count) + " observations, " +
                      std::to_string(summary->atom_count) + " atoms. Shared runtime: " + runtime.evaluator + " with " +
                      runtime.adapters;
  execution.replay = std::move(*summary);
  return execution;
}

}  // namespace tesmar::cli::app
