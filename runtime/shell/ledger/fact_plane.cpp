#include "shell/ledger/fact_plane.hpp"

#include <set>

#include "core/digest/sha256.hpp"
#include "core/error/try.hpp"
#include "core/json/reader.hpp"
#include "shell/ledger/plane_query.hpp"
#include "shell/ledger/record_json.hpp"
#include "shell/store/sql_access.hpp"

namespace tesmar::shell::ledger {

namespace json = core::json;
using evaluator::EvaluatorCheckpointState;
using store::sql_access::to_sql_int;

std::string_view text(AuditPlaneChange v) { return v == AuditPlaneChange::Add ? "add" : "remove"; }
std::string_view text(FactPlaneSubjectKind v) { return v == FactPlaneSubjectKind::Fact ? "fact" : "contradiction"; }
std::optional<AuditPlaneChange> parse_audit_plane_change(std::string_view t) {
  if (t == "add") return AuditPlaneChange::Add;
  if (t == "remove") return AuditPlaneChange::Remove;
  return std::nullopt;
}
std::optional<FactPlaneSubjectKind> parse_fact_plane_subject_kind(std::string_view t) {
  if (t == "fact") return FactPlaneSubjectKind::Fact;
  if (t == "contradiction") return FactPlaneSubjectKind::Contradiction;
  return std::nullopt;
}

void FactPlaneEntryRecord::write_json(json::Writer& w) const {
  w.begin_object();
  w.member("lineage_id", lineage_id);
  w.member("evaluator_digest", evaluator_digest);
  w.key("committed_head");
  w.unsigned_integer(committed_head);
  w.member("fact_delta_id", fact_delta_id);
  w.member("change", std::string(text(change)));
  w.member("subject_kind", std::string(text(subject_kind)));
  w.member("subject_id", subject_id);
  w.member("relation", relation);
  w.key("value");
  value.write_json(w);
  for (const auto& [key, list] : {std::pair{"rule_ids", &rule_ids}, std::pair{"observation_refs", &observation_refs}}) {
    if (list->empty()) continue;
    w.key(key);
    w.begin_array();
    for (const auto& s : *list) w.string(s);
    w.end_array();
  }
  w.member("recorded_at", recorded_at);
  w.end_object();
}

std::string fact_plane_delta_id(std::string_view lineage_id, std::string_view evaluator_digest,
                                std::uint64_t committed_head, std::string_view relation, const CanonicalValue& value,
                                AuditPlaneChange change, const std::optional<std::string>& contradiction_id) {
  std::string bytes("fact_delta");
  bytes.push_back('\0');
  bytes += '[';
  json::append_quoted(bytes, lineage_id);
  bytes += ',';
  json::append_quoted(bytes, evaluator_digest);
  bytes += ',';
  bytes += std::to_string(committed_head);
  bytes += ',';
  json::append_quoted(bytes, relation);
  bytes += ',';
  bytes += core::canonical::canonical_text(value);
  bytes += ',';
  json::append_quoted(bytes, text(change));
  if (contradiction_id) {
    bytes += ",\"contradiction\",";
    json::append_quoted(bytes, *contradiction_id);
  }
  bytes += ']';
  return core::digest::sha256_digest(bytes);
}

namespace {

std::string string_array(const std::vector<std::string>& items) {
  json::Array a;
  for (const auto& s : items) a.emplace_back(s);
  return json::write_compact(json::Value(std::move(a)));
}

template <typename T, typename Id>
std::vector<const T*> missing_from(const std::vector<T>& items, const std::vector<T>& other, Id id) {
  std::set<std::string_view> present;
  for (const auto& o : other) present.insert(id(o));
  std::vector<const T*> out;
  for (const auto& i : items) {
    if (!present.contains(id(i))) out.push_back(&i);
  }
  return out;
}

constexpr std::string_view kColumns =
    "lineage_id, evaluator_digest, committed_head, fact_delta_id, change_kind, subject_kind, subject_id, relation, "
    "tuple_value_json, rule_ids_json, observation_refs_json, recorded_at";
constexpr std::string_view kTieOrder = "recorded_at DESC, fact_delta_id ASC";

}  // namespace

FactPlaneDelta fact_plane_delta(const EvaluatorCheckpointState* previous, const EvaluatorCheckpointState& next) {
  static const EvaluatorCheckpointState kEmpty;
  const auto& prev = previous != nullptr ? *previous : kEmpty;
  const auto fact_id = [](const evaluator::MaterializedFact& f) -> std::string_view { return f.fact_id; };
  const auto contradiction_id = [](const evaluator::MaterializedContradiction& x) -> std::string_view {
    return x.contradiction_id;
  };
  return {missing_from(next.facts, prev.facts, fact_id), missing_from(prev.facts, next.facts, fact_id),
          missing_from(next.contradictions, prev.contradictions, contradiction_id),
          missing_from(prev.contradictions, next.contradictions, contradiction_id)};
}

StoreResult<void> persist_fact_plane_entries(sqlite::Connection& c, std::string_view lineage_id,
                                             std::string_view evaluator_digest, std::uint64_t committed_head,
                                             const EvaluatorCheckpointState* previous,
                                             const EvaluatorCheckpointState& next, std::string_view recorded_at) {
  return persist_fact_plane_delta(c, lineage_id, evaluator_digest, committed_head, fact_plane_delta(previous, next),
                                  recorded_at);
}

StoreResult<void> persist_fact_plane_delta(sqlite::Connection& c, std::string_view lineage_id,
                                           std::string_view evaluator_digest, std::uint64_t committed_head,
                                           const FactPlaneDelta& delta, std::string_view recorded_at) {
  std::vector<FactPlaneEntryRecord> entries;
  const auto add_fact = [&](const evaluator::MaterializedFact& f, AuditPlaneChange change) {
    FactPlaneEntryRecord e;
    e.change = change;
    e.subject_kind = FactPlaneSubjectKind::Fact;
    e.subject_id = f.fact_id;
    e.relation = f.relation;
    e.value = f.value;
    e.fact_delta_id =
        fact_plane_delta_id(lineage_id, evaluator_digest, committed_head, f.relation, f.value, change, std::nullopt);
    entries.push_back(std::move(e));
  };
  const auto add_contradiction = [&](const evaluator::MaterializedContradiction& x, AuditPlaneChange change) {
    FactPlaneEntryRecord e;
    e.change = change;
    e.subject_kind = FactPlaneSubjectKind::Contradiction;
    e.subject_id = x.contradiction_id;
    e.relation = x.relation;
    e.value = x.value;
    e.rule_ids = x.rule_ids;
    e.observation_refs = x.observation_refs;
    e.fact_delta_id = fact_plane_delta_id(lineage_id, evaluator_digest, committed_head, x.relation, x.value, change,
                                          x.contradiction_id);
    entries.push_back(std::move(e));
  };
  for (const auto* f : delta.added_facts) add_fact(*f, AuditPlaneChange::Add);
  for (const auto* f : delta.removed_facts) add_fact(*f, AuditPlaneChange::Remove);
  for (const auto* x : delta.added_contradictions) add_contradiction(*x, AuditPlaneChange::Add);
  for (const auto* x : delta.removed_contradictions) add_contradiction(*x, AuditPlaneChange::Remove);
  if (entries.empty()) return {};

  std::string sql = "INSERT OR IGNORE INTO fact_plane (";
  sql += kColumns;
  sql += ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
  auto st = TESMAR_TRY(c.cached(sql));
  for (const auto& e : entries) {
    const auto head = TESMAR_TRY(to_sql_int(committed_head));
    st->reset();
    TESMAR_TRY(st->bind_text(1, lineage_id));
    TESMAR_TRY(st->bind_text(2, evaluator_digest));
    TESMAR_TRY(st->bind_int64(3, head));
    TESMAR_TRY(st->bind_text(4, e.fact_delta_id));
    TESMAR_TRY(st->bind_text(5, text(e.change)));
    TESMAR_TRY(st->bind_text(6, text(e.subject_kind)));
    TESMAR_TRY(st->bind_text(7, e.subject_id));
    TESMAR_TRY(st->bind_text(8, e.relation));
    TESMAR_TRY(st->bind_text(9, core::canonical::canonical_text(e.value)));
    TESMAR_TRY(st->bind_text(10, string_array(e.rule_ids)));
    TESMAR_TRY(st->bind_text(11, string_array(e.observation_refs)));
    TESMAR_TRY(st->bind_text(12, recorded_at));
    TESMAR_TRY(st->run());
  }
  return {};
}

namespace {

StoreResult<std::vector<std::string>> stored_strings(std::string_view id, std::string_view text) {
  auto v = json::parse(text);
  std::string problem;
  if (!v) {
    problem = json::message(v.error());
  } else if (!v->is_array()) {
    problem = "expected a sequence of strings";
  } else {
    std::vector<std::string> out;
    for (const auto& item : v->as_array()) {
      if (!item.is_string()) {
        problem = "expected a sequence of strings";
        break;
      }
      out.push_back(item.as_string());
    }
    if (problem.empty()) return out;
  }
  return std::unexpected(ObservationStoreError::stored_json_decode("fact_plane_entry", std::string(id), problem));
}

StoreResult<std::vector<FactPlaneEntryRecord>> read_rows(sqlite::Statement& st) {
  std::vector<FactPlaneEntryRecord> out;
  while (TESMAR_TRY(st.step())) out.push_back(TESMAR_TRY(decode_fact_plane_entry_row(st)));
  return out;
}

}  // namespace

StoreResult<FactPlaneEntryRecord> decode_fact_plane_entry_row(const sqlite::Statement& row) {
  constexpr std::string_view kind = "fact_plane_entry";
  FactPlaneEntryRecord e;
  e.fact_delta_id = TESMAR_TRY(row.get_text(3));
  const auto& id = e.fact_delta_id;
  auto value_text = TESMAR_TRY(row.get_text(8));
  auto value = parse_canonical_value(value_text);
  if (!value) return std::unexpected(ObservationStoreError::stored_json_decode(std::string(kind), id, value.error()));
  e.value = std::move(*value);
  e.rule_ids = TESMAR_TRY(stored_strings(id, TESMAR_TRY(row.get_text(9))));
  e.observation_refs = TESMAR_TRY(stored_strings(id, TESMAR_TRY(row.get_text(10))));
  auto change = TESMAR_TRY(row.get_text(4));
  auto parsed_change = parse_audit_plane_change(change);
  if (!parsed_change) {
    return std::unexpected(ObservationStoreError::invalid_stored_enum(std::string(kind), id, "change_kind", change));
  }
  e.change = *parsed_change;
  auto subject = TESMAR_TRY(row.get_text(5));
  auto parsed_subject = parse_fact_plane_subject_kind(subject);
  if (!parsed_subject) {
    return std::unexpected(ObservationStoreError::invalid_stored_enum(std::string(kind), id, "subject_kind", subject));
  }
  e.subject_kind = *parsed_subject;
  e.lineage_id = TESMAR_TRY(row.get_text(0));
  e.evaluator_digest = TESMAR_TRY(row.get_text(1));
  const auto head = TESMAR_TRY(row.get_int64(2));
  if (head < 0) return std::unexpected(ObservationStoreError::negative_integer(head));
  e.committed_head = static_cast<std::uint64_t>(head);
  e.subject_id = TESMAR_TRY(row.get_text(6));
  e.relation = TESMAR_TRY(row.get_text(7));
  e.recorded_at = TESMAR_TRY(row.get_text(11));
  return e;
}

StoreResult<std::vector<FactPlaneEntryRecord>> read_fact_plane(store::ObservationStore& store,
                                                               std::string_view lineage_id,
                                                               std::string_view evaluator_digest,
                                                               std::uint64_t from_head, std::uint64_t to_head) {
  if (to_head < from_head) return std::vector<FactPlaneEntryRecord>{};
  auto st = TESMAR_TRY(detail::prepare_plane_query(store, kColumns, "fact_plane", kTieOrder, lineage_id,
                                                   evaluator_digest, detail::HeadRange{from_head, to_head}));
  return read_rows(st);
}

StoreResult<std::vector<FactPlaneEntryRecord>> list_fact_plane_entries(store::ObservationStore& store,
                                                                       std::string_view lineage_id,
                                                                       std::string_view evaluator_digest) {
  auto st = TESMAR_TRY(detail::prepare_plane_query(store, kColumns, "fact_plane", kTieOrder, lineage_id,
                                                   evaluator_digest, std::nullopt));
  return read_rows(st);
}

std::expected<FactPlaneEntryRecord, core::json::Error> FactPlaneEntryRecord::from_json_value(
    const core::json::Value& value) {
  auto r = core::json::RecordReader::open(value, "struct FactPlaneEntryRecord");
  if (!r) return std::unexpected(r.error());
  FactPlaneEntryRecord e;
  e.lineage_id = TESMAR_TRY(r->string("lineage_id"));
  e.evaluator_digest = TESMAR_TRY(r->string("evaluator_digest"));
  e.committed_head = TESMAR_TRY(r->u64("committed_head"));
  e.fact_delta_id = TESMAR_TRY(r->string("fact_delta_id"));
  std::string change, subject;
  change = TESMAR_TRY(r->string("change"));
  subject = TESMAR_TRY(r->string("subject_kind"));
  std::size_t i = 0;
  i = TESMAR_TRY(detail::variant_index(change, {"add", "remove"}));
  e.change = static_cast<AuditPlaneChange>(i);
  i = TESMAR_TRY(detail::variant_index(subject, {"fact", "contradiction"}));
  e.subject_kind = static_cast<FactPlaneSubjectKind>(i);
  e.subject_id = TESMAR_TRY(r->string("subject_id"));
  e.relation = TESMAR_TRY(r->string("relation"));
  e.value = TESMAR_TRY(detail::canonical_member(value, "value"));
  e.rule_ids = TESMAR_TRY(detail::string_list(value, "rule_ids"));
  e.observation_refs = TESMAR_TRY(detail::string_list(value, "observation_refs"));
  e.recorded_at = TESMAR_TRY(r->string("recorded_at"));
  return e;
}

}  // namespace tesmar::shell::ledger
