// The intent plane: the audit log of the intents that each committed head of a lineage entered and
// exited under one evaluator digest (table `intent_plane_deltas`), read through the view
// `intent_plane`, which joins each delta with the effect request of the same intent, its latest
// attempt and the observations its attempts appended. Deltas are written once, inside the
// transaction that stores a committed attempt report; the joined columns follow the ledger.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/writer.hpp"
#include "shell/evaluator/state.hpp"
#include "shell/ledger/codecs.hpp"

namespace tesmar::shell::ledger {

enum class IntentPlaneTransition : std::uint8_t { Enter, Exit };
std::string_view text(IntentPlaneTransition v);
std::optional<IntentPlaneTransition> parse_intent_plane_transition(std::string_view t);

struct IntentPlaneEntryRecord {
  std::string lineage_id;
  std::string evaluator_digest;
  std::uint64_t committed_head = 0;
  std::string intent_delta_id;
  IntentPlaneTransition transition = IntentPlaneTransition::Enter;
  std::string intent_fact_id;
  std::string intent_relation;
  CanonicalValue intent_value;
  std::optional<std::string> request_id;
  std::optional<std::string> payload_digest;
  std::optional<EffectRequestStatus> admission_status;
  std::optional<std::uint32_t> latest_attempt_no;
  std::optional<std::string> latest_attempt_id;
  std::optional<EffectAttemptState> latest_attempt_state;
  std::optional<EffectTerminalKind> terminal_kind;
  std::vector<std::uint64_t> receipt_observation_ids;
  std::string created_at;
  std::string updated_at;
  friend bool operator==(const IntentPlaneEntryRecord&, const IntentPlaneEntryRecord&) = default;

  // Keys in declaration order; absent optionals and an empty receipt list are left out.
  void write_json(core::json::Writer& w) const;
  // Unknown keys are ignored; absent lists read as empty, other keys are required.
  static std::expected<IntentPlaneEntryRecord, core::json::Error> from_json_value(const core::json::Value& value);
};

// "sha256:" over "intent_delta", a zero byte and [head, transition, intent fact id].
std::string intent_plane_delta_id(std::uint64_t committed_head, IntentPlaneTransition transition,
                                  std::string_view intent_fact_id);

// Writes one delta row from the record's delta fields, inside the caller's transaction.
StoreResult<void> insert_intent_plane_entry(sqlite::Connection& c, const IntentPlaneEntryRecord& entry);

// Writes the deltas of one committed head from the intents that entered and exited (records owned
// by the caller), inside the caller's open write transaction.
StoreResult<void> persist_intent_plane_delta(sqlite::Connection& c, std::string_view lineage_id,
                                             std::string_view evaluator_digest, std::uint64_t committed_head,
                                             const std::vector<const evaluator::MaterializedFact*>& entered,
                                             const std::vector<const evaluator::MaterializedFact*>& exited,
                                             std::string_view created_at);

// Writes the deltas of one committed head inside the caller's open write transaction.
StoreResult<void> persist_intent_plane_entries(sqlite::Connection& c, std::string_view lineage_id,
                                               std::string_view evaluator_digest, std::uint64_t committed_head,
                                               const evaluator::EvaluatorCheckpointState* previous,
                                               const std::vector<evaluator::MaterializedFact>& intents,
                                               std::string_view created_at);

// Rows with from_head <= committed_head <= to_head: newest head first, then newest created_at,
// then delta id.
StoreResult<std::vector<IntentPlaneEntryRecord>> read_intent_plane(store::ObservationStore& store,
                                                                   std::string_view lineage_id,
                                                                   std::string_view evaluator_digest,
                                                                   std::uint64_t from_head, std::uint64_t to_head);
StoreResult<std::vector<IntentPlaneEntryRecord>> list_intent_plane_entries(store::ObservationStore& store,
                                                                           std::string_view lineage_id,
                                                                           std::string_view evaluator_digest);

StoreResult<IntentPlaneEntryRecord> decode_intent_plane_entry_row(const sqlite::Statement& row);

}  // namespace tesmar::shell::ledger
