// The observation log: appends (ids per lineage, canonical clamped times, inline or blob
// payloads), fork-aware reads, and the content-addressed blobs.
#include <algorithm>
#include <set>

#include "core/error/try.hpp"
#include "shell/store/observation_store.hpp"
#include "shell/store/schema.hpp"
#include "shell/store/sql_access.hpp"

namespace tesmar::shell::store {

using sql_access::to_sql_int;
using E = ObservationStoreError;

namespace {
constexpr std::string_view kInsertBlob =
    "INSERT OR IGNORE INTO blob_refs (blob_digest, content, byte_len, created_at) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kInsertObservation =
    "INSERT INTO observations (lineage_id, observation_id, kind, payload_text, payload_blob_digest, "
    "observation_ref, observed_at, source, imported_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
}  // namespace

std::string payload_digest(std::string_view bytes) { return sha256_digest(bytes); }

StoreResult<std::string> canonical_value_digest(const JsonValue& value) { return sha256_digest(write_json(value)); }

StoreResult<std::vector<StoredObservation>> append_observations_in_tx(sqlite::Connection& c, LineageRecord& lineage,
                                                                      std::string_view lineage_id,
                                                                      const std::vector<Observation>& observations,
                                                                      std::size_t inline_payload_limit,
                                                                      std::string_view imported_at) {
  std::vector<StoredObservation> out;
  out.reserve(observations.size());
  auto blob_insert = TESMAR_TRY(c.cached(kInsertBlob));
  auto obs_insert = TESMAR_TRY(c.cached(kInsertObservation));

  // The clock floor: the latest stored time since the lineage's last time-anchor reset, over the
  // lineage's own rows only (a fork's inherited rows do not bind it).
  std::int64_t anchor = 1;
  {
    auto st = TESMAR_TRY(c.cached("SELECT MAX(observation_id) FROM observations WHERE lineage_id = ?1 AND kind = ?2"));
    TESMAR_TRY(st->bind_text(1, lineage_id));
    TESMAR_TRY(st->bind_text(2, kTimeAnchorResetKind));
    if (TESMAR_TRY(st->step()) && !st->column_is_null(0)) anchor = st->column_int64(0);
  }
  std::optional<std::int64_t> floor;
  {
    auto st =
        TESMAR_TRY(c.cached("SELECT observed_at FROM observations WHERE lineage_id = ?1 AND observation_id >= ?2 "
                            "ORDER BY observation_id"));
    TESMAR_TRY(st->bind_text(1, lineage_id));
    TESMAR_TRY(st->bind_int64(2, anchor));
    while (TESMAR_TRY(st->step())) {
      const std::string text = st->column_text(0);
      auto m = parse_time_millis(text);
      if (!m) {
        return std::unexpected(
            E::invalid_observed_at("stored lineage '" + std::string(lineage_id) + "'", text, m.error()));
      }
      floor = floor ? std::max(*floor, *m) : *m;
    }
  }

  for (const Observation& o : observations) {
    const bool anchor_reset = o.kind == kTimeAnchorResetKind;
    std::int64_t m = 0;
    if (is_blank(o.observed_at)) {
      const std::string now = system_timestamp_utc_millis();
      auto parsed = parse_time_millis(now);
      if (!parsed) {
        return std::unexpected(E::invalid_observed_at("live append on lineage '" + std::string(lineage_id) + "'",
                                                      o.observed_at, parsed.error()));
      }
      m = *parsed;
    } else {
      const std::string context = "observation '" + o.ref + "' on lineage '" + std::string(lineage_id) + "'";
      auto normalized = normalize_timestamp_utc_millis(o.observed_at);
      if (!normalized) return std::unexpected(E::invalid_observed_at(context, o.observed_at, normalized.error()));
      if (auto v = validate_canonical_timestamp(*normalized); !v) {
        return std::unexpected(E::invalid_observed_at(context, *normalized, v.error()));
      }
      auto parsed = parse_time_millis(*normalized);
      if (!parsed) return std::unexpected(E::invalid_observed_at(context, *normalized, parsed.error()));
      m = *parsed;
    }
    const std::int64_t stored = (floor && !anchor_reset) ? std::max(*floor, m) : m;
    floor = stored;
    const std::string observed_at = format_time_millis_utc(stored);

    const std::uint64_t id = lineage.head_observation_id + 1;
    lineage.head_observation_id = id;
    const std::int64_t sql_id = TESMAR_TRY(to_sql_int(id));

    // The row's texts are bound without copies: every one of them outlives the insert below.
    std::string digest;
    obs_insert->reset();
    TESMAR_TRY(obs_insert->bind_text_ref(1, lineage_id));
    TESMAR_TRY(obs_insert->bind_int64(2, sql_id));
    TESMAR_TRY(obs_insert->bind_text_ref(3, o.kind));
    if (o.payload.size() > inline_payload_limit) {
      digest = payload_digest(o.payload);
      blob_insert->reset();
      TESMAR_TRY(blob_insert->bind_text_ref(1, digest));
      TESMAR_TRY(blob_insert->bind_blob_ref(2, o.payload));
      TESMAR_TRY(blob_insert->bind_int64(3, static_cast<std::int64_t>(o.payload.size())));
      TESMAR_TRY(blob_insert->bind_text_ref(4, imported_at));
      TESMAR_TRY(blob_insert->run());
      TESMAR_TRY(obs_insert->bind_null(4));
      TESMAR_TRY(obs_insert->bind_text_ref(5, digest));
    } else {
      TESMAR_TRY(obs_insert->bind_text_ref(4, o.payload));
      TESMAR_TRY(obs_insert->bind_null(5));
    }
    TESMAR_TRY(obs_insert->bind_text_ref(6, o.ref));
    TESMAR_TRY(obs_insert->bind_text_ref(7, observed_at));
    TESMAR_TRY(obs_insert->bind_text_ref(8, o.source));
    TESMAR_TRY(obs_insert->bind_text_ref(9, imported_at));
    TESMAR_TRY(obs_insert->run());
    obs_insert->reset();
    blob_insert->reset();

    StoredObservation s{std::string(lineage_id), id, o};
    s.observation.observed_at = observed_at;
    out.push_back(std::move(s));
  }

  const std::int64_t head = TESMAR_TRY(to_sql_int(lineage.head_observation_id));
  auto update = TESMAR_TRY(c.cached("UPDATE lineages SET head_observation_id = ?1 WHERE lineage_id = ?2"));
  TESMAR_TRY(update->bind_int64(1, head));
  TESMAR_TRY(update->bind_text(2, lineage_id));
  TESMAR_TRY(update->run());
  return out;
}

StoreResult<std::vector<StoredObservation>> ObservationStore::append_observations(
    std::string_view lineage_id, const std::vector<Observation>& observations) {
  TESMAR_TRY(ensure_lineage(lineage_id));
  if (observations.empty()) return std::vector<StoredObservation>{};
  const std::string imported_at = store_now_text();
  auto tx = TESMAR_TRY(sql_access::begin_write(connection_));
  // The head is read under the write lock: ids computed from it cannot be taken meanwhile.
  LineageRecord record = TESMAR_TRY(lineage(lineage_id));
  auto out = TESMAR_TRY(
      append_observations_in_tx(connection_, record, lineage_id, observations, inline_payload_limit_, imported_at));
  TESMAR_TRY(sql_access::commit(tx));
  return out;
}

StoreResult<std::optional<std::vector<StoredObservation>>> ObservationStore::append_observations_at_head(
    std::string_view lineage_id, std::uint64_t expected_head, const std::vector<Observation>& observations) {
  const std::string imported_at = store_now_text();
  auto tx = TESMAR_TRY(sql_access::begin_write(connection_));
  auto existing = TESMAR_TRY(lineage_optional(lineage_id));
  const std::uint64_t head = existing ? existing->head_observation_id : 0;
  if (head != expected_head) return std::optional<std::vector<StoredObservation>>{};
  if (!existing) TESMAR_TRY(insert_lineage(lineage_id, std::nullopt, 0, 0, JsonValue(JsonObject{})));
  LineageRecord record = TESMAR_TRY(lineage(lineage_id));
  auto out = TESMAR_TRY(
      append_observations_in_tx(connection_, record, lineage_id, observations, inline_payload_limit_, imported_at));
  TESMAR_TRY(sql_access::commit(tx));
  return std::optional(std::move(out));
}

StoreResult<std::vector<StoredObservation>> ObservationStore::read_lineage(std::string_view lineage_id) {
  return read_lineage_since(lineage_id, 0);
}

StoreResult<std::vector<StoredObservation>> ObservationStore::read_lineage_since(std::string_view lineage_id,
                                                                                 std::uint64_t head) {
  std::vector<LineageRecord> chain;
  std::set<std::string> seen;
  std::optional<std::string> next = std::string(lineage_id);
  while (next) {
    if (!seen.insert(*next).second) {
      return std::unexpected(E::sqlite(
          sqlite::conversion_error(1, "text", "lineage ancestry of '" + std::string(lineage_id) + "' forms a cycle")));
    }
    auto r = TESMAR_TRY(lineage_optional(*next));
    if (!r) return std::unexpected(E::unknown_lineage(*next));
    next = r->parent_lineage_id;
    chain.push_back(std::move(*r));
  }
  std::reverse(chain.begin(), chain.end());

  std::uint64_t lower = head == UINT64_MAX ? UINT64_MAX : head + 1;
  std::vector<StoredObservation> out;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const LineageRecord& l = chain[i];
    if (i != 0) {
      const std::uint64_t after_fork = l.forked_observation_id == UINT64_MAX ? UINT64_MAX : l.forked_observation_id + 1;
      lower = std::max(lower, after_fork);
    }
    const std::uint64_t upper = i + 1 < chain.size() ? chain[i + 1].forked_observation_id : l.head_observation_id;
    if (upper < lower) continue;
    const std::int64_t lo = TESMAR_TRY(to_sql_int(lower));
    const std::int64_t hi = TESMAR_TRY(to_sql_int(upper));
    auto st = TESMAR_TRY(connection_.cached(
        "SELECT observation_id, kind, payload_text, payload_blob_digest, observation_ref, observed_at, source "
        "FROM observations WHERE lineage_id = ?1 AND observation_id BETWEEN ?2 AND ?3 ORDER BY observation_id ASC"));
    TESMAR_TRY(st->bind_text(1, l.lineage_id));
    TESMAR_TRY(st->bind_int64(2, lo));
    TESMAR_TRY(st->bind_int64(3, hi));
    while (TESMAR_TRY(st->step())) {
      const std::int64_t id = st->column_int64(0);
      if (id < 0) return std::unexpected(E::negative_integer(id));
      const bool has_text = !st->column_is_null(2);
      const bool has_blob = !st->column_is_null(3);
      if (has_text == has_blob) {
        return std::unexpected(E::corrupt_observation(l.lineage_id, static_cast<std::uint64_t>(id)));
      }
      Observation o;
      o.kind = st->column_text(1);
      if (has_text) {
        o.payload = st->column_text(2);
      } else {
        // The blob is read on a statement of its own; this one stays positioned on its row.
        auto blob = TESMAR_TRY(read_blob_record(st->column_text(3)));
        o.payload = std::move(blob.first);
      }
      o.ref = st->column_text(4);
      o.observed_at = st->column_text(5);
      o.source = st->column_text(6);
      out.push_back(StoredObservation{l.lineage_id, static_cast<std::uint64_t>(id), std::move(o)});
    }
  }
  return out;
}

StoreResult<StoredBlobRef> ObservationStore::put_blob(std::string_view content, std::string_view created_at) {
  const std::int64_t len = TESMAR_TRY(to_sql_int(content.size()));
  const std::string digest = payload_digest(content);
  auto st = TESMAR_TRY(connection_.cached(kInsertBlob));
  TESMAR_TRY(st->bind_text(1, digest));
  TESMAR_TRY(st->bind_blob(2, content));
  TESMAR_TRY(st->bind_int64(3, len));
  TESMAR_TRY(st->bind_text(4, created_at));
  TESMAR_TRY(st->run());
  return StoredBlobRef{digest, static_cast<std::uint64_t>(len)};
}

StoreResult<std::pair<std::string, std::uint64_t>> ObservationStore::read_blob_record(std::string_view blob_digest) {
  auto st = TESMAR_TRY(connection_.cached("SELECT content, byte_len FROM blob_refs WHERE blob_digest = ?1"));
  TESMAR_TRY(st->bind_text(1, blob_digest));
  if (!TESMAR_TRY(st->step())) return std::unexpected(E::missing_blob(std::string(blob_digest)));
  std::string content = st->column_blob(0);
  if (auto ok = check_utf8(content); !ok) return std::unexpected(E::blob_utf8(std::string(blob_digest), ok.error()));
  const std::int64_t len = st->column_int64(1);
  if (len < 0) return std::unexpected(E::negative_integer(len));
  return std::pair<std::string, std::uint64_t>{std::move(content), static_cast<std::uint64_t>(len)};
}

StoreResult<StoredBlob> ObservationStore::read_blob(std::string_view blob_digest) {
  auto r = TESMAR_TRY(read_blob_record(blob_digest));
  return StoredBlob{std::string(blob_digest), std::move(r.first), r.second};
}

}  // namespace tesmar::shell::store
