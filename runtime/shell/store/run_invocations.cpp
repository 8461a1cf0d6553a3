// Run invocations: one record per run, written at its start and again at its completion.
#include "core/error/try.hpp"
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
  r.run_id = TESMAR_TRY(row.get_text(0));
  r.lineage_id = TESMAR_TRY(row.get_text(1));
  r.evaluator_digest = TESMAR_TRY(row.get_text(2));
  r.package_digest = TESMAR_TRY(row.get_text(3));
  r.mode = TESMAR_TRY(row.get_text(4));
  r.effect_mode = TESMAR_TRY(row.get_text(5));
  r.from_head = TESMAR_TRY(decode_u64_column(row, 6));
  r.to_head = TESMAR_TRY(decode_u64_column(row, 7));
  r.status = TESMAR_TRY(row.get_text(8));
  r.attempted_effect_count = TESMAR_TRY(decode_u64_column(row, 9));
  r.appended_observation_count = TESMAR_TRY(decode_u64_column(row, 10));
  r.error_code = TESMAR_TRY(row.get_optional_text(11));
  r.started_at = TESMAR_TRY(row.get_text(12));
  r.completed_at = TESMAR_TRY(row.get_optional_text(13));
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
  if (!TESMAR_TRY(lineage_optional(s.lineage_id))) return std::unexpected(E::unknown_lineage(s.lineage_id));
  const std::string started_at = store_now_text();
  const std::int64_t from = TESMAR_TRY(sql_access::to_sql_int(s.from_head));
  auto st = TESMAR_TRY(connection_.prepare(
      "INSERT INTO run_invocations (run_id, lineage_id, evaluator_digest, package_digest, mode, effect_mode, "
      "from_head, to_head, status, attempted_effect_count, appended_observation_count, error_code, started_at, "
      "completed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'running', 0, 0, NULL, ?9, NULL)"));
  TESMAR_TRY(st.bind_text(1, s.run_id));
  TESMAR_TRY(st.bind_text(2, s.lineage_id));
  TESMAR_TRY(st.bind_text(3, s.evaluator_digest));
  TESMAR_TRY(st.bind_text(4, s.package_digest));
  TESMAR_TRY(st.bind_text(5, s.mode));
  TESMAR_TRY(st.bind_text(6, s.effect_mode));
  TESMAR_TRY(st.bind_int64(7, from));
  TESMAR_TRY(st.bind_int64(8, from));
  TESMAR_TRY(st.bind_text(9, started_at));
  TESMAR_TRY(st.run());
  auto r = TESMAR_TRY(run_invocation(s.run_id));
  if (!r) return std::unexpected(E::unknown_run_invocation(s.run_id));
  return std::move(*r);
}

StoreResult<RunInvocationRecord> ObservationStore::complete_run_invocation(std::string_view run_id,
                                                                           const RunInvocationCompletion& c) {
  const std::string completed_at = store_now_text();
  const std::int64_t to = TESMAR_TRY(sql_access::to_sql_int(c.to_head));
  const std::int64_t attempted = TESMAR_TRY(sql_access::to_sql_int(c.attempted_effect_count));
  const std::int64_t appended = TESMAR_TRY(sql_access::to_sql_int(c.appended_observation_count));
  auto st = TESMAR_TRY(
      connection_.prepare("UPDATE run_invocations SET to_head = ?2, status = ?3, attempted_effect_count = ?4, "
                          "appended_observation_count = ?5, error_code = ?6, completed_at = ?7 WHERE run_id = ?1"));
  TESMAR_TRY(st.bind_text(1, run_id));
  TESMAR_TRY(st.bind_int64(2, to));
  TESMAR_TRY(st.bind_text(3, c.status));
  TESMAR_TRY(st.bind_int64(4, attempted));
  TESMAR_TRY(st.bind_int64(5, appended));
  TESMAR_TRY(st.bind_optional_text(6, c.error_code));
  TESMAR_TRY(st.bind_text(7, completed_at));
  TESMAR_TRY(st.run());
  if (connection_.changes() == 0) return std::unexpected(E::unknown_run_invocation(std::string(run_id)));
  auto r = TESMAR_TRY(run_invocation(run_id));
  if (!r) return std::unexpected(E::unknown_run_invocation(std::string(run_id)));
  return std::move(*r);
}

StoreResult<std::optional<RunInvocationRecord>> ObservationStore::run_invocation(std::string_view run_id) {
  auto st = TESMAR_TRY(connection_.cached(std::string(kRunColumns) + " WHERE run_id = ?1"));
  TESMAR_TRY(st->bind_text(1, run_id));
  if (!TESMAR_TRY(st->step())) return std::optional<RunInvocationRecord>{};
  return std::optional<RunInvocationRecord>{TESMAR_TRY(decode_run_invocation_row(*st))};
}

StoreResult<std::vector<RunInvocationRecord>> ObservationStore::list_run_invocations(std::string_view lineage_id) {
  if (!TESMAR_TRY(lineage_optional(lineage_id))) return std::unexpected(E::unknown_lineage(std::string(lineage_id)));
  auto st = TESMAR_TRY(
      connection_.prepare(std::string(kRunColumns) + " WHERE lineage_id = ?1 ORDER BY started_at DESC, run_id DESC"));
  TESMAR_TRY(st.bind_text(1, lineage_id));
  std::vector<RunInvocationRecord> out;
  while (TESMAR_TRY(st.step())) out.push_back(TESMAR_TRY(decode_run_invocation_row(st)));
  return out;
}

}  // namespace tesmar::shell::store
