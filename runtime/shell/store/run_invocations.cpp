// Run invocations: one record per run, written at its start and again at its completion.
#include "shell/store/observation_store.hpp"
#include "shell/store/schema.hpp"
#include "shell/store/sql_access.hpp"

namespace tesmar::shell::store {

using E = ObservationStoreError;

namespace {
constexpr std::string_view kRunColumns =
    "SELECT run_id, lineage_id, evaluator_digest, package_digest, mode, effect_mode, from_head, to_head, status, "
    "attempted_effect_count, appended_observation_count, error_code, started_at, completed_at FROM run_invocations";
}

sqlite::Result<RunInvocationRecord> decode_run_invocation_row(const sqlite::Statement& row) {
  RunInvocationRecord r;
  r.run_id = SQL_TRY(row.get_text(0));
  r.lineage_id = SQL_TRY(row.get_text(1));
  r.evaluator_digest = SQL_TRY(row.get_text(2));
  r.package_digest = SQL_TRY(row.get_text(3));
  r.mode = SQL_TRY(row.get_text(4));
  r.effect_mode = SQL_TRY(row.get_text(5));
  r.from_head = SQL_TRY(decode_u64_column(row, 6));
  r.to_head = SQL_TRY(decode_u64_column(row, 7));
  r.status = SQL_TRY(row.get_text(8));
  r.attempted_effect_count = SQL_TRY(decode_u64_column(row, 9));
  r.appended_observation_count = SQL_TRY(decode_u64_column(row, 10));
  r.error_code = SQL_TRY(row.get_optional_text(11));
  r.started_at = SQL_TRY(row.get_text(12));
  r.completed_at = SQL_TRY(row.get_optional_text(13));
  return r;
}

StoreResult<RunInvocationRecord> ObservationStore::start_run_invocation(const RunInvocationStart& s) {
  if (is_blank(s.run_id)) return std::unexpected(E::invalid_run_invocation("run_id must not be blank"));
  auto field_blank = [&](std::string_view field) {
    return E::invalid_run_invocation("run '" + s.run_id + "' " + std::string(field) + " must not be blank");
  };
  if (is_blank(s.evaluator_digest)) return std::unexpected(field_blank("evaluator_digest"));
  if (is_blank(s.package_digest)) return std::unexpected(field_blank("package_digest"));
  if (is_blank(s.mode)) return std::unexpected(field_blank("mode"));
  if (is_blank(s.effect_mode)) return std::unexpected(field_blank("effect_mode"));
  if (!STORE_TRY(lineage_optional(s.lineage_id))) return std::unexpected(E::unknown_lineage(s.lineage_id));
  const std::string started_at = store_now_text();
  const std::int64_t from = STORE_TRY(sql_access::to_sql_int(s.from_head));
  auto st = STORE_SQL(connection_.prepare(
      "INSERT INTO run_invocations (run_id, lineage_id, evaluator_digest, package_digest, mode, effect_mode, "
      "from_head, to_head, status, attempted_effect_count, appended_observation_count, error_code, started_at, "
      "completed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'running', 0, 0, NULL, ?9, NULL)"));
  STORE_SQL_VOID(st.bind_text(1, s.run_id));
  STORE_SQL_VOID(st.bind_text(2, s.lineage_id));
  STORE_SQL_VOID(st.bind_text(3, s.evaluator_digest));
  STORE_SQL_VOID(st.bind_text(4, s.package_digest));
  STORE_SQL_VOID(st.bind_text(5, s.mode));
  STORE_SQL_VOID(st.bind_text(6, s.effect_mode));
  STORE_SQL_VOID(st.bind_int64(7, from));
  STORE_SQL_VOID(st.bind_int64(8, from));
  STORE_SQL_VOID(st.bind_text(9, started_at));
  STORE_SQL_VOID(st.run());
  auto r = STORE_TRY(run_invocation(s.run_id));
  if (!r) return std::unexpected(E::unknown_run_invocation(s.run_id));
  return std::move(*r);
}

StoreResult<RunInvocationRecord> ObservationStore::complete_run_invocation(std::string_view run_id,
                                                                           const RunInvocationCompletion& c) {
  const std::string completed_at = store_now_text();
  const std::int64_t to = STORE_TRY(sql_access::to_sql_int(c.to_head));
  const std::int64_t attempted = STORE_TRY(sql_access::to_sql_int(c.attempted_effect_count));
  const std::int64_t appended = STORE_TRY(sql_access::to_sql_int(c.appended_observation_count));
  auto st = STORE_SQL(
      connection_.prepare("UPDATE run_invocations SET to_head = ?2, status = ?3, attempted_effect_count = ?4, "
                          "appended_observation_count = ?5, error_code = ?6, completed_at = ?7 WHERE run_id = ?1"));
  STORE_SQL_VOID(st.bind_text(1, run_id));
  STORE_SQL_VOID(st.bind_int64(2, to));
  STORE_SQL_VOID(st.bind_text(3, c.status));
  STORE_SQL_VOID(st.bind_int64(4, attempted));
  STORE_SQL_VOID(st.bind_int64(5, appended));
  STORE_SQL_VOID(st.bind_optional_text(6, c.error_code));
  STORE_SQL_VOID(st.bind_text(7, completed_at));
  STORE_SQL_VOID(st.run());
  if (connection_.changes() == 0) return std::unexpected(E::unknown_run_invocation(std::string(run_id)));
  auto r = STORE_TRY(run_invocation(run_id));
  if (!r) return std::unexpected(E::unknown_run_invocation(std::string(run_id)));
  return std::move(*r);
}

StoreResult<std::optional<RunInvocationRecord>> ObservationStore::run_invocation(std::string_view run_id) {
  auto st = STORE_SQL(connection_.cached(std::string(kRunColumns) + " WHERE run_id = ?1"));
  STORE_SQL_VOID(st->bind_text(1, run_id));
  if (!STORE_SQL(st->step())) return std::optional<RunInvocationRecord>{};
  return std::optional<RunInvocationRecord>{STORE_SQL(decode_run_invocation_row(*st))};
}

StoreResult<std::vector<RunInvocationRecord>> ObservationStore::list_run_invocations(std::string_view lineage_id) {
  if (!STORE_TRY(lineage_optional(lineage_id))) return std::unexpected(E::unknown_lineage(std::string(lineage_id)));
  auto st = STORE_SQL(
      connection_.prepare(std::string(kRunColumns) + " WHERE lineage_id = ?1 ORDER BY started_at DESC, run_id DESC"));
  STORE_SQL_VOID(st.bind_text(1, lineage_id));
  std::vector<RunInvocationRecord> out;
  while (STORE_SQL(st.step())) out.push_back(STORE_SQL(decode_run_invocation_row(st)));
  return out;
}

}  // namespace tesmar::shell::store
