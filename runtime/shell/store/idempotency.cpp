// Keyed idempotent appends: a retried request with the same (lineage, source, key) and digest
// appends nothing and answers with the observation stored the first time.
#include <map>

#include "core/error/try.hpp"
#include "shell/store/observation_store.hpp"
#include "shell/store/schema.hpp"
#include "shell/store/sql_access.hpp"

namespace tesmar::shell::store {

using E = ObservationStoreError;

namespace {
constexpr std::string_view kSelectRecord =
    "SELECT lineage_id, source, idempotency_key, idempotency_digest, idempotency_algorithm, observation_id, "
    "observation_ref, created_at, tombstone_only FROM observation_idempotency "
    "WHERE lineage_id = ?1 AND source = ?2 AND idempotency_key = ?3";

StoreResult<std::optional<ObservationIdempotencyRecord>> lookup_record(sqlite::Connection& c,
                                                                       std::string_view lineage_id,
                                                                       std::string_view source, std::string_view key) {
  auto st = TESMAR_TRY(c.cached(kSelectRecord));
  TESMAR_TRY(st->bind_text(1, lineage_id));
  TESMAR_TRY(st->bind_text(2, source));
  TESMAR_TRY(st->bind_text(3, key));
  if (!TESMAR_TRY(st->step())) return std::optional<ObservationIdempotencyRecord>{};
  return std::optional<ObservationIdempotencyRecord>{TESMAR_TRY(decode_observation_idempotency_row(*st))};
}
}  // namespace

sqlite::Result<ObservationIdempotencyRecord> decode_observation_idempotency_row(const sqlite::Statement& row) {
  ObservationIdempotencyRecord r;
  r.lineage_id = TESMAR_TRY(row.get_text(0));
  r.source = TESMAR_TRY(row.get_text(1));
  r.idempotency_key = TESMAR_TRY(row.get_text(2));
  r.idempotency_digest = TESMAR_TRY(row.get_text(3));
  r.idempotency_algorithm = TESMAR_TRY(row.get_text(4));
  r.observation_id = TESMAR_TRY(decode_u64_column(row, 5));
  r.observation_ref = TESMAR_TRY(row.get_text(6));
  r.created_at = TESMAR_TRY(row.get_text(7));
  r.tombstone_only = TESMAR_TRY(row.get_int64(8)) != 0;
  return r;
}

StoreResult<std::optional<ObservationIdempotencyRecord>> ObservationStore::idempotency_record(
    std::string_view lineage_id, std::string_view source, std::string_view key) {
  return lookup_record(connection_, lineage_id, source, key);
}

StoreResult<StoredObservation> ObservationStore::read_recorded_observation(std::string_view lineage_id,
                                                                           std::uint64_t observation_id) {
  const std::int64_t id = TESMAR_TRY(sql_access::to_sql_int(observation_id));
  auto st = TESMAR_TRY(connection_.cached(
      "SELECT kind, payload_text, payload_blob_digest, observation_ref, observed_at, source FROM observations "
      "WHERE lineage_id = ?1 AND observation_id = ?2"));
  TESMAR_TRY(st->bind_text(1, lineage_id));
  TESMAR_TRY(st->bind_int64(2, id));
  if (!TESMAR_TRY(st->step())) return std::unexpected(E::corrupt_observation(std::string(lineage_id), observation_id));
  const bool has_text = !st->column_is_null(1);
  const bool has_blob = !st->column_is_null(2);
  if (has_text == has_blob) return std::unexpected(E::corrupt_observation(std::string(lineage_id), observation_id));
  Observation o;
  o.kind = st->column_text(0);
  if (has_text) {
    o.payload = st->column_text(1);
  } else {
    auto blob = TESMAR_TRY(read_blob_record(st->column_text(2)));
    o.payload = std::move(blob.first);
  }
  o.ref = st->column_text(3);
  o.observed_at = st->column_text(4);
  o.source = st->column_text(5);
  return StoredObservation{std::string(lineage_id), observation_id, std::move(o)};
}

StoreResult<std::vector<IdempotentStoredObservation>> ObservationStore::append_idempotent_observations(
    std::string_view lineage_id, const std::vector<IdempotentObservation>& entries) {
  TESMAR_TRY(ensure_lineage(lineage_id));
  if (entries.empty()) return std::vector<IdempotentStoredObservation>{};
  const std::string now = store_now_text();
  const std::string lineage_text(lineage_id);

  auto tx = TESMAR_TRY(sql_access::begin_write(connection_));
  LineageRecord record = TESMAR_TRY(lineage(lineage_id));

  std::map<std::pair<std::string, std::string>, std::size_t> first_use;
  std::vector<std::size_t> to_append;
  std::vector<std::optional<std::size_t>> repeats(entries.size());
  std::vector<std::optional<IdempotentStoredObservation>> slots(entries.size());

  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    const std::string& source = entry.observation.source;
    if (is_blank(entry.idempotency_key)) return std::unexpected(E::blank_idempotency_key(lineage_text, source));
    if (is_blank(entry.idempotency_digest)) {
      return std::unexpected(E::blank_idempotency_digest(lineage_text, source, entry.idempotency_key));
    }
    auto identity = std::make_pair(source, entry.idempotency_key);
    if (auto it = first_use.find(identity); it != first_use.end()) {
      const auto& earlier = entries[it->second];
      if (earlier.idempotency_digest == entry.idempotency_digest &&
          earlier.idempotency_algorithm == entry.idempotency_algorithm) {
        repeats[i] = it->second;
        continue;
      }
      return std::unexpected(E::batch_idempotency_conflict(lineage_text, source, entry.idempotency_key));
    }
    first_use.emplace(std::move(identity), i);
    auto existing = TESMAR_TRY(lookup_record(connection_, lineage_id, source, entry.idempotency_key));
    if (!existing) {
      to_append.push_back(i);
    } else if (existing->idempotency_digest == entry.idempotency_digest &&
               existing->idempotency_algorithm == entry.idempotency_algorithm) {
      slots[i] = IdempotentStoredObservation{
          TESMAR_TRY(read_recorded_observation(lineage_id, existing->observation_id)), true};
    } else {
      return std::unexpected(E::idempotency_conflict(lineage_text, source, entry.idempotency_key,
                                                     existing->idempotency_digest, entry.idempotency_digest));
    }
  }

  std::vector<Observation> batch;
  batch.reserve(to_append.size());
  for (std::size_t i : to_append) batch.push_back(entries[i].observation);
  auto stored =
      TESMAR_TRY(append_observations_in_tx(connection_, record, lineage_id, batch, inline_payload_limit_, now));
  for (std::size_t k = 0; k < to_append.size(); ++k) {
    const auto& entry = entries[to_append[k]];
    const std::int64_t id = TESMAR_TRY(sql_access::to_sql_int(stored[k].observation_id));
    auto st = TESMAR_TRY(connection_.cached(
        "INSERT INTO observation_idempotency (lineage_id, source, idempotency_key, idempotency_digest, "
        "idempotency_algorithm, observation_id, observation_ref, created_at, tombstone_only) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0)"));
    TESMAR_TRY(st->bind_text(1, lineage_id));
    TESMAR_TRY(st->bind_text(2, entry.observation.source));
    TESMAR_TRY(st->bind_text(3, entry.idempotency_key));
    TESMAR_TRY(st->bind_text(4, entry.idempotency_digest));
    TESMAR_TRY(st->bind_text(5, entry.idempotency_algorithm));
    TESMAR_TRY(st->bind_int64(6, id));
    TESMAR_TRY(st->bind_text(7, stored[k].observation.ref));
    TESMAR_TRY(st->bind_text(8, now));
    TESMAR_TRY(st->run());
    slots[to_append[k]] = IdempotentStoredObservation{stored[k], false};
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (repeats[i]) slots[i] = slots[*repeats[i]];
  }
  TESMAR_TRY(sql_access::commit(tx));

  std::vector<IdempotentStoredObservation> out;
  out.reserve(entries.size());
  for (auto& s : slots) {
    if (!s) return std::unexpected(E::internal_idempotency_result());
    out.push_back(std::move(*s));
  }
  return out;
}

}  // namespace tesmar::shell::store
