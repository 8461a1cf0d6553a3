// Writing in the store's database the store's way: the IMMEDIATE write transaction, the checked
// conversion of ids to SQLite integers, and the unwrapping of SQLite results into store errors.
// The store's own files use it, and so do the modules that keep their tables in the store's
// database (the effect ledger), so that their writes take the same lock in the same order.
#pragma once

#include <cstdint>
#include <limits>

#include "shell/store/observation_store.hpp"

namespace tesmar::shell::store::sql_access {

// An id, head or count checked to fit a SQLite integer before it is written.
[[nodiscard]] inline StoreResult<std::int64_t> to_sql_int(std::uint64_t v) {
  if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(ObservationStoreError::integer_overflow(v));
  }
  return static_cast<std::int64_t>(v);
}

// Begins the write transaction every store write uses: IMMEDIATE, so that the write lock (and
// the busy wait for it) comes before any read whose result the write depends on.
[[nodiscard]] inline StoreResult<sqlite::Transaction> begin_write(sqlite::Connection& c) {
  auto tx = sqlite::Transaction::begin(c, sqlite::Transaction::Kind::Immediate);
  if (!tx) return std::unexpected(ObservationStoreError::sqlite(tx.error()));
  return std::move(*tx);
}

[[nodiscard]] inline StoreResult<void> commit(sqlite::Transaction& tx) {
  auto r = tx.commit();
  if (!r) return std::unexpected(ObservationStoreError::sqlite(r.error()));
  return {};
}

}  // namespace tesmar::shell::store::sql_access
