#include "cli/app/observe.hpp"

#include <limits>

#include "cli/app/observation_admission.hpp"
#include "cli/app/snapshot.hpp"
#include "cli/app/write_policy.hpp"
#include "core/digest/sha256.hpp"
#include "core/time/timestamp.hpp"
#include "shell/manifest/loaded_manifest.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::app {
namespace {

namespace store = shell::store;

struct OpenLineage {
  store::LineageRecord record;
  bool created = false;
};

// The target lineage as it stands: none when it is missing and may be created (only on request,
// and "default" always).
std::expected<std::optional<store::LineageRecord>, AppCommandError> find_lineage(store::ObservationStore& s,
                                                                                 const std::string& lineage,
                                                                                 bool create) {
  auto found = s.lineage(lineage);
  if (found) return std::optional<store::LineageRecord>(std::move(*found));
  if (found.error().kind != store::ObservationStoreError::Kind::UnknownLineage) {
    return std::unexpected(store_error(std::move(found.error())));
  }
  if (!create && lineage != store::kDefaultLineage) return std::unexpected(store_error(std::move(found.error())));
  return std::optional<store::LineageRecord>();
}

// Creates the lineage that `find_lineage` found missing; called only once the append is admitted,
// so that a refused append leaves no new lineage behind.
std::expected<OpenLineage, AppCommandError> open_lineage(store::ObservationStore& s, const std::string& lineage,
                                                         std::optional<store::LineageRecord> found) {
  if (found) return OpenLineage{std::move(*found), false};
  auto made = s.ensure_lineage(lineage);
  if (!made) return std::unexpected(store_error(std::move(made.error())));
  return OpenLineage{std::move(*made), true};
}

std::expected<store::ObservationStore, AppCommandError> open_store(const AppSnapshot& snapshot) {
  auto s = store::ObservationStore::open_app(snapshot.manifest.app_dir());
  if (!s) return std::unexpected(store_error(std::move(s.error())));
  return std::move(*s);
}

std::expected<std::uint64_t, AppCommandError> read_head(store::ObservationStore& s, const std::string& lineage) {
  auto record = s.lineage(lineage);
  if (!record) return std::unexpected(store_error(std::move(record.error())));
  return record->head_observation_id;
}

}  // namespace

void ObserveReceipt::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("lineage_id", lineage_id);
  w.member("observation_address", observation_address);
  w.key("observation_id");
  w.unsigned_integer(observation_id);
  w.member("observation_ref", observation_ref);
  w.member("observed_at", observed_at);
  w.key("head");
  w.unsigned_integer(head);
  w.key("lineage_created");
  w.boolean(lineage_created);
  w.key("idempotent_replay");
  w.boolean(idempotent_replay);
  w.key("warnings");
  write_warnings(w, warnings);
  w.end_object();
}

void ObserveBatchReceipt::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("lineage_id", lineage_id);
  w.key("from_head");
  w.unsigned_integer(from_head);
  w.key("to_head");
  w.unsigned_integer(to_head);
  w.key("appended_observation_count");
  w.unsigned_integer(appended_observation_count);
  w.key("lineage_created");
  w.boolean(lineage_created);
  w.key("warnings");
  write_warnings(w, warnings);
  w.end_object();
}

core::canonical::Observation observe_command_observation(const ObserveCommand& command, std::uint64_t head) {
  core::canonical::Observation o;
  const std::uint64_t next = head == std::numeric_limits<std::uint64_t>::max() ? head : head + 1;
  o.ref =
      command.observation_ref ? *command.observation_ref : "observe:" + command.lineage + ":" + std::to_string(next);
  o.kind = command.kind;
  o.payload = command.payload;
  o.source = command.source;
  o.observed_at = core::time::system_timestamp_utc_millis();
  return o;
}

std::string default_observe_command_idempotency_digest(const ObserveCommand& command, const std::string& key) {
  // Members in byte order of their keys, compact.
  core::json::Writer w;
  w.begin_object();
  w.key("actor");
  w.null();
  w.member("idempotency_key", key);
  w.member("kind", command.kind);
  w.member("lineage_id", command.lineage);
  w.key("observation_ref");
  if (command.observation_ref) {
    w.string(*command.observation_ref);
  } else {
    w.null();
  }
  w.member("payload", command.payload);
  w.member("schema", "tesmar.observation_idempotency.v1");
  w.member("source", command.source);
  w.end_object();
  return core::digest::framed_domain_digest("observation-idempotency", w.take_text());
}

std::expected<ObserveReceipt, AppCommandError> execute_observe_command(const std::filesystem::path& start,
                                                                       const ObserveCommand& command) {
  if (command.observed_at) return std::unexpected(rejected(std::string(kObserveTimestampRefusal)));
  auto app_dir = shell::manifest::find_app_dir(start.string());
  if (!app_dir)
    return std::unexpected(AppCommandError{AppCommandError::Manifest{shell::manifest::message(app_dir.error())}});
  auto snapshot = AppSnapshot::load_with_redaction_mode(*app_dir, RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(snapshot.error());
  std::optional<std::string> policy_key;
  if (command.write_policy) {
    auto enforced = enforce_observe_write_policy(*snapshot, command, *command.write_policy);
    if (!enforced) return std::unexpected(enforced.error());
    policy_key = std::move(*enforced);
  }
  auto s = open_store(*snapshot);
  if (!s) return std::unexpected(s.error());
  auto found = find_lineage(*s, command.lineage, command.create_lineage);
  if (!found) return std::unexpected(found.error());
  auto observation = observe_command_observation(command, *found ? (*found)->head_observation_id : 0);
  if (auto mappable = check_observations_mappable(*snapshot, {&observation, 1}); !mappable) {
    return std::unexpected(mappable.error());
  }
  auto lineage = open_lineage(*s, command.lineage, std::move(*found));
  if (!lineage) return std::unexpected(lineage.error());

  store::StoredObservation stored;
  bool replayed = false;
  const std::optional<std::string> key_choice = policy_key ? policy_key : command.idempotency_key;
  if (key_choice) {
    const std::string& key = *key_choice;
    store::IdempotentObservation entry{
        observation, key,
        command.idempotency_digest ? *command.idempotency_digest
                                   : default_observe_command_idempotency_digest(command, key),
        command.idempotency_algorithm ? *command.idempotency_algorithm : std::string("sha256")};
    auto answer = s->append_idempotent_observations(command.lineage, {entry});
    if (!answer) return std::unexpected(store_error(std::move(answer.error())));
    if (answer->empty()) return std::unexpected(rejected("observe returned no receipt"));
    stored = answer->back().stored_observation;
    replayed = answer->back().idempotent_replay;
  } else {
    auto answer = s->append_observations(command.lineage, {observation});
    if (!answer) return std::unexpected(store_error(std::move(answer.error())));
    if (answer->empty()) return std::unexpected(rejected("observe returned no receipt"));
    stored = answer->back();
  }
  auto head = read_head(*s, command.lineage);
  if (!head) return std::unexpected(head.error());

  ObserveReceipt receipt;
  receipt.lineage_id = command.lineage;
  receipt.observation_address = command.lineage + "#" + std::to_string(stored.observation_id);
  receipt.observation_id = stored.observation_id;
  receipt.observation_ref = stored.observation.ref;
  receipt.observed_at = stored.observation.observed_at;
  receipt.head = *head;
  receipt.lineage_created = lineage->created;
  receipt.idempotent_replay = replayed;
  return receipt;
}

std::expected<ObserveBatchReceipt, AppCommandError> execute_observe_jsonl_command(const std::filesystem::path& start,
                                                                                  const ObserveJsonlCommand& command) {
  auto app_dir = shell::manifest::find_app_dir(start.string());
  if (!app_dir)
    return std::unexpected(AppCommandError{AppCommandError::Manifest{shell::manifest::message(app_dir.error())}});
  auto snapshot = AppSnapshot::load_with_redaction_mode(*app_dir, RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(snapshot.error());
  auto s = open_store(*snapshot);
  if (!s) return std::unexpected(s.error());
  auto found = find_lineage(*s, command.lineage, command.create_lineage);
  if (!found) return std::unexpected(found.error());

  const std::filesystem::path file =
      command.path.is_absolute() ? command.path : std::filesystem::path(snapshot->manifest.app_dir()) / command.path;
  auto read = store::parse_observation_jsonl_lines(file);
  if (!read) return std::unexpected(store_error(std::move(read.error())));
  // The batch is appended whole or not at all.
  const auto where = [&](std::size_t i) {
    return "line " + std::to_string(read->lines[i]) + " of " + command.path.string();
  };
  if (auto mappable = check_observations_mappable(*snapshot, read->observations, where); !mappable) {
    return std::unexpected(mappable.error());
  }
  auto lineage = open_lineage(*s, command.lineage, std::move(*found));
  if (!lineage) return std::unexpected(lineage.error());
  const std::uint64_t from_head = lineage->record.head_observation_id;
  if (auto appended = s->append_observations(command.lineage, read->observations); !appended) {
    return std::unexpected(store_error(std::move(appended.error())));
  }
  auto to_head = read_head(*s, command.lineage);
  if (!to_head) return std::unexpected(to_head.error());
  return ObserveBatchReceipt{command.lineage, from_head, *to_head, read->observations.size(), lineage->created, {}};
}

}  // namespace tesmar::cli::app
