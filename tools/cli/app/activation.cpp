#include "cli/app/activation.hpp"
#include "cli/app/remote.hpp"

#include "shell/manifest/loaded_manifest.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::app {
namespace {

namespace store = shell::store;

void optional_member(core::json::Writer& w, std::string_view key, const std::optional<std::string>& value) {
  w.key(key);
  if (value) {
    w.string(*value);
  } else {
    w.null();
  }
}

ActivationReceipt receipt_of(const std::string& lineage,
                             const std::optional<store::CommittedActivationRecord>& record) {
  if (!record) return ActivationReceipt{lineage, std::nullopt, std::nullopt, false, std::nullopt, std::nullopt, {}};
  return ActivationReceipt{record->lineage_id,
                           record->evaluator_digest,
                           record->package_digest,
                           record->selected_for_live,
                           record->promoted_at,
                           record->reason,
                           {}};
}

struct Loaded {
  AppSnapshot snapshot;
  store::ObservationStore store;
};

std::expected<Loaded, AppCommandError> load(const std::filesystem::path& start) {
  auto app_dir = shell::manifest::find_app_dir(start.string());
  if (!app_dir)
    return std::unexpected(AppCommandError{AppCommandError::Manifest{shell::manifest::message(app_dir.error())}});
  auto snapshot = AppSnapshot::load_with_redaction_mode(*app_dir, RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(snapshot.error());
  auto s = store::ObservationStore::open_app(*app_dir);
  if (!s) return std::unexpected(store_error(std::move(s.error())));
  return Loaded{std::move(*snapshot), std::move(*s)};
}

}  // namespace

void ActivationReceipt::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("lineage_id", lineage_id);
  optional_member(w, "evaluator_digest", evaluator_digest);
  optional_member(w, "package_digest", package_digest);
  w.key("selected_for_live");
  w.boolean(selected_for_live);
  optional_member(w, "promoted_at", promoted_at);
  optional_member(w, "reason", reason);
  w.key("warnings");
  write_warnings(w, warnings);
  w.end_object();
}

void WorldviewReceipt::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("lineage_id", lineage_id);
  w.member("evaluator_digest", evaluator_digest);
  w.key("committed_head");
  w.unsigned_integer(committed_head);
  w.end_object();
}

std::expected<ActivationReceipt, AppCommandError> execute_activation_show_command(const std::filesystem::path& start,
                                                                                  const std::string& lineage) {
  auto loaded = load(start);
  if (!loaded) return std::unexpected(loaded.error());
  // Showing creates nothing: a missing lineage is an error.
  if (auto record = loaded->store.lineage(lineage); !record)
    return std::unexpected(store_error(std::move(record.error())));
  auto activation = loaded->store.committed_activation(lineage);
  if (!activation) return std::unexpected(store_error(std::move(activation.error())));
  return receipt_of(lineage, *activation);
}

std::expected<ActivationReceipt, AppCommandError> execute_activation_promote_command(
    const std::filesystem::path& start, const ActivationPromoteCommand& command) {
  auto loaded = load(start);
  if (!loaded) return std::unexpected(loaded.error());
  auto record = loaded->store.promote_activation_with_reason(command.lineage, loaded->snapshot.evaluator_digest,
                                                             loaded->snapshot.package_digest, command.select_for_live,
                                                             command.reason);
  if (!record) return std::unexpected(store_error(std::move(record.error())));
  return receipt_of(command.lineage, *record);
}

std::expected<void, AppCommandError> assert_selected_activation_field(const std::string& field,
                                                                      const std::string& referenced,
                                                                      const std::string& current) {
  if (referenced == current) return {};
  return std::unexpected(AppCommandError{AppCommandError::ActivationStale{field, referenced, current}});
}

std::expected<void, AppCommandError> assert_selected_activation_matches_snapshot(
    const store::CommittedActivationRecord& record, const AppSnapshot& snapshot) {
  if (auto ok =
          assert_selected_activation_field("evaluator_digest", record.evaluator_digest, snapshot.evaluator_digest);
      !ok) {
    return ok;
  }
  return assert_selected_activation_field("package_digest", record.package_digest, snapshot.package_digest);
}

std::expected<LineageForkSummary, AppCommandError> fork_active_lineage(const std::filesystem::path& app_dir,
                                                                       const std::optional<std::string>& parent,
                                                                       std::optional<std::uint64_t> head) {
  auto s = store::ObservationStore::open_app(app_dir);
  if (!s) return std::unexpected(store_error(std::move(s.error())));
  std::string parent_id;
  if (parent) {
    parent_id = *parent;
  } else {
    auto selected = s->selected_activation();
    if (!selected) return std::unexpected(store_error(std::move(selected.error())));
    parent_id = *selected ? (*selected)->lineage_id : std::string(store::kDefaultLineage);
  }
  std::uint64_t fork_head = 0;
  if (head) {
    fork_head = *head;
  } else {
    auto record = s->lineage(parent_id);
    if (!record) return std::unexpected(store_error(std::move(record.error())));
    fork_head = record->head_observation_id;
  }
  auto fork = s->fork_lineage(parent_id, fork_head);
  if (!fork) return std::unexpected(store_error(std::move(fork.error())));
  return LineageForkSummary{parent_id, fork->lineage_id, fork->forked_observation_id};
}

std::expected<CommandExecution, AppCommandError> execute_fork_lineage_command(const std::filesystem::path& start) {
  auto app_dir = shell::manifest::find_app_dir(start.string());
  if (!app_dir)
    return std::unexpected(AppCommandError{AppCommandError::Manifest{shell::manifest::message(app_dir.error())}});
  // A running dev session forks its own lineage at the head it has committed.
  auto remote = try_remote_command(*app_dir, shell::inspection::shell_command::ForkLineage{});
  if (!remote) return std::unexpected(std::move(remote.error()));
  if (*remote) return command_execution_from_response(std::move(**remote));
  auto summary = fork_active_lineage(*app_dir, std::nullopt, std::nullopt);
  if (!summary) return std::unexpected(summary.error());
  CommandExecution execution;
  execution.ok = true;
  execution.message = "Forked lineage " + summary->lineage_id + " from " + summary->parent_lineage_id + " at head " +
                      std::to_string(summary->fork_head_observation_id);
  execution.lineage_fork = std::move(*summary);
  return execution;
}

}  // namespace tesmar::cli::app
