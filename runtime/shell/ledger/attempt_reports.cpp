#include "shell/ledger/attempt_reports.hpp"

#include <algorithm>
#include <map>

#include "core/error/try.hpp"
#include "core/json/reader.hpp"
#include "shell/evaluator/records.hpp"
#include "shell/ledger/fact_plane.hpp"
#include "shell/ledger/intent_plane.hpp"
#include "shell/ledger/record_json.hpp"
#include "shell/store/sql_access.hpp"

namespace tesmar::shell::ledger {

namespace json = core::json;
using evaluator::EvaluatorCheckpointState;
using store::sql_access::begin_write;
using store::sql_access::commit;
using store::sql_access::to_sql_int;

std::string_view text(AttemptOutcome v) { return v == AttemptOutcome::Committed ? "committed" : "rejected"; }
std::optional<AttemptOutcome> parse_attempt_outcome(std::string_view t) {
  if (t == "committed") return AttemptOutcome::Committed;
  if (t == "rejected") return AttemptOutcome::Rejected;
  return std::nullopt;
}

// ---- JSON forms --------------------------------------------------------------------------------

namespace {

void write_strings(json::Writer& w, std::string_view key, const std::vector<std::string>& list) {
  if (list.empty()) return;
  w.key(key);
  w.begin_array();
  for (const auto& s : list) w.string(s);
  w.end_array();
}

void write_summary(json::Writer& w, const RuleShapeLintSummary& s) {
  w.begin_object();
  for (const auto& [k, v] :
       {std::pair{"total_rules", s.total_rules}, std::pair{"guarded_count", s.guarded_count},
        std::pair{"frontier_guarded_count", s.frontier_guarded_count}, std::pair{"acyclic_count", s.acyclic_count},
        std::pair{"star_join_friendly_count", s.star_join_friendly_count},
        std::pair{"unconstrained_count", s.unconstrained_count}}) {
    w.key(k);
    w.unsigned_integer(v);
  }
  w.key("unconstrained_rules");
  w.value(json::Value(s.unconstrained_rules));
  w.end_object();
}

void write_monotonicity(json::Writer& w, const AttemptMonotonicitySummary& s) {
  w.begin_object();
  for (const auto& [k, v] : {std::pair{"monotonic_rule_count", s.monotonic_rule_count},
                             std::pair{"non_monotonic_rule_count", s.non_monotonic_rule_count},
                             std::pair{"monotonic_stratum_count", s.monotonic_stratum_count},
                             std::pair{"non_monotonic_stratum_count", s.non_monotonic_stratum_count}}) {
    w.key(k);
    w.unsigned_integer(v);
  }
  w.end_object();
}

void write_diagnostic(json::Writer& w, const AttemptDiagnostic& d) {
  w.begin_object();
  w.member("kind", d.kind);
  w.member("message", d.message);
  w.end_object();
}

template <typename F>
std::string compact(F&& write) {
  json::Writer w(json::Layout::Compact);
  write(w);
  return w.take_text();
}

}  // namespace

void AttemptReportContext::write_json(json::Writer& w) const {
  w.begin_object();
  write_strings(w, "fact_ids", fact_ids);
  write_strings(w, "contradiction_ids", contradiction_ids);
  write_strings(w, "invariant_violation_ids", invariant_violation_ids);
  write_strings(w, "relevant_rule_ids", relevant_rule_ids);
  write_strings(w, "relevant_observation_refs", relevant_observation_refs);
  write_strings(w, "justification_ids", justification_ids);
  if (!offending_tuples.empty()) {
    w.key("offending_tuples");
    w.begin_array();
    for (const auto& t : offending_tuples) t.write_json(w);
    w.end_array();
  }
  write_strings(w, "violated_invariant_ids", violated_invariant_ids);
  if (!relevant_observation_ids.empty()) {
    w.key("relevant_observation_ids");
    w.begin_array();
    for (auto id : relevant_observation_ids) w.unsigned_integer(id);
    w.end_array();
  }
  write_strings(w, "provenance_witness_ids", provenance_witness_ids);
  write_strings(w, "contract_failures", contract_failures);
  w.end_object();
}

void AttemptReportRecord::write_json(json::Writer& w) const {
  w.begin_object();
  w.member("lineage_id", lineage_id);
  w.member("evaluator_digest", evaluator_digest);
  w.key("attempted_head");
  w.unsigned_integer(attempted_head);
  w.member("outcome", std::string(text(outcome)));
  if (prior_committed_head) {
    w.key("prior_committed_head");
    w.unsigned_integer(*prior_committed_head);
  }
  if (revision_digest) w.member("revision_digest", *revision_digest);
  for (const auto& [k, v] : {std::pair{"fact_count", fact_count}, std::pair{"intent_count", intent_count},
                             std::pair{"contradiction_count", contradiction_count},
                             std::pair{"invariant_violation_count", invariant_violation_count},
                             std::pair{"provenance_edge_count", provenance_edge_count}}) {
    w.key(k);
    w.unsigned_integer(v);
  }
  w.key("rule_shape_summary");
  write_summary(w, rule_shape_summary);
  w.key("monotonicity_summary");
  write_monotonicity(w, monotonicity_summary);
  if (!invariant_verdicts.empty()) {
    w.key("invariant_verdicts");
    w.begin_array();
    for (const auto& v : invariant_verdicts) {
      w.begin_object();
      w.member("name", v.name);
      w.key("passed");
      w.boolean(v.passed);
      w.key("parameters");
      v.parameters.write_json(w);
      if (v.violation_id) w.member("violation_id", *v.violation_id);
      w.end_object();
    }
    w.end_array();
  }
  if (!diagnostics.empty()) {
    w.key("diagnostics");
    w.begin_array();
    for (const auto& d : diagnostics) write_diagnostic(w, d);
    w.end_array();
  }
  w.key("context");
  context.write_json(w);
  if (!contradictions.empty()) {
    w.key("contradictions");
    w.begin_array();
    for (const auto& c : contradictions) evaluator::write_json(w, c);
    w.end_array();
  }
  if (!invariant_violations.empty()) {
    w.key("invariant_violations");
    w.begin_array();
    for (const auto& v : invariant_violations) evaluator::write_json(w, v);
    w.end_array();
  }
  w.member("created_at", created_at);
  w.member("updated_at", updated_at);
  w.end_object();
}

std::vector<AttemptInvariantVerdict> attempt_invariant_verdicts(const EvaluatorCheckpointState* state) {
  std::vector<AttemptInvariantVerdict> out;
  if (state == nullptr) return out;
  for (const auto& v : state->invariant_violations) {
    out.push_back(AttemptInvariantVerdict{v.invariant, false, v.parameters, v.violation_id});
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.name != b.name) return a.name < b.name;
    return a.violation_id < b.violation_id;  // an absent id sorts first
  });
  return out;
}

// ---- stored columns ----------------------------------------------------------------------------

namespace {

std::expected<std::uint64_t, std::string> count_member(const json::Object& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end()) return std::unexpected("missing field `" + std::string(key) + "`");
  auto v = it->second.as_u64();
  if (!v) return std::unexpected("field `" + std::string(key) + "` must be an unsigned integer");
  return *v;
}

std::expected<RuleShapeLintSummary, std::string> summary_from(const json::Value& v) {
  if (!v.is_object()) return std::unexpected("rule shape summary must be an object");
  const auto& o = v.as_object();
  RuleShapeLintSummary s;
  for (auto [key, target] :
       {std::pair{"total_rules", &s.total_rules}, std::pair{"guarded_count", &s.guarded_count},
        std::pair{"frontier_guarded_count", &s.frontier_guarded_count}, std::pair{"acyclic_count", &s.acyclic_count},
        std::pair{"star_join_friendly_count", &s.star_join_friendly_count},
        std::pair{"unconstrained_count", &s.unconstrained_count}}) {
    auto n = count_member(o, key);
    if (!n) return std::unexpected(n.error());
    *target = *n;
  }
  auto rules = o.find("unconstrained_rules");
  if (rules != o.end()) {
    if (!rules->second.is_array()) return std::unexpected("field `unconstrained_rules` must be a sequence");
    s.unconstrained_rules = rules->second.as_array();
  }
  return s;
}

std::expected<AttemptMonotonicitySummary, std::string> monotonicity_from(const json::Value& v) {
  if (!v.is_object()) return std::unexpected("monotonicity summary must be an object");
  AttemptMonotonicitySummary s;
  for (auto [key, target] : {std::pair{"monotonic_rule_count", &s.monotonic_rule_count},
                             std::pair{"non_monotonic_rule_count", &s.non_monotonic_rule_count},
                             std::pair{"monotonic_stratum_count", &s.monotonic_stratum_count},
                             std::pair{"non_monotonic_stratum_count", &s.non_monotonic_stratum_count}}) {
    auto n = count_member(v.as_object(), key);
    if (!n) return std::unexpected(n.error());
    *target = *n;
  }
  return s;
}

std::expected<std::vector<AttemptDiagnostic>, std::string> diagnostics_from(const json::Value& v) {
  if (!v.is_array()) return std::unexpected("diagnostics must be a sequence");
  std::vector<AttemptDiagnostic> out;
  for (const auto& item : v.as_array()) {
    const auto* kind = item.is_object() ? item.find("kind") : nullptr;
    const auto* message = item.is_object() ? item.find("message") : nullptr;
    if (kind == nullptr || message == nullptr || !kind->is_string() || !message->is_string()) {
      return std::unexpected("a diagnostic must be an object with the strings `kind` and `message`");
    }
    out.push_back({kind->as_string(), message->as_string()});
  }
  return out;
}

std::expected<AttemptReportContext, std::string> context_from(const json::Value& v) {
  auto c = AttemptReportContext::from_json_value(v);
  if (!c) return std::unexpected(json::message(c.error()));
  return std::move(*c);
}

constexpr std::string_view kReportColumns =
    "lineage_id, evaluator_digest, attempted_head, outcome, prior_committed_head, revision_digest, fact_count, "
    "intent_count, contradiction_count, invariant_violation_count, provenance_edge_count, rule_shape_summary_json, "
    "monotonicity_summary_json, diagnostics_json, context_json, state_json, created_at, updated_at";

}  // namespace

sqlite::Result<AttemptReportSnapshot> decode_attempt_report_row(const sqlite::Statement& row) {
  AttemptReportSnapshot snap;
  auto& r = snap.record;
  r.lineage_id = TESMAR_TRY(row.get_text(0));
  r.evaluator_digest = TESMAR_TRY(row.get_text(1));
  const auto unsigned_at = [&](int column) -> sqlite::Result<std::uint64_t> {
    auto v = row.get_int64(column);
    if (!v) return std::unexpected(v.error());
    if (*v < 0) return std::unexpected(sqlite::conversion_error(column, "integer", store::negative_integer_text(*v)));
    return static_cast<std::uint64_t>(*v);
  };
  r.attempted_head = TESMAR_TRY(unsigned_at(2));
  const std::string key = r.lineage_id + ":" + r.evaluator_digest + ":" + std::to_string(r.attempted_head);
  auto outcome = TESMAR_TRY(row.get_text(3));
  auto parsed = parse_attempt_outcome(outcome);
  if (!parsed) {
    return std::unexpected(sqlite::conversion_error(
        3, "text",
        store::message(ObservationStoreError::invalid_stored_enum("attempt_report", key, "outcome", outcome))));
  }
  r.outcome = *parsed;
  if (auto prior = TESMAR_TRY(row.get_optional_int64(4))) {
    if (*prior < 0)
      return std::unexpected(sqlite::conversion_error(4, "integer", store::negative_integer_text(*prior)));
    r.prior_committed_head = static_cast<std::uint64_t>(*prior);
  }
  r.revision_digest = TESMAR_TRY(row.get_optional_text(5));
  r.fact_count = TESMAR_TRY(unsigned_at(6));
  r.intent_count = TESMAR_TRY(unsigned_at(7));
  r.contradiction_count = TESMAR_TRY(unsigned_at(8));
  r.invariant_violation_count = TESMAR_TRY(unsigned_at(9));
  r.provenance_edge_count = TESMAR_TRY(unsigned_at(10));
  const auto json_error = [&](int column, const std::string& m) {
    return sqlite::conversion_error(
        column, "text", store::message(ObservationStoreError::stored_json_decode("attempt_report", key, m)));
  };
  const auto parsed_column = [&](int column,
                                 auto&& read) -> sqlite::Result<std::remove_cvref_t<decltype(*read(json::Value()))>> {
    auto t = row.get_text(column);
    if (!t) return std::unexpected(t.error());
    auto v = json::parse(*t);
    if (!v) return std::unexpected(json_error(column, json::message(v.error())));
    auto out = read(*v);
    if (!out) return std::unexpected(json_error(column, out.error()));
    return std::move(*out);
  };
  r.rule_shape_summary = TESMAR_TRY(parsed_column(11, summary_from));
  r.monotonicity_summary = TESMAR_TRY(parsed_column(12, monotonicity_from));
  r.diagnostics = TESMAR_TRY(parsed_column(13, diagnostics_from));
  r.context = TESMAR_TRY(parsed_column(14, context_from));
  if (auto state_text = TESMAR_TRY(row.get_optional_text(15))) {
    auto state = EvaluatorCheckpointState::from_json(*state_text);
    if (!state) return std::unexpected(json_error(15, json::message(state.error())));
    snap.state = std::move(*state);
    r.contradictions = snap.state->contradictions;
    r.invariant_violations = snap.state->invariant_violations;
    r.invariant_verdicts = attempt_invariant_verdicts(&*snap.state);
  }
  r.created_at = TESMAR_TRY(row.get_text(16));
  r.updated_at = TESMAR_TRY(row.get_text(17));
  return snap;
}

// ---- reading the JSON forms -------------------------------------------------------------------

namespace {
json::Error plain_error(std::string text) { return json::Error{std::move(text), 0, 0}; }

template <typename T, typename F>
std::expected<std::vector<T>, json::Error> record_list(const json::Value& object, std::string_view key, F read) {
  std::vector<T> out;
  const auto* v = object.find(key);
  if (v == nullptr || v->is_null()) return out;
  if (!v->is_array()) return std::unexpected(json::invalid_type(*v, "a sequence"));
  for (const auto& item : v->as_array()) {
    auto r = read(item);
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}
}  // namespace

std::expected<AttemptReportContext, json::Error> AttemptReportContext::from_json_value(const json::Value& value) {
  auto r = json::RecordReader::open(value, "struct AttemptReportContext");
  if (!r) return std::unexpected(r.error());
  AttemptReportContext c;
  c.fact_ids = TESMAR_TRY(detail::string_list(value, "fact_ids"));
  c.contradiction_ids = TESMAR_TRY(detail::string_list(value, "contradiction_ids"));
  c.invariant_violation_ids = TESMAR_TRY(detail::string_list(value, "invariant_violation_ids"));
  c.relevant_rule_ids =
      TESMAR_TRY(detail::string_list(value, value.find("relevant_rule_ids") ? "relevant_rule_ids" : "rule_ids"));
  c.relevant_observation_refs = TESMAR_TRY(detail::string_list(
      value, value.find("relevant_observation_refs") ? "relevant_observation_refs" : "observation_refs"));
  c.justification_ids = TESMAR_TRY(detail::string_list(value, "justification_ids"));
  c.offending_tuples = TESMAR_TRY(record_list<CanonicalValue>(value, "offending_tuples", [](const json::Value& t) {
    return std::expected<CanonicalValue, json::Error>(CanonicalValue::from_json_value(t));
  }));
  c.violated_invariant_ids = TESMAR_TRY(detail::string_list(value, "violated_invariant_ids"));
  c.relevant_observation_ids = TESMAR_TRY(detail::u64_list(value, "relevant_observation_ids"));
  c.provenance_witness_ids = TESMAR_TRY(detail::string_list(value, "provenance_witness_ids"));
  c.contract_failures = TESMAR_TRY(detail::string_list(value, "contract_failures"));
  return c;
}

std::expected<AttemptReportRecord, json::Error> AttemptReportRecord::from_json_value(const json::Value& value) {
  auto r = json::RecordReader::open(value, "struct AttemptReportRecord");
  if (!r) return std::unexpected(r.error());
  AttemptReportRecord rec;
  rec.lineage_id = TESMAR_TRY(r->string("lineage_id"));
  rec.evaluator_digest = TESMAR_TRY(r->string("evaluator_digest"));
  rec.attempted_head = TESMAR_TRY(r->u64("attempted_head"));
  std::string outcome;
  outcome = TESMAR_TRY(r->string("outcome"));
  std::size_t i = 0;
  i = TESMAR_TRY(detail::variant_index(outcome, {"committed", "rejected"}));
  rec.outcome = static_cast<AttemptOutcome>(i);
  if (const auto* prior = value.find("prior_committed_head"); prior != nullptr && !prior->is_null()) {
    rec.prior_committed_head = TESMAR_TRY(json::read_u64(*prior));
  }
  rec.revision_digest = TESMAR_TRY(r->optional_string("revision_digest"));
  rec.fact_count = TESMAR_TRY(r->u64("fact_count"));
  rec.intent_count = TESMAR_TRY(r->u64("intent_count"));
  rec.contradiction_count = TESMAR_TRY(r->u64("contradiction_count"));
  rec.invariant_violation_count = TESMAR_TRY(r->u64("invariant_violation_count"));
  rec.provenance_edge_count = TESMAR_TRY(r->u64("provenance_edge_count"));
  if (const auto* s = value.find("rule_shape_summary"); s != nullptr) {
    auto summary = summary_from(*s);
    if (!summary) return std::unexpected(plain_error(summary.error()));
    rec.rule_shape_summary = std::move(*summary);
  }
  const json::Value* mono = nullptr;
  mono = TESMAR_TRY(r->required("monotonicity_summary"));
  auto monotonicity = monotonicity_from(*mono);
  if (!monotonicity) return std::unexpected(plain_error(monotonicity.error()));
  rec.monotonicity_summary = *monotonicity;
  rec.invariant_verdicts =
      TESMAR_TRY(record_list<AttemptInvariantVerdict>(value, "invariant_verdicts", [](const json::Value& v) {
        auto vr = json::RecordReader::open(v, "struct AttemptInvariantVerdict");
        if (!vr) return std::expected<AttemptInvariantVerdict, json::Error>(std::unexpected(vr.error()));
        AttemptInvariantVerdict verdict;
        auto name = vr->string("name");
        auto passed = vr->boolean("passed");
        auto parameters = detail::canonical_member(v, "parameters");
        auto id = vr->optional_string("violation_id");
        if (!name) return std::expected<AttemptInvariantVerdict, json::Error>(std::unexpected(name.error()));
        if (!passed) return std::expected<AttemptInvariantVerdict, json::Error>(std::unexpected(passed.error()));
        if (!parameters) {
          return std::expected<AttemptInvariantVerdict, json::Error>(std::unexpected(parameters.error()));
        }
        if (!id) return std::expected<AttemptInvariantVerdict, json::Error>(std::unexpected(id.error()));
        verdict.name = std::move(*name);
        verdict.passed = *passed;
        verdict.parameters = std::move(*parameters);
        verdict.violation_id = std::move(*id);
        return std::expected<AttemptInvariantVerdict, json::Error>(std::move(verdict));
      }));
  if (const auto* d = value.find("diagnostics"); d != nullptr && !d->is_null()) {
    auto diagnostics = diagnostics_from(*d);
    if (!diagnostics) return std::unexpected(plain_error(diagnostics.error()));
    rec.diagnostics = std::move(*diagnostics);
  }
  if (const auto* c = value.find("context"); c != nullptr)
    rec.context = TESMAR_TRY(AttemptReportContext::from_json_value(*c));
  rec.contradictions = TESMAR_TRY(record_list<evaluator::MaterializedContradiction>(
      value, "contradictions", evaluator::contradiction_from_json_value));
  rec.invariant_violations = TESMAR_TRY(
      record_list<evaluator::InvariantViolation>(value, "invariant_violations", evaluator::violation_from_json_value));
  rec.created_at = TESMAR_TRY(r->string("created_at"));
  rec.updated_at = TESMAR_TRY(r->string("updated_at"));
  return rec;
}

void AttemptReportSnapshot::write_json(json::Writer& w) const {
  w.begin_object();
  w.key("record");
  record.write_json(w);
  if (state) {
    w.key("state");
    state->write_json(w);
  }
  w.end_object();
}

std::expected<AttemptReportSnapshot, json::Error> AttemptReportSnapshot::from_json_value(const json::Value& value) {
  auto r = json::RecordReader::open(value, "struct AttemptReportSnapshot");
  if (!r) return std::unexpected(r.error());
  AttemptReportSnapshot snap;
  const json::Value* record = nullptr;
  record = TESMAR_TRY(r->required("record"));
  snap.record = TESMAR_TRY(AttemptReportRecord::from_json_value(*record));
  if (const auto* s = value.find("state"); s != nullptr && !s->is_null()) {
    snap.state = TESMAR_TRY(EvaluatorCheckpointState::from_json_value(*s));
  }
  return snap;
}

// ---- reads -------------------------------------------------------------------------------------

namespace {

StoreResult<std::vector<AttemptReportSnapshot>> read_snapshots(sqlite::Statement& st) {
  std::vector<AttemptReportSnapshot> out;
  while (TESMAR_TRY(st.step())) out.push_back(TESMAR_TRY(decode_attempt_report_row(st)));
  return out;
}

std::string select_reports(std::string_view tail) {
  std::string sql = "SELECT ";
  sql += kReportColumns;
  sql += " FROM attempt_reports WHERE lineage_id = ?1 AND evaluator_digest = ?2";
  sql += tail;
  return sql;
}

StoreResult<std::vector<AttemptReportSnapshot>> query_reports(store::ObservationStore& store,
                                                              std::string_view lineage_id,
                                                              std::string_view evaluator_digest, std::string_view tail,
                                                              std::optional<std::int64_t> head) {
  auto st = TESMAR_TRY(store.connection().prepare(select_reports(tail)));
  TESMAR_TRY(st.bind_text(1, lineage_id));
  TESMAR_TRY(st.bind_text(2, evaluator_digest));
  if (head) TESMAR_TRY(st.bind_int64(3, *head));
  return read_snapshots(st);
}

}  // namespace

StoreResult<std::optional<AttemptReportSnapshot>> read_attempt_report(store::ObservationStore& store,
                                                                      std::string_view lineage_id,
                                                                      std::string_view evaluator_digest,
                                                                      std::uint64_t attempted_head) {
  const auto head = TESMAR_TRY(to_sql_int(attempted_head));
  auto rows = TESMAR_TRY(query_reports(store, lineage_id, evaluator_digest, " AND attempted_head = ?3", head));
  if (rows.empty()) return std::optional<AttemptReportSnapshot>{};
  return std::optional<AttemptReportSnapshot>{std::move(rows.front())};
}

StoreResult<std::optional<AttemptReportSnapshot>> latest_attempt_report_snapshot(store::ObservationStore& store,
                                                                                 std::string_view lineage_id,
                                                                                 std::string_view evaluator_digest) {
  auto rows = TESMAR_TRY(
      query_reports(store, lineage_id, evaluator_digest, " ORDER BY attempted_head DESC LIMIT 1", std::nullopt));
  if (rows.empty()) return std::optional<AttemptReportSnapshot>{};
  return std::optional<AttemptReportSnapshot>{std::move(rows.front())};
}

StoreResult<std::vector<AttemptReportSnapshot>> list_attempt_report_snapshots(store::ObservationStore& store,
                                                                              std::string_view lineage_id,
                                                                              std::string_view evaluator_digest) {
  return query_reports(store, lineage_id, evaluator_digest, " ORDER BY attempted_head DESC", std::nullopt);
}

StoreResult<std::vector<AttemptReportRecord>> list_attempt_reports(store::ObservationStore& store,
                                                                   std::string_view lineage_id,
                                                                   std::string_view evaluator_digest) {
  auto snaps = TESMAR_TRY(list_attempt_report_snapshots(store, lineage_id, evaluator_digest));
  std::vector<AttemptReportRecord> out;
  out.reserve(snaps.size());
  for (auto& s : snaps) out.push_back(std::move(s.record));
  return out;
}

StoreResult<AuditPlaneCounts> audit_plane_counts(store::ObservationStore& store, std::string_view lineage_id,
                                                 std::string_view evaluator_digest) {
  const auto count = [&](std::string_view sql, std::optional<std::string_view> outcome) -> StoreResult<std::uint64_t> {
    auto st = TESMAR_TRY(store.connection().prepare(sql));
    TESMAR_TRY(st.bind_text(1, lineage_id));
    TESMAR_TRY(st.bind_text(2, evaluator_digest));
    if (outcome) TESMAR_TRY(st.bind_text(3, *outcome));
    if (!TESMAR_TRY(st.step())) return 0;
    const auto n = TESMAR_TRY(st.get_int64(0));
    if (n < 0) return std::unexpected(ObservationStoreError::negative_integer(n));
    return static_cast<std::uint64_t>(n);
  };
  AuditPlaneCounts c;
  constexpr std::string_view kReports =
      "SELECT COUNT(*) FROM attempt_reports WHERE lineage_id = ?1 AND evaluator_digest = ?2";
  constexpr std::string_view kByOutcome =
      "SELECT COUNT(*) FROM attempt_reports WHERE lineage_id = ?1 AND evaluator_digest = ?2 AND outcome = ?3";
  c.attempt_reports = TESMAR_TRY(count(kReports, std::nullopt));
  c.committed_reports = TESMAR_TRY(count(kByOutcome, text(AttemptOutcome::Committed)));
  c.rejected_reports = TESMAR_TRY(count(kByOutcome, text(AttemptOutcome::Rejected)));
  c.fact_plane_rows = TESMAR_TRY(
      count("SELECT COUNT(*) FROM fact_plane WHERE lineage_id = ?1 AND evaluator_digest = ?2", std::nullopt));
  c.intent_plane_rows = TESMAR_TRY(
      count("SELECT COUNT(*) FROM intent_plane WHERE lineage_id = ?1 AND evaluator_digest = ?2", std::nullopt));
  return c;
}

// ---- recording ---------------------------------------------------------------------------------
//
// A lineage's state is kept in its newest report, which the next replay resumes from, and in every
// rejected report, which it explains; storing a committed report clears the state of the
// committed report it supersedes, in the same transaction. The fact and intent planes record
// what every committed head changed, so older committed states are not needed again (a reader
// that wants them reads the planes, as the diff below does when it meets a cleared state).

namespace {

struct PreparedReport {
  std::string summary_json;
  std::string monotonicity_json;
  std::string diagnostics_json;
  std::string context_json;
};

StoreResult<PreparedReport> prepare_report(store::ObservationStore& store, std::string_view lineage_id,
                                           const AttemptReportContext& seed,
                                           const std::vector<AttemptDiagnostic>& diagnostics,
                                           const RuleShapeLintSummary& rule_shape_summary,
                                           const AttemptMonotonicitySummary& monotonicity_summary,
                                           const EvaluatorCheckpointState* state) {
  PreparedReport p;
  p.summary_json = compact([&](json::Writer& w) { write_summary(w, rule_shape_summary); });
  p.monotonicity_json = compact([&](json::Writer& w) { write_monotonicity(w, monotonicity_summary); });
  p.diagnostics_json = "[";
  for (std::size_t i = 0; i < diagnostics.size(); ++i) {
    if (i) p.diagnostics_json += ',';
    p.diagnostics_json += compact([&](json::Writer& w) { write_diagnostic(w, diagnostics[i]); });
  }
  p.diagnostics_json += ']';
  auto context = TESMAR_TRY(materialize_attempt_report_context(store, lineage_id, seed, diagnostics, state));
  p.context_json = compact([&](json::Writer& w) { context.write_json(w); });
  return p;
}

struct ReportRow {
  std::int64_t head = 0;
  AttemptOutcome outcome = AttemptOutcome::Committed;
  std::optional<std::int64_t> prior_head;
  const std::optional<std::string>* revision_digest = nullptr;
  const EvaluatorCheckpointState* state = nullptr;  // for the counts
  const std::string* state_json = nullptr;          // stored when given
  const PreparedReport* prepared = nullptr;
  std::string_view now;
};

// Inserts the row unless its key exists; true when it was stored.
StoreResult<bool> insert_report_row(sqlite::Connection& c, std::string_view lineage_id,
                                    std::string_view evaluator_digest, const ReportRow& row) {
  std::string sql = "INSERT INTO attempt_reports (";
  sql += kReportColumns;
  sql +=
      ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18) "
      "ON CONFLICT(lineage_id, evaluator_digest, attempted_head) DO NOTHING";
  auto st = TESMAR_TRY(c.cached(sql));
  st->reset();
  const EvaluatorCheckpointState* state = row.state;
  const auto size = [&](auto member) -> std::int64_t {
    return state ? static_cast<std::int64_t>((state->*member).size()) : 0;
  };
  TESMAR_TRY(st->bind_text(1, lineage_id));
  TESMAR_TRY(st->bind_text(2, evaluator_digest));
  TESMAR_TRY(st->bind_int64(3, row.head));
  TESMAR_TRY(st->bind_text(4, text(row.outcome)));
  if (row.prior_head) {
    TESMAR_TRY(st->bind_int64(5, *row.prior_head));
  } else {
    TESMAR_TRY(st->bind_null(5));
  }
  TESMAR_TRY(st->bind_optional_text(6, *row.revision_digest));
  TESMAR_TRY(st->bind_int64(7, size(&EvaluatorCheckpointState::facts)));
  TESMAR_TRY(st->bind_int64(8, size(&EvaluatorCheckpointState::intents)));
  TESMAR_TRY(st->bind_int64(9, size(&EvaluatorCheckpointState::contradictions)));
  TESMAR_TRY(st->bind_int64(10, size(&EvaluatorCheckpointState::invariant_violations)));
  TESMAR_TRY(st->bind_int64(11, size(&EvaluatorCheckpointState::provenance_edges)));
  TESMAR_TRY(st->bind_text(12, row.prepared->summary_json));
  TESMAR_TRY(st->bind_text(13, row.prepared->monotonicity_json));
  TESMAR_TRY(st->bind_text(14, row.prepared->diagnostics_json));
  TESMAR_TRY(st->bind_text(15, row.prepared->context_json));
  if (row.state_json) {
    TESMAR_TRY(st->bind_text(16, *row.state_json));
  } else {
    TESMAR_TRY(st->bind_null(16));
  }
  TESMAR_TRY(st->bind_text(17, row.now));
  TESMAR_TRY(st->bind_text(18, row.now));
  TESMAR_TRY(st->run());
  return c.changes() == 1;
}

// The head of the newest committed report below `head`, read inside the write so that a head's
// planes are relative to the committed report that precedes it when it is stored.
StoreResult<std::optional<std::int64_t>> prior_committed_head(sqlite::Connection& c, std::string_view lineage_id,
                                                              std::string_view evaluator_digest, std::int64_t head) {
  auto st = TESMAR_TRY(c.cached(
      "SELECT attempted_head FROM attempt_reports WHERE lineage_id = ?1 AND evaluator_digest = ?2 AND outcome = "
      "'committed' AND attempted_head < ?3 ORDER BY attempted_head DESC LIMIT 1"));
  st->reset();
  TESMAR_TRY(st->bind_text(1, lineage_id));
  TESMAR_TRY(st->bind_text(2, evaluator_digest));
  TESMAR_TRY(st->bind_int64(3, head));
  if (!TESMAR_TRY(st->step())) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{TESMAR_TRY(st->get_int64(0))};
}

StoreResult<bool> newer_committed_exists(sqlite::Connection& c, std::string_view lineage_id,
                                         std::string_view evaluator_digest, std::int64_t head) {
  auto st =
      TESMAR_TRY(c.cached("SELECT 1 FROM attempt_reports WHERE lineage_id = ?1 AND evaluator_digest = ?2 AND outcome = "
                          "'committed' AND attempted_head > ?3 LIMIT 1"));
  st->reset();
  TESMAR_TRY(st->bind_text(1, lineage_id));
  TESMAR_TRY(st->bind_text(2, evaluator_digest));
  TESMAR_TRY(st->bind_int64(3, head));
  return TESMAR_TRY(st->step());
}

StoreResult<void> clear_committed_state(sqlite::Connection& c, std::string_view lineage_id,
                                        std::string_view evaluator_digest, std::int64_t head) {
  auto st = TESMAR_TRY(
      c.cached("UPDATE attempt_reports SET state_json = NULL WHERE lineage_id = ?1 AND evaluator_digest = ?2 AND "
               "attempted_head = ?3 AND outcome = 'committed' AND state_json IS NOT NULL"));
  st->reset();
  TESMAR_TRY(st->bind_text(1, lineage_id));
  TESMAR_TRY(st->bind_text(2, evaluator_digest));
  TESMAR_TRY(st->bind_int64(3, head));
  TESMAR_TRY(st->run());
  return {};
}

// The facts, contradictions and intents a committed head had: its kept state, or else what the
// planes recorded up to it.
StoreResult<EvaluatorCheckpointState> committed_state(store::ObservationStore& store, std::string_view lineage_id,
                                                      std::string_view evaluator_digest, std::int64_t head) {
  auto rows = TESMAR_TRY(query_reports(store, lineage_id, evaluator_digest, " AND attempted_head = ?3", head));
  if (!rows.empty() && rows.front().state) return std::move(*rows.front().state);
  EvaluatorCheckpointState s;
  const auto up_to = static_cast<std::uint64_t>(head);
  std::map<std::string, evaluator::MaterializedFact> facts;
  std::map<std::string, evaluator::MaterializedContradiction> contradictions;
  auto plane = TESMAR_TRY(read_fact_plane(store, lineage_id, evaluator_digest, 0, up_to));
  // Rows come newest head first; apply them oldest first.
  for (auto it = plane.rbegin(); it != plane.rend(); ++it) {
    const auto& e = *it;
    if (e.subject_kind == FactPlaneSubjectKind::Fact) {
      if (e.change == AuditPlaneChange::Add) {
        facts[e.subject_id] = {e.subject_id, e.relation, e.value};
      } else {
        facts.erase(e.subject_id);
      }
    } else if (e.change == AuditPlaneChange::Add) {
      evaluator::MaterializedContradiction c;
      c.contradiction_id = e.subject_id;
      c.relation = e.relation;
      c.value = e.value;
      c.rule_ids = e.rule_ids;
      c.observation_refs = e.observation_refs;
      contradictions[e.subject_id] = std::move(c);
    } else {
      contradictions.erase(e.subject_id);
    }
  }
  std::map<std::string, evaluator::MaterializedFact> intents;
  auto deltas = TESMAR_TRY(read_intent_plane(store, lineage_id, evaluator_digest, 0, up_to));
  for (auto it = deltas.rbegin(); it != deltas.rend(); ++it) {
    if (it->transition == IntentPlaneTransition::Enter) {
      intents[it->intent_fact_id] = {it->intent_fact_id, it->intent_relation, it->intent_value};
    } else {
      intents.erase(it->intent_fact_id);
    }
  }
  for (auto& [id, f] : facts) s.facts.push_back(std::move(f));
  for (auto& [id, c] : contradictions) s.contradictions.push_back(std::move(c));
  for (auto& [id, f] : intents) s.intents.push_back(std::move(f));
  return s;
}

// Moves the planes of a newly stored committed report at `head` by the difference between the
// prior committed report's state and `state`.
StoreResult<void> persist_planes_from_states(store::ObservationStore& store, std::string_view lineage_id,
                                             std::string_view evaluator_digest, std::uint64_t head,
                                             std::optional<std::int64_t> prior_head,
                                             const EvaluatorCheckpointState& state, std::string_view now) {
  std::optional<EvaluatorCheckpointState> prior;
  if (prior_head) prior = TESMAR_TRY(committed_state(store, lineage_id, evaluator_digest, *prior_head));
  auto& c = store.connection();
  const EvaluatorCheckpointState* previous = prior ? &*prior : nullptr;
  TESMAR_TRY(persist_fact_plane_entries(c, lineage_id, evaluator_digest, head, previous, state, now));
  return persist_intent_plane_entries(c, lineage_id, evaluator_digest, head, previous, state.intents, now);
}

}  // namespace

StoreResult<AttemptReportSnapshot> upsert_attempt_report(store::ObservationStore& store, std::string_view lineage_id,
                                                         std::string_view evaluator_digest,
                                                         const AttemptReportInput& input) {
  if (input.outcome == AttemptOutcome::Committed && !input.state) {
    return std::unexpected(
        ObservationStoreError::invalid_attempt_report("committed attempt reports require an evaluator state"));
  }
  TESMAR_TRY(store.ensure_lineage(lineage_id));
  const std::string now = store::system_timestamp_utc_millis();
  const auto head = TESMAR_TRY(to_sql_int(input.attempted_head));
  const EvaluatorCheckpointState* state = input.state ? &*input.state : nullptr;
  const PreparedReport prepared =
      TESMAR_TRY(prepare_report(store, lineage_id, input.seed_context, input.diagnostics, input.rule_shape_summary,
                                input.monotonicity_summary, state));
  std::optional<std::string> state_json;
  if (state) state_json = state->to_json();

  auto& c = store.connection();
  auto tx = TESMAR_TRY(begin_write(c));
  const auto prior_head = TESMAR_TRY(prior_committed_head(c, lineage_id, evaluator_digest, head));
  const bool committed = input.outcome == AttemptOutcome::Committed;
  // A committed report below a newer committed one is superseded as soon as it is stored.
  const bool keep =
      state_json && !(committed && TESMAR_TRY(newer_committed_exists(c, lineage_id, evaluator_digest, head)));
  const bool stored = TESMAR_TRY(insert_report_row(
      c, lineage_id, evaluator_digest,
      {head, input.outcome, prior_head, &input.revision_digest, state, keep ? &*state_json : nullptr, &prepared, now}));
  if (stored && committed) {
    TESMAR_TRY(
        persist_planes_from_states(store, lineage_id, evaluator_digest, input.attempted_head, prior_head, *state, now));
    if (prior_head) TESMAR_TRY(clear_committed_state(c, lineage_id, evaluator_digest, *prior_head));
  }
  TESMAR_TRY(commit(tx));
  auto read = TESMAR_TRY(read_attempt_report(store, lineage_id, evaluator_digest, input.attempted_head));
  if (!read) {
    return std::unexpected(ObservationStoreError::unknown_attempt_report(
        std::string(lineage_id), std::string(evaluator_digest), input.attempted_head));
  }
  return std::move(*read);
}

StoreResult<bool> record_attempt_report(store::ObservationStore& store, std::string_view lineage_id,
                                        std::string_view evaluator_digest, const AttemptReportStep& step) {
  TESMAR_TRY(store.ensure_lineage(lineage_id));
  const std::string now = store::system_timestamp_utc_millis();
  const auto head = TESMAR_TRY(to_sql_int(step.attempted_head));
  const PreparedReport prepared =
      TESMAR_TRY(prepare_report(store, lineage_id, step.seed_context, step.diagnostics, step.rule_shape_summary,
                                step.monotonicity_summary, step.state));

  auto& c = store.connection();
  auto tx = TESMAR_TRY(begin_write(c));
  const auto prior_head = TESMAR_TRY(prior_committed_head(c, lineage_id, evaluator_digest, head));
  const bool committed = step.outcome == AttemptOutcome::Committed;
  const bool keep =
      step.state_json && !(committed && TESMAR_TRY(newer_committed_exists(c, lineage_id, evaluator_digest, head)));
  const std::optional<std::string> digest = step.revision_digest;
  const bool stored = TESMAR_TRY(insert_report_row(
      c, lineage_id, evaluator_digest,
      {head, step.outcome, prior_head, &digest, step.state, keep ? step.state_json : nullptr, &prepared, now}));
  if (stored && committed) {
    const std::optional<std::int64_t> expected =
        step.plane_base ? std::optional<std::int64_t>(static_cast<std::int64_t>(*step.plane_base)) : std::nullopt;
    if (step.facts_delta && step.intents_entered && step.intents_exited && expected == prior_head) {
      TESMAR_TRY(
          persist_fact_plane_delta(c, lineage_id, evaluator_digest, step.attempted_head, *step.facts_delta, now));
      TESMAR_TRY(persist_intent_plane_delta(c, lineage_id, evaluator_digest, step.attempted_head, *step.intents_entered,
                                            *step.intents_exited, now));
    } else {
      // Another writer's reports came in between: diff against the committed report before this one.
      TESMAR_TRY(persist_planes_from_states(store, lineage_id, evaluator_digest, step.attempted_head, prior_head,
                                            *step.state, now));
    }
    if (prior_head) TESMAR_TRY(clear_committed_state(c, lineage_id, evaluator_digest, *prior_head));
  }
  TESMAR_TRY(commit(tx));
  return stored;
}

StoreResult<void> keep_attempt_report_state(store::ObservationStore& store, std::string_view lineage_id,
                                            std::string_view evaluator_digest, std::uint64_t attempted_head,
                                            std::string_view state_json) {
  const auto head = TESMAR_TRY(to_sql_int(attempted_head));
  auto& c = store.connection();
  auto tx = TESMAR_TRY(begin_write(c));
  // Only while it is still the newest committed report: a newer one has superseded it otherwise.
  if (!TESMAR_TRY(newer_committed_exists(c, lineage_id, evaluator_digest, head))) {
    auto st = TESMAR_TRY(
        c.cached("UPDATE attempt_reports SET state_json = ?4 WHERE lineage_id = ?1 AND evaluator_digest = ?2 AND "
                 "attempted_head = ?3 AND state_json IS NULL"));
    st->reset();
    TESMAR_TRY(st->bind_text(1, lineage_id));
    TESMAR_TRY(st->bind_text(2, evaluator_digest));
    TESMAR_TRY(st->bind_int64(3, head));
    TESMAR_TRY(st->bind_text(4, state_json));
    TESMAR_TRY(st->run());
  }
  TESMAR_TRY(commit(tx));
  return {};
}

}  // namespace tesmar::shell::ledger
