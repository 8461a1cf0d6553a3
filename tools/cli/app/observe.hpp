// The observe command: appends one observation built from a request, or every observation of
// a JSONL file in one batch, to a lineage of the app's store. Appending derives nothing; the
// next replay maps and evaluates. Each call loads its own snapshot and store handle.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/app_command_error.hpp"
#include "cli/app/receipts.hpp"
#include "core/canonical/observation.hpp"

namespace tesmar::cli::app {

// The writer's side of a check.
struct ObserveWritePolicyContext {
  std::string write_policy;
  std::optional<std::string> actor_id;
  std::optional<std::string> actor_kind;
  std::optional<std::string> session_id;
  std::optional<std::string> tenant_id;
  std::vector<std::string> scopes;
  std::map<std::string, std::string> write_metadata;
  std::string source;
};

struct ObserveCommand {
  std::string lineage = "default";
  std::string kind;
  std::string payload;  // JSON text, passed through unparsed
  std::string source;
  std::optional<std::string> observation_ref;
  std::optional<std::string> observed_at;  // refused: the store assigns observation times
  std::optional<std::string> idempotency_key;
  std::optional<std::string> idempotency_digest;
  std::optional<std::string> idempotency_algorithm;
  // The write policy to enforce and the writer's actor context.
  std::optional<ObserveWritePolicyContext> write_policy;
  bool create_lineage = false;
};

struct ObserveJsonlCommand {
  std::string lineage = "default";
  std::filesystem::path path;
  bool create_lineage = false;
};

struct ObserveReceipt {
  std::string lineage_id;
  std::string observation_address;
  std::uint64_t observation_id = 0;
  std::string observation_ref;
  std::string observed_at;
  std::uint64_t head = 0;
  bool lineage_created = false;
  bool idempotent_replay = false;
  std::vector<CommandWarning> warnings;
  void write_json(core::json::Writer& w) const;
};

struct ObserveBatchReceipt {
  std::string lineage_id;
  std::uint64_t from_head = 0;
  std::uint64_t to_head = 0;
  std::uint64_t appended_observation_count = 0;
  bool lineage_created = false;
  std::vector<CommandWarning> warnings;
  void write_json(core::json::Writer& w) const;
};

inline constexpr std::string_view kObserveTimestampRefusal =
    "observe requests cannot set system observed_at or legacy top-level timestamp; Tesmar assigns observed_at at "
    "append";

std::expected<ObserveReceipt, AppCommandError> execute_observe_command(const std::filesystem::path& start,
                                                                       const ObserveCommand& command);
std::expected<ObserveBatchReceipt, AppCommandError> execute_observe_jsonl_command(const std::filesystem::path& start,
                                                                                  const ObserveJsonlCommand& command);

// The observation a single append stores; its reference is generated from the head when the
// request names none.
core::canonical::Observation observe_command_observation(const ObserveCommand& command, std::uint64_t head);

// The request digest of a keyed append when the caller gives none. It leaves the time out, so
// a retried request with the same key and content has the same digest.
std::string default_observe_command_idempotency_digest(const ObserveCommand& command, const std::string& key);

}  // namespace tesmar::cli::app
