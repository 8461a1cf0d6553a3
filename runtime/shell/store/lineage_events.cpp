// The per-lineage event log: events numbered 1, 2, 3, ... within their lineage.
#include "core/error/try.hpp"
#include "shell/store/observation_store.hpp"
#include "shell/store/schema.hpp"
#include "shell/store/sql_access.hpp"

namespace tesmar::shell::store {

using E = ObservationStoreError;

namespace {
constexpr std::string_view kEventColumns =
    "SELECT lineage_id, event_id, observation_head, run_id, event_type, payload_json, created_at FROM lineage_events";
}

sqlite::Result<LineageEventRecord> decode_lineage_event_row(const sqlite::Statement& row) {
  LineageEventRecord r;
  const std::string payload_text = TESMAR_TRY(row.get_text(5));
  auto payload = parse_json(payload_text);
  if (!payload) return std::unexpected(sqlite::conversion_error(5, "text", payload.error()));
  r.payload = std::move(*payload);
  r.lineage_id = TESMAR_TRY(row.get_text(0));
  r.event_id = TESMAR_TRY(decode_u64_column(row, 1));
  r.observation_head = TESMAR_TRY(decode_u64_column(row, 2));
  r.run_id = TESMAR_TRY(row.get_optional_text(3));
  r.event_type = TESMAR_TRY(row.get_text(4));
  r.created_at = TESMAR_TRY(row.get_text(6));
  return r;
}

StoreResult<LineageEventRecord> ObservationStore::append_lineage_event(std::string_view lineage_id,
                                                                       std::uint64_t observation_head,
                                                                       const std::optional<std::string>& run_id,
                                                                       std::string_view event_type,
                                                                       const JsonValue& payload) {
  if (!TESMAR_TRY(lineage_optional(lineage_id))) return std::unexpected(E::unknown_lineage(std::string(lineage_id)));
  const std::string payload_text = write_json(payload);
  const std::string created_at = store_now_text();
  // The next id is read under the write lock, so two writers never compute the same one.
  auto tx = TESMAR_TRY(sql_access::begin_write(connection_));
  std::int64_t next = 0;
  {
    auto st = TESMAR_TRY(
        connection_.cached("SELECT COALESCE(MAX(event_id), 0) + 1 FROM lineage_events WHERE lineage_id = ?1"));
    TESMAR_TRY(st->bind_text(1, lineage_id));
    TESMAR_TRY(st->step());
    next = st->column_int64(0);
  }
  if (next < 0) return std::unexpected(E::negative_integer(next));
  const std::int64_t head = TESMAR_TRY(sql_access::to_sql_int(observation_head));
  auto st = TESMAR_TRY(connection_.cached(
      "INSERT INTO lineage_events (lineage_id, event_id, observation_head, run_id, event_type, payload_json, "
      "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
  TESMAR_TRY(st->bind_text(1, lineage_id));
  TESMAR_TRY(st->bind_int64(2, next));
  TESMAR_TRY(st->bind_int64(3, head));
  TESMAR_TRY(st->bind_optional_text(4, run_id));
  TESMAR_TRY(st->bind_text(5, event_type));
  TESMAR_TRY(st->bind_text(6, payload_text));
  TESMAR_TRY(st->bind_text(7, created_at));
  TESMAR_TRY(st->run());
  TESMAR_TRY(sql_access::commit(tx));
  return LineageEventRecord{std::string(lineage_id),
                            static_cast<std::uint64_t>(next),
                            observation_head,
                            run_id,
                            std::string(event_type),
                            payload,
                            created_at};
}

StoreResult<std::optional<std::uint64_t>> ObservationStore::earliest_lineage_event_id(std::string_view lineage_id) {
  if (!TESMAR_TRY(lineage_optional(lineage_id))) return std::unexpected(E::unknown_lineage(std::string(lineage_id)));
  auto st = TESMAR_TRY(connection_.cached("SELECT MIN(event_id) FROM lineage_events WHERE lineage_id = ?1"));
  TESMAR_TRY(st->bind_text(1, lineage_id));
  if (!TESMAR_TRY(st->step()) || st->column_is_null(0)) return std::optional<std::uint64_t>{};
  return std::optional<std::uint64_t>{TESMAR_TRY(decode_u64_column(*st, 0))};
}

namespace {
StoreResult<std::vector<LineageEventRecord>> list_events(sqlite::Connection& c, std::string_view sql,
                                                         std::string_view lineage_id, std::uint64_t bound) {
  const std::int64_t b = TESMAR_TRY(sql_access::to_sql_int(bound));
  auto st = TESMAR_TRY(c.cached(sql));
  TESMAR_TRY(st->bind_text(1, lineage_id));
  TESMAR_TRY(st->bind_int64(2, b));
  std::vector<LineageEventRecord> out;
  while (TESMAR_TRY(st->step())) out.push_back(TESMAR_TRY(decode_lineage_event_row(*st)));
  return out;
}
}  // namespace

StoreResult<std::vector<LineageEventRecord>> ObservationStore::list_lineage_events_since(std::string_view lineage_id,
                                                                                         std::uint64_t event_id) {
  if (!TESMAR_TRY(lineage_optional(lineage_id))) return std::unexpected(E::unknown_lineage(std::string(lineage_id)));
  return list_events(connection_,
                     std::string(kEventColumns) + " WHERE lineage_id = ?1 AND event_id > ?2 ORDER BY event_id ASC",
                     lineage_id, event_id);
}

StoreResult<std::vector<LineageEventRecord>> ObservationStore::list_lineage_events_after_head(
    std::string_view lineage_id, std::uint64_t head) {
  if (!TESMAR_TRY(lineage_optional(lineage_id))) return std::unexpected(E::unknown_lineage(std::string(lineage_id)));
  return list_events(
      connection_,
      std::string(kEventColumns) + " WHERE lineage_id = ?1 AND observation_head > ?2 ORDER BY event_id ASC", lineage_id,
      head);
}

}  // namespace tesmar::shell::store
