#include "shell/store/observation_store.hpp"

#include <sqlite3.h>

#include <chrono>
#include <system_error>
#include <thread>

#include "core/error/try.hpp"
#include "core/time/timestamp.hpp"
#include "shell/store/schema.hpp"
#include "shell/store/sql_access.hpp"

namespace tesmar::shell::store {

using sql_access::to_sql_int;
using E = ObservationStoreError;

std::string store_now_text() { return system_timestamp_utc_millis(); }

// ---- open ------------------------------------------------------------------------------------

StoreResult<ObservationStore> ObservationStore::open_app(const std::filesystem::path& app_dir) {
  return open_with_options(app_dir / ".tesmar" / "observations.sqlite3");
}

StoreResult<ObservationStore> ObservationStore::open(const std::filesystem::path& database_path) {
  return open_with_options(database_path);
}

namespace {

// Switches the database to the write-ahead log unless it already uses it. Changing the journal
// mode needs the database to itself, and SQLite answers "database is locked" at once (without
// the busy handler) when another connection is opening the same new store; the switch is
// therefore retried, within the same 5 seconds a writer would wait, until this or the other
// connection has made it.
sqlite::Result<void> enable_write_ahead_log(sqlite::Connection& c) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto journal_mode = [&](std::string_view sql) -> sqlite::Result<std::string> {
    auto st = c.prepare(sql);
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    return *row ? st->column_text(0) : std::string();
  };
  for (int attempt = 0;; ++attempt) {
    auto mode = journal_mode("PRAGMA journal_mode");
    if (mode && *mode == "wal") return {};
    // A switch SQLite declines without an error (an in-memory database) leaves the mode as it is.
    if (mode) mode = journal_mode("PRAGMA journal_mode = WAL");
    if (mode) return {};
    const int code = mode.error().code;
    if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(mode.error());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1 + attempt % 10));
  }
}

}  // namespace

StoreResult<ObservationStore> ObservationStore::open_with_options(const std::filesystem::path& path) {
  const std::string path_text = path.string();
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(E::create_store_dir(path.parent_path().string(), ec.message()));
  }
  auto opened = sqlite::Connection::open(path_text);
  if (!opened) return std::unexpected(E::open_store(path_text, opened.error()));
  sqlite::Connection c = std::move(*opened);
  if (auto r = c.set_busy_timeout_ms(5000); !r) return std::unexpected(E::sqlite(r.error()));

  auto init_error = [&](const sqlite::Error& e) { return std::unexpected(E::initialize_store(path_text, e)); };
  // Connection settings; none of them writes to the database.
  if (auto r = c.exec("PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL; PRAGMA temp_store = MEMORY"); !r) {
    return init_error(r.error());
  }
  if (auto r = enable_write_ahead_log(c); !r) return init_error(r.error());
  // The schema steps first run as a read-only check; only a store with something to create or
  // migrate takes the write lock, and then all steps run in one immediate transaction, so that two
  // processes opening a new store at once serialise here and the second finds nothing to do.
  {
    SchemaPass check(c, true);
    auto checked = run_schema_steps(check);
    if (!checked || check.pending()) {
      auto tx = sqlite::Transaction::begin(c, sqlite::Transaction::Kind::Immediate);
      if (!tx) return init_error(tx.error());
      SchemaPass apply(c, false);
      if (auto r = run_schema_steps(apply); !r) return init_error(r.error());
      if (auto r = tx->commit(); !r) return init_error(r.error());
    }
  }
  if (auto r = migrate_public_default_lineage(c); !r) return std::unexpected(r.error());
  ObservationStore store(path, std::move(c));
  if (auto r = store.ensure_default_lineage(); !r) return std::unexpected(r.error());
  return store;
}

StoreResult<LineageRecord> ObservationStore::ensure_default_lineage() { return ensure_lineage(kDefaultLineage); }

StoreResult<StorageStats> ObservationStore::stats() {
  StorageStats s;
  s.lineage_count = TESMAR_TRY(query_count(connection_, "SELECT COUNT(*) FROM lineages"));
  s.observation_count = TESMAR_TRY(query_count(connection_, "SELECT COUNT(*) FROM observations"));
  s.blob_count = TESMAR_TRY(query_count(connection_, "SELECT COUNT(*) FROM blob_refs"));
  s.inline_payload_bytes = TESMAR_TRY(query_count(
      connection_, "SELECT COALESCE(SUM(length(payload_text)), 0) FROM observations WHERE payload_text IS NOT NULL"));
  s.blob_bytes = TESMAR_TRY(query_count(connection_, "SELECT COALESCE(SUM(byte_len), 0) FROM blob_refs"));
  const std::uint64_t pages = TESMAR_TRY(query_count(connection_, "PRAGMA page_count"));
  const std::uint64_t page_size = TESMAR_TRY(query_count(connection_, "PRAGMA page_size"));
  s.store_bytes = (page_size != 0 && pages > UINT64_MAX / page_size) ? UINT64_MAX : pages * page_size;
  return s;
}

// ---- lineages --------------------------------------------------------------------------------

namespace {
constexpr std::string_view kLineageColumns =
    "SELECT lineage_id, parent_lineage_id, forked_observation_id, head_observation_id, created_at, metadata_json "
    "FROM lineages";

// The debug form of an optional parent id: None, or Some("id") with quotes, backslashes and
// control characters escaped.
std::string debug_optional(const std::optional<std::string>& v) {
  if (!v) return "None";
  std::string out = "Some(\"";
  for (unsigned char ch : *v) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += static_cast<char>(ch);
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (ch < 0x20 || ch == 0x7f) {
      static const char* hex = "0123456789abcdef";
      out += "\\u{";
      if (ch >= 16) out += hex[ch >> 4];
      out += hex[ch & 15];
      out += "}";
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out + "\")";
}
}  // namespace

sqlite::Result<LineageRecord> decode_lineage_row(const sqlite::Statement& row) {
  LineageRecord r;
  r.lineage_id = TESMAR_TRY(row.get_text(0));
  const std::string metadata_text = TESMAR_TRY(row.get_text(5));
  auto metadata = parse_json(metadata_text);
  if (!metadata) return std::unexpected(sqlite::conversion_error(5, "text", metadata.error()));
  if (!metadata->is_object()) {
    return std::unexpected(sqlite::conversion_error(5, "text", "lineage metadata is not a JSON object"));
  }
  r.metadata = std::move(*metadata);
  r.parent_lineage_id = TESMAR_TRY(row.get_optional_text(1));
  r.forked_observation_id = TESMAR_TRY(decode_u64_column(row, 2));
  r.head_observation_id = TESMAR_TRY(decode_u64_column(row, 3));
  r.created_at = TESMAR_TRY(row.get_text(4));
  return r;
}

StoreResult<std::vector<LineageRecord>> ObservationStore::list_lineages() {
  auto st = TESMAR_TRY(connection_.prepare(std::string(kLineageColumns) + " ORDER BY lineage_id"));
  std::vector<LineageRecord> out;
  while (TESMAR_TRY(st.step())) out.push_back(TESMAR_TRY(decode_lineage_row(st)));
  return out;
}

StoreResult<std::optional<LineageRecord>> ObservationStore::lineage_optional(std::string_view lineage_id) {
  auto st = TESMAR_TRY(connection_.cached(std::string(kLineageColumns) + " WHERE lineage_id = ?1"));
  TESMAR_TRY(st->bind_text(1, lineage_id));
  if (!TESMAR_TRY(st->step())) return std::optional<LineageRecord>{};
  auto record = TESMAR_TRY(decode_lineage_row(*st));
  st->reset();
  return std::optional<LineageRecord>{std::move(record)};
}

StoreResult<LineageRecord> ObservationStore::lineage(std::string_view lineage_id) {
  auto r = TESMAR_TRY(lineage_optional(lineage_id));
  if (!r) return std::unexpected(E::unknown_lineage(std::string(lineage_id)));
  return std::move(*r);
}

StoreResult<void> ObservationStore::insert_lineage(std::string_view lineage_id,
                                                   const std::optional<std::string>& parent, std::uint64_t fork_point,
                                                   std::uint64_t head, const JsonValue& metadata) {
  if (lineage_id == kLegacyRootLineage) return std::unexpected(E::reserved_lineage_name(std::string(lineage_id)));
  const std::string metadata_text = metadata.is_null() ? std::string("{}") : write_json(metadata);
  const std::int64_t fork = TESMAR_TRY(to_sql_int(fork_point));
  const std::int64_t h = TESMAR_TRY(to_sql_int(head));
  auto st = TESMAR_TRY(connection_.cached(
      "INSERT INTO lineages (lineage_id, parent_lineage_id, forked_observation_id, head_observation_id, created_at, "
      "metadata_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
  TESMAR_TRY(st->bind_text(1, lineage_id));
  TESMAR_TRY(st->bind_optional_text(2, parent));
  TESMAR_TRY(st->bind_int64(3, fork));
  TESMAR_TRY(st->bind_int64(4, h));
  TESMAR_TRY(st->bind_text(5, store_now_text()));
  TESMAR_TRY(st->bind_text(6, metadata_text));
  TESMAR_TRY(st->run());
  return {};
}

StoreResult<LineageRecord> ObservationStore::ensure_lineage(std::string_view lineage_id) {
  if (auto existing = TESMAR_TRY(lineage_optional(lineage_id))) return std::move(*existing);
  if (lineage_id == kLegacyRootLineage) return std::unexpected(E::reserved_lineage_name(std::string(lineage_id)));
  // Another process may create the same lineage between the lookup and the insert: the insert
  // then does nothing and the row read back is the other process's.
  auto st = TESMAR_TRY(connection_.cached(
      "INSERT INTO lineages (lineage_id, parent_lineage_id, forked_observation_id, head_observation_id, created_at, "
      "metadata_json) VALUES (?1, NULL, 0, 0, ?2, '{}') ON CONFLICT(lineage_id) DO NOTHING"));
  TESMAR_TRY(st->bind_text(1, lineage_id));
  TESMAR_TRY(st->bind_text(2, store_now_text()));
  TESMAR_TRY(st->run());
  return lineage(lineage_id);
}

StoreResult<LineageRecord> ObservationStore::fork_lineage(std::string_view parent_id, std::uint64_t fork_point) {
  return fork_lineage_with_metadata(parent_id, fork_point, JsonValue(JsonObject{}));
}

StoreResult<LineageRecord> ObservationStore::fork_lineage_with_metadata(std::string_view parent_id,
                                                                        std::uint64_t fork_point,
                                                                        const JsonValue& metadata) {
  auto parent = TESMAR_TRY(lineage_optional(parent_id));
  if (!parent) return std::unexpected(E::unknown_lineage(std::string(parent_id)));
  if (fork_point != parent->head_observation_id) {
    return std::unexpected(E::fork_head_mismatch(std::string(parent_id), fork_point, parent->head_observation_id));
  }
  const std::string nano_text = std::to_string(core::time::system_unix_nanos());
  const std::string parent_json = core::json::quote(parent_id);
  for (std::uint32_t attempt = 0;; ++attempt) {
    const std::string seed =
        "[" + parent_json + "," + std::to_string(fork_point) + "," + nano_text + "," + std::to_string(attempt) + "]";
    const std::string candidate = "lineage-fork-" + sha256_hex(seed);
    if (TESMAR_TRY(lineage_optional(candidate))) continue;
    TESMAR_TRY(insert_lineage(candidate, std::string(parent_id), fork_point, fork_point, metadata));
    return lineage(candidate);
  }
}

StoreResult<LineageRecord> ObservationStore::fork_lineage_as(std::string_view parent_id, std::uint64_t fork_point,
                                                             std::string_view child_id, const JsonValue& metadata) {
  auto parent = TESMAR_TRY(lineage_optional(parent_id));
  if (!parent) return std::unexpected(E::unknown_lineage(std::string(parent_id)));
  if (fork_point != parent->head_observation_id) {
    return std::unexpected(E::fork_head_mismatch(std::string(parent_id), fork_point, parent->head_observation_id));
  }
  auto child = TESMAR_TRY(lineage_optional(child_id));
  if (!child) {
    TESMAR_TRY(insert_lineage(child_id, std::string(parent_id), fork_point, fork_point, metadata));
    return lineage(child_id);
  }
  if (child->parent_lineage_id == std::optional<std::string>(std::string(parent_id)) &&
      child->forked_observation_id == fork_point) {
    return std::move(*child);
  }
  return std::unexpected(E::fork_lineage_conflict(std::string(child_id), std::string(parent_id), fork_point,
                                                  debug_optional(child->parent_lineage_id),
                                                  child->forked_observation_id));
}

}  // namespace tesmar::shell::store
