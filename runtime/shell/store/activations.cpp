// Committed activations: per lineage, the evaluator and package that hold effect authority.
#include "core/error/try.hpp"
#include "shell/store/observation_store.hpp"
#include "shell/store/schema.hpp"
#include "shell/store/sql_access.hpp"

namespace tesmar::shell::store {

using E = ObservationStoreError;

namespace {
constexpr std::string_view kActivationColumns =
    "SELECT lineage_id, evaluator_digest, package_digest, selected_for_live, promoted_at, reason "
    "FROM committed_activations";
}

sqlite::Result<CommittedActivationRecord> decode_committed_activation_row(const sqlite::Statement& row) {
  CommittedActivationRecord r;
  r.lineage_id = TESMAR_TRY(row.get_text(0));
  r.evaluator_digest = TESMAR_TRY(row.get_text(1));
  r.package_digest = TESMAR_TRY(row.get_text(2));
  r.selected_for_live = TESMAR_TRY(row.get_int64(3)) != 0;
  r.promoted_at = TESMAR_TRY(row.get_text(4));
  r.reason = TESMAR_TRY(row.get_optional_text(5));
  return r;
}

StoreResult<CommittedActivationRecord> ObservationStore::promote_activation_with_reason(
    std::string_view lineage_id, std::string_view evaluator_digest, std::string_view package_digest,
    bool selected_for_live, const std::optional<std::string>& reason) {
  if (!TESMAR_TRY(lineage_optional(lineage_id))) return std::unexpected(E::unknown_lineage(std::string(lineage_id)));
  const std::string promoted_at = store_now_text();
  auto tx = TESMAR_TRY(sql_access::begin_write(connection_));
  {
    auto st = TESMAR_TRY(connection_.cached(
        "INSERT INTO committed_activations (lineage_id, evaluator_digest, package_digest, selected_for_live, "
        "promoted_at, reason) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(lineage_id) DO UPDATE SET "
        "evaluator_digest = excluded.evaluator_digest, package_digest = excluded.package_digest, "
        "selected_for_live = excluded.selected_for_live, promoted_at = excluded.promoted_at, "
        "reason = excluded.reason"));
    TESMAR_TRY(st->bind_text(1, lineage_id));
    TESMAR_TRY(st->bind_text(2, evaluator_digest));
    TESMAR_TRY(st->bind_text(3, package_digest));
    TESMAR_TRY(st->bind_int64(4, selected_for_live ? 1 : 0));
    TESMAR_TRY(st->bind_text(5, promoted_at));
    TESMAR_TRY(st->bind_optional_text(6, reason));
    TESMAR_TRY(st->run());
  }
  TESMAR_TRY(sql_access::commit(tx));
  auto r = TESMAR_TRY(committed_activation(lineage_id));
  if (!r) return std::unexpected(E::unknown_lineage(std::string(lineage_id)));
  return std::move(*r);
}

StoreResult<std::optional<CommittedActivationRecord>> ObservationStore::committed_activation(
    std::string_view lineage_id) {
  auto st = TESMAR_TRY(connection_.cached(std::string(kActivationColumns) + " WHERE lineage_id = ?1"));
  TESMAR_TRY(st->bind_text(1, lineage_id));
  if (!TESMAR_TRY(st->step())) return std::optional<CommittedActivationRecord>{};
  return std::optional<CommittedActivationRecord>{TESMAR_TRY(decode_committed_activation_row(*st))};
}

StoreResult<std::optional<CommittedActivationRecord>> ObservationStore::selected_activation() {
  auto st = TESMAR_TRY(connection_.prepare(std::string(kActivationColumns) +
                                           " WHERE selected_for_live = 1 ORDER BY promoted_at DESC LIMIT 1"));
  if (!TESMAR_TRY(st.step())) return std::optional<CommittedActivationRecord>{};
  return std::optional<CommittedActivationRecord>{TESMAR_TRY(decode_committed_activation_row(st))};
}

}  // namespace tesmar::shell::store
