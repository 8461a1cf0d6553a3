// The row query shared by the fact and intent planes: one lineage's rows under one evaluator digest,
// newest committed head first, optionally narrowed to a head range; not part of the module's interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error/try.hpp"
#include "shell/ledger/codecs.hpp"
#include "shell/store/sql_access.hpp"

namespace tesmar::shell::ledger::detail {

struct HeadRange {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
};

// `tie_order` orders rows within one committed head (the plane's own time and id columns).
[[nodiscard]] inline StoreResult<sqlite::Statement> prepare_plane_query(
    store::ObservationStore& store, std::string_view columns, std::string_view table, std::string_view tie_order,
    std::string_view lineage_id, std::string_view evaluator_digest, std::optional<HeadRange> heads) {
  std::string sql = "SELECT ";
  sql += columns;
  sql += " FROM ";
  sql += table;
  sql += " WHERE lineage_id = ?1 AND evaluator_digest = ?2";
  if (heads) sql += " AND committed_head >= ?3 AND committed_head <= ?4";
  sql += " ORDER BY committed_head DESC, ";
  sql += tie_order;
  auto st = TESMAR_TRY(store.connection().prepare(sql));
  std::int64_t from = 0;
  std::int64_t to = 0;
  if (heads) {
    from = TESMAR_TRY(store::sql_access::to_sql_int(heads->from));
    to = TESMAR_TRY(store::sql_access::to_sql_int(heads->to));
  }
  TESMAR_TRY(st.bind_text(1, lineage_id));
  TESMAR_TRY(st.bind_text(2, evaluator_digest));
  if (heads) {
    TESMAR_TRY(st.bind_int64(3, from));
    TESMAR_TRY(st.bind_int64(4, to));
  }
  return st;
}

}  // namespace tesmar::shell::ledger::detail
