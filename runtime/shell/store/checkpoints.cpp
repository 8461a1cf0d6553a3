// Evaluator checkpoints: the newest state per (lineage, evaluator digest), the inventory of all
// checkpoints, and the collection of superseded ones.
#include <map>
#include <set>

#include "core/error/try.hpp"
#include "shell/store/observation_store.hpp"
#include "shell/store/schema.hpp"
#include "shell/store/sql_access.hpp"

namespace tesmar::shell::store {

using E = ObservationStoreError;

StoreResult<void> ObservationStore::save_checkpoint_json(std::string_view lineage_id, std::string_view evaluator_digest,
                                                         std::uint64_t observation_head,
                                                         std::string_view revision_digest, std::uint32_t schema_version,
                                                         std::string_view state_json) {
  const std::int64_t head = TESMAR_TRY(sql_access::to_sql_int(observation_head));
  const std::string created_at = store_now_text();
  auto st = TESMAR_TRY(connection_.cached(
      "INSERT INTO checkpoints (lineage_id, evaluator_digest, observation_head, revision_digest, schema_version, "
      "state_json, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
      "ON CONFLICT(lineage_id, evaluator_digest, observation_head) DO UPDATE SET "
      "revision_digest = excluded.revision_digest, schema_version = excluded.schema_version, "
      "state_json = excluded.state_json, created_at = excluded.created_at"));
  TESMAR_TRY(st->bind_text(1, lineage_id));
  TESMAR_TRY(st->bind_text(2, evaluator_digest));
  TESMAR_TRY(st->bind_int64(3, head));
  TESMAR_TRY(st->bind_text(4, revision_digest));
  TESMAR_TRY(st->bind_int64(5, schema_version));
  TESMAR_TRY(st->bind_text(6, state_json));
  TESMAR_TRY(st->bind_text(7, created_at));
  TESMAR_TRY(st->run());
  return {};
}

StoreResult<std::optional<StoredCheckpoint<std::string>>> ObservationStore::latest_checkpoint_json(
    std::string_view lineage_id, std::string_view evaluator_digest) {
  auto st = TESMAR_TRY(connection_.cached(
      "SELECT checkpoint_id, observation_head, revision_digest, schema_version, state_json, created_at "
      "FROM checkpoints WHERE lineage_id = ?1 AND evaluator_digest = ?2 ORDER BY observation_head DESC LIMIT 1"));
  TESMAR_TRY(st->bind_text(1, lineage_id));
  TESMAR_TRY(st->bind_text(2, evaluator_digest));
  if (!TESMAR_TRY(st->step())) return std::optional<StoredCheckpoint<std::string>>{};
  const std::int64_t head = TESMAR_TRY(st->get_int64(1));
  if (head < 0) return std::unexpected(E::negative_integer(head));
  const std::int64_t id = TESMAR_TRY(st->get_int64(0));
  if (id < 0) return std::unexpected(E::negative_integer(id));
  const std::int64_t version = TESMAR_TRY(st->get_int64(3));
  if (version < 0 || version > static_cast<std::int64_t>(UINT32_MAX)) {
    return std::unexpected(E::invalid_schema_version(version));
  }
  StoredCheckpoint<std::string> r;
  r.checkpoint_id = static_cast<std::uint64_t>(id);
  r.lineage_id = std::string(lineage_id);
  r.evaluator_digest = std::string(evaluator_digest);
  r.observation_head = static_cast<std::uint64_t>(head);
  r.revision_digest = TESMAR_TRY(st->get_text(2));
  r.schema_version = static_cast<std::uint32_t>(version);
  r.state = TESMAR_TRY(st->get_text(4));
  r.created_at = TESMAR_TRY(st->get_text(5));
  return std::optional<StoredCheckpoint<std::string>>{std::move(r)};
}

StoreResult<std::vector<CheckpointInventoryRow>> ObservationStore::checkpoint_inventory_rows() {
  auto st = TESMAR_TRY(connection_.prepare(
      "SELECT checkpoint_id, lineage_id, evaluator_digest, observation_head, length(CAST(state_json AS BLOB)) "
      "FROM checkpoints ORDER BY lineage_id ASC, evaluator_digest ASC, observation_head DESC, checkpoint_id DESC"));
  std::vector<CheckpointInventoryRow> out;
  while (TESMAR_TRY(st.step())) {
    CheckpointInventoryRow r;
    const std::int64_t id = st.column_int64(0);
    if (id < 0) return std::unexpected(E::negative_integer(id));
    const std::int64_t head = st.column_int64(3);
    if (head < 0) return std::unexpected(E::negative_integer(head));
    const std::int64_t bytes = st.column_int64(4);
    if (bytes < 0) return std::unexpected(E::negative_integer(bytes));
    r.checkpoint_id = static_cast<std::uint64_t>(id);
    r.lineage_id = st.column_text(1);
    r.evaluator_digest = st.column_text(2);
    r.observation_head = static_cast<std::uint64_t>(head);
    r.state_bytes = static_cast<std::uint64_t>(bytes);
    out.push_back(std::move(r));
  }
  return out;
}

namespace {
// Rows in inventory order: the first row of each (lineage, evaluator digest) pair is active.
std::vector<bool> active_flags(const std::vector<CheckpointInventoryRow>& rows) {
  std::set<std::pair<std::string, std::string>> seen;
  std::vector<bool> active;
  active.reserve(rows.size());
  for (const auto& r : rows) active.push_back(seen.emplace(r.lineage_id, r.evaluator_digest).second);
  return active;
}
}  // namespace

StoreResult<CheckpointStorageInventory> ObservationStore::checkpoint_inventory() {
  auto rows = TESMAR_TRY(checkpoint_inventory_rows());
  auto active = active_flags(rows);
  std::map<std::string, LineageCheckpointInventory> by_lineage;
  CheckpointStorageInventory inv;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto& l = by_lineage[rows[i].lineage_id];
    l.lineage_id = rows[i].lineage_id;
    const std::uint64_t bytes = rows[i].state_bytes;
    for (auto* t : {&l.checkpoint_count, &inv.checkpoint_count}) *t = saturating_add(*t, 1);
    for (auto* t : {&l.checkpoint_bytes, &inv.checkpoint_bytes}) *t = saturating_add(*t, bytes);
    if (active[i]) {
      for (auto* t : {&l.active_checkpoint_count, &inv.active_checkpoint_count}) *t = saturating_add(*t, 1);
      for (auto* t : {&l.active_checkpoint_bytes, &inv.active_checkpoint_bytes}) *t = saturating_add(*t, bytes);
    } else {
      for (auto* t : {&l.disposable_checkpoint_count, &inv.disposable_checkpoint_count}) *t = saturating_add(*t, 1);
      for (auto* t : {&l.disposable_checkpoint_bytes, &inv.disposable_checkpoint_bytes}) {
        *t = saturating_add(*t, bytes);
      }
    }
  }
  for (auto& [id, l] : by_lineage) inv.lineages.push_back(std::move(l));
  return inv;
}

StoreResult<CheckpointGcReport> ObservationStore::garbage_collect_checkpoints(bool dry_run) {
  auto rows = TESMAR_TRY(checkpoint_inventory_rows());
  auto active = active_flags(rows);
  CheckpointGcReport report;
  report.dry_run = dry_run;
  std::vector<std::uint64_t> doomed;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (active[i]) continue;
    doomed.push_back(rows[i].checkpoint_id);
    report.removed_bytes = saturating_add(report.removed_bytes, rows[i].state_bytes);
  }
  report.removed_count = doomed.size();
  if (dry_run) {
    auto inv = TESMAR_TRY(checkpoint_inventory());
    report.retained_count = inv.active_checkpoint_count;
    report.retained_bytes = inv.active_checkpoint_bytes;
    return report;
  }
  if (!doomed.empty()) {
    auto tx = TESMAR_TRY(sql_access::begin_write(connection_));
    auto st = TESMAR_TRY(connection_.cached("DELETE FROM checkpoints WHERE checkpoint_id = ?1"));
    for (std::uint64_t id : doomed) {
      const std::int64_t sql_id = TESMAR_TRY(sql_access::to_sql_int(id));
      st->reset();
      TESMAR_TRY(st->bind_int64(1, sql_id));
      TESMAR_TRY(st->run());
    }
    TESMAR_TRY(sql_access::commit(tx));
  }
  auto inv = TESMAR_TRY(checkpoint_inventory());
  report.retained_count = inv.checkpoint_count;
  report.retained_bytes = inv.checkpoint_bytes;
  return report;
}

}  // namespace tesmar::shell::store
