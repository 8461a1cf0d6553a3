// The fact plane: the audit log of the facts and contradictions that each committed head of a
// lineage added and removed under one evaluator digest (table `fact_plane`). Rows are written once,
// inside the transaction that stores a committed attempt report, and read by head range for the
// server's routes, the `dev` inspection API, the audit commands and the Studio read model.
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

enum class AuditPlaneChange : std::uint8_t { Add, Remove };
enum class FactPlaneSubjectKind : std::uint8_t { Fact, Contradiction };
std::string_view text(AuditPlaneChange v);
std::string_view text(FactPlaneSubjectKind v);
std::optional<AuditPlaneChange> parse_audit_plane_change(std::string_view t);
std::optional<FactPlaneSubjectKind> parse_fact_plane_subject_kind(std::string_view t);

struct FactPlaneEntryRecord {
  std::string lineage_id;
  std::string evaluator_digest;
  std::uint64_t committed_head = 0;
  std::string fact_delta_id;
  AuditPlaneChange change = AuditPlaneChange::Add;
  FactPlaneSubjectKind subject_kind = FactPlaneSubjectKind::Fact;
  std::string subject_id;
  std::string relation;
  CanonicalValue value;
  std::vector<std::string> rule_ids;
  std::vector<std::string> observation_refs;
  std::string recorded_at;
  friend bool operator==(const FactPlaneEntryRecord&, const FactPlaneEntryRecord&) = default;

  // Keys in declaration order; `rule_ids` and `observation_refs` are left out when empty.
  void write_json(core::json::Writer& w) const;
  // Unknown keys are ignored; absent lists read as empty, other keys are required.
  static std::expected<FactPlaneEntryRecord, core::json::Error> from_json_value(const core::json::Value& value);
};

// "sha256:" over "fact_delta", a zero byte and [lineage, evaluator, head, relation, value, change
// (, "contradiction", id)].
std::string fact_plane_delta_id(std::string_view lineage_id, std::string_view evaluator_digest,
                                std::uint64_t committed_head, std::string_view relation, const CanonicalValue& value,
                                AuditPlaneChange change, const std::optional<std::string>& contradiction_id);

// What one committed head changes in the fact plane against the committed head before it: the
// facts and contradictions that came and went (records owned by the caller).
struct FactPlaneDelta {
  std::vector<const evaluator::MaterializedFact*> added_facts;
  std::vector<const evaluator::MaterializedFact*> removed_facts;
  std::vector<const evaluator::MaterializedContradiction*> added_contradictions;
  std::vector<const evaluator::MaterializedContradiction*> removed_contradictions;
};

// The delta between two states (an absent previous state stands for the empty state): facts and
// contradictions matched by id, each list in its own state's order.
FactPlaneDelta fact_plane_delta(const evaluator::EvaluatorCheckpointState* previous,
                                const evaluator::EvaluatorCheckpointState& next);

// Writes the rows of one committed head from its delta, inside the caller's open write
// transaction; neither begins nor commits.
StoreResult<void> persist_fact_plane_delta(sqlite::Connection& c, std::string_view lineage_id,
                                           std::string_view evaluator_digest, std::uint64_t committed_head,
                                           const FactPlaneDelta& delta, std::string_view recorded_at);

// Writes the rows of one committed head inside the caller's open write transaction; neither
// begins nor commits. An absent previous state stands for the empty state.
StoreResult<void> persist_fact_plane_entries(sqlite::Connection& c, std::string_view lineage_id,
                                             std::string_view evaluator_digest, std::uint64_t committed_head,
                                             const evaluator::EvaluatorCheckpointState* previous,
                                             const evaluator::EvaluatorCheckpointState& next,
                                             std::string_view recorded_at);

// Rows with from_head <= committed_head <= to_head, newest head first, then by delta id.
StoreResult<std::vector<FactPlaneEntryRecord>> read_fact_plane(store::ObservationStore& store,
                                                               std::string_view lineage_id,
                                                               std::string_view evaluator_digest,
                                                               std::uint64_t from_head, std::uint64_t to_head);
StoreResult<std::vector<FactPlaneEntryRecord>> list_fact_plane_entries(store::ObservationStore& store,
                                                                       std::string_view lineage_id,
                                                                       std::string_view evaluator_digest);

StoreResult<FactPlaneEntryRecord> decode_fact_plane_entry_row(const sqlite::Statement& row);

}  // namespace tesmar::shell::ledger
