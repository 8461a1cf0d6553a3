#include "shell/ledger/intent_plane.hpp"

#include <algorithm>
#include <set>

#include "core/digest/sha256.hpp"
#include "core/error/try.hpp"
#include "core/json/reader.hpp"
#include "shell/ledger/plane_query.hpp"
#include "shell/ledger/record_json.hpp"
#include "shell/store/sql_access.hpp"

namespace tesmar::shell::ledger {

namespace json = core::json;
using evaluator::MaterializedFact;
using store::sql_access::to_sql_int;

std::string_view text(IntentPlaneTransition v) { return v == IntentPlaneTransition::Enter ? "enter" : "exit"; }
std::optional<IntentPlaneTransition> parse_intent_plane_transition(std::string_view t) {
  if (t == "enter") return IntentPlaneTransition::Enter;
  if (t == "exit") return IntentPlaneTransition::Exit;
  return std::nullopt;
}

void IntentPlaneEntryRecord::write_json(json::Writer& w) const {
  w.begin_object();
  w.member("lineage_id", lineage_id);
  w.member("evaluator_digest", evaluator_digest);
  w.key("committed_head");
  w.unsigned_integer(committed_head);
  w.member("intent_delta_id", intent_delta_id);
  w.member("transition", std::string(text(transition)));
  w.member("intent_fact_id", intent_fact_id);
  w.member("intent_relation", intent_relation);
  w.key("intent_value");
  intent_value.write_json(w);
  if (request_id) w.member("request_id", *request_id);
  if (payload_digest) w.member("payload_digest", *payload_digest);
  if (admission_status) w.member("admission_status", std::string(text(*admission_status)));
  if (latest_attempt_no) {
    w.key("latest_attempt_no");
    w.unsigned_integer(*latest_attempt_no);
  }
  if (latest_attempt_id) w.member("latest_attempt_id", *latest_attempt_id);
  if (latest_attempt_state) w.member("latest_attempt_state", std::string(text(*latest_attempt_state)));
  if (terminal_kind) w.member("terminal_kind", std::string(text(*terminal_kind)));
  if (!receipt_observation_ids.empty()) {
    w.key("receipt_observation_ids");
    w.begin_array();
    for (auto id : receipt_observation_ids) w.unsigned_integer(id);
    w.end_array();
  }
  w.member("created_at", created_at);
  w.member("updated_at", updated_at);
  w.end_object();
}

std::string intent_plane_delta_id(std::uint64_t committed_head, IntentPlaneTransition transition,
                                  std::string_view intent_fact_id) {
  std::string bytes("intent_delta");
  bytes.push_back('\0');
  bytes += '[';
  bytes += std::to_string(committed_head);
  bytes += ',';
  json::append_quoted(bytes, text(transition));
  bytes += ',';
  json::append_quoted(bytes, intent_fact_id);
  bytes += ']';
  return core::digest::sha256_digest(bytes);
}

StoreResult<void> insert_intent_plane_entry(sqlite::Connection& c, const IntentPlaneEntryRecord& e) {
  const auto head = TESMAR_TRY(to_sql_int(e.committed_head));
  auto st = TESMAR_TRY(c.prepare(
      "INSERT OR IGNORE INTO intent_plane_deltas (lineage_id, evaluator_digest, committed_head, intent_delta_id, "
      "change_kind, intent_fact_id, relation, tuple_value_json, payload_digest, created_at) VALUES (?1, ?2, ?3, ?4, "
      "?5, ?6, ?7, ?8, ?9, ?10)"));
  TESMAR_TRY(st.bind_text(1, e.lineage_id));
  TESMAR_TRY(st.bind_text(2, e.evaluator_digest));
  TESMAR_TRY(st.bind_int64(3, head));
  TESMAR_TRY(st.bind_text(4, e.intent_delta_id));
  TESMAR_TRY(st.bind_text(5, text(e.transition)));
  TESMAR_TRY(st.bind_text(6, e.intent_fact_id));
  TESMAR_TRY(st.bind_text(7, e.intent_relation));
  TESMAR_TRY(st.bind_text(8, core::canonical::canonical_text(e.intent_value)));
  TESMAR_TRY(st.bind_text(9, e.payload_digest.value_or("")));
  TESMAR_TRY(st.bind_text(10, e.created_at));
  TESMAR_TRY(st.run());
  return {};
}

StoreResult<void> persist_intent_plane_delta(sqlite::Connection& c, std::string_view lineage_id,
                                             std::string_view evaluator_digest, std::uint64_t committed_head,
                                             const std::vector<const MaterializedFact*>& entered,
                                             const std::vector<const MaterializedFact*>& exited,
                                             std::string_view created_at) {
  const auto write = [&](const std::vector<const MaterializedFact*>& items,
                         IntentPlaneTransition transition) -> StoreResult<void> {
    for (const MaterializedFact* intent : items) {
      IntentPlaneEntryRecord e;
      e.lineage_id = std::string(lineage_id);
      e.evaluator_digest = std::string(evaluator_digest);
      e.committed_head = committed_head;
      e.intent_delta_id = intent_plane_delta_id(committed_head, transition, intent->fact_id);
      e.transition = transition;
      e.intent_fact_id = intent->fact_id;
      e.intent_relation = intent->relation;
      e.intent_value = intent->value;
      e.payload_digest = core::canonical::canonical_digest(intent->value);
      e.created_at = std::string(created_at);
      e.updated_at = std::string(created_at);
      TESMAR_TRY(insert_intent_plane_entry(c, e));
    }
    return {};
  };
  TESMAR_TRY(write(entered, IntentPlaneTransition::Enter));
  return write(exited, IntentPlaneTransition::Exit);
}

StoreResult<void> persist_intent_plane_entries(sqlite::Connection& c, std::string_view lineage_id,
                                               std::string_view evaluator_digest, std::uint64_t committed_head,
                                               const evaluator::EvaluatorCheckpointState* previous,
                                               const std::vector<MaterializedFact>& intents,
                                               std::string_view created_at) {
  static const std::vector<MaterializedFact> kNone;
  const auto& before = previous != nullptr ? previous->intents : kNone;
  const auto missing = [](const std::vector<MaterializedFact>& items, const std::vector<MaterializedFact>& other) {
    std::set<std::string_view> present;
    for (const auto& o : other) present.insert(o.fact_id);
    std::vector<const MaterializedFact*> out;
    for (const auto& intent : items) {
      if (!present.contains(intent.fact_id)) out.push_back(&intent);
    }
    return out;
  };
  return persist_intent_plane_delta(c, lineage_id, evaluator_digest, committed_head, missing(intents, before),
                                    missing(before, intents), created_at);
}

namespace {

constexpr std::string_view kViewColumns =
    "lineage_id, evaluator_digest, committed_head, intent_delta_id, transition, intent_fact_id, intent_relation, "
    "intent_value_json, request_id, payload_digest, admission_status, latest_attempt_no, latest_attempt_state, "
    "terminal_kind, receipt_observation_ids_json, created_at, updated_at";
constexpr std::string_view kTieOrder = "created_at DESC, intent_delta_id ASC";

template <typename E, typename Parse>
StoreResult<std::optional<E>> optional_enum(const sqlite::Statement& row, int column, std::string_view id,
                                            std::string_view name, Parse parse) {
  auto t = TESMAR_TRY(row.get_optional_text(column));
  if (!t) return std::optional<E>{};
  auto v = parse(*t);
  if (!v) {
    return std::unexpected(
        ObservationStoreError::invalid_stored_enum("intent_plane_entry", std::string(id), std::string(name), *t));
  }
  return std::optional<E>{*v};
}

StoreResult<std::vector<IntentPlaneEntryRecord>> read_rows(sqlite::Statement& st) {
  std::vector<IntentPlaneEntryRecord> out;
  while (TESMAR_TRY(st.step())) out.push_back(TESMAR_TRY(decode_intent_plane_entry_row(st)));
  return out;
}

}  // namespace

StoreResult<IntentPlaneEntryRecord> decode_intent_plane_entry_row(const sqlite::Statement& row) {
  constexpr std::string_view kind = "intent_plane_entry";
  IntentPlaneEntryRecord e;
  e.intent_delta_id = TESMAR_TRY(row.get_text(3));
  const auto& id = e.intent_delta_id;
  auto transition = TESMAR_TRY(row.get_text(4));
  auto parsed = parse_intent_plane_transition(transition);
  if (!parsed) {
    return std::unexpected(ObservationStoreError::invalid_stored_enum(std::string(kind), id, "transition", transition));
  }
  e.transition = *parsed;
  auto value = parse_canonical_value(TESMAR_TRY(row.get_text(7)));
  if (!value) return std::unexpected(ObservationStoreError::stored_json_decode(std::string(kind), id, value.error()));
  e.intent_value = std::move(*value);
  e.admission_status =
      TESMAR_TRY(optional_enum<EffectRequestStatus>(row, 10, id, "admission_status", parse_request_status));
  if (auto n = TESMAR_TRY(row.get_optional_int64(11))) {
    if (*n < 0 || *n > 0xFFFFFFFFll) return std::unexpected(ObservationStoreError::invalid_schema_version(*n));
    e.latest_attempt_no = static_cast<std::uint32_t>(*n);
  }
  e.latest_attempt_state =
      TESMAR_TRY(optional_enum<EffectAttemptState>(row, 12, id, "latest_attempt_state", parse_attempt_state));
  e.terminal_kind = TESMAR_TRY(optional_enum<EffectTerminalKind>(row, 13, id, "terminal_kind", parse_terminal_kind));
  {
    auto ids = json::parse(TESMAR_TRY(row.get_text(14)));
    std::string problem;
    if (!ids) {
      problem = json::message(ids.error());
    } else if (!ids->is_array()) {
      problem = "expected a sequence of observation ids";
    } else {
      for (const auto& item : ids->as_array()) {
        auto n = item.as_u64();
        if (!n) {
          problem = "expected a sequence of observation ids";
          break;
        }
        e.receipt_observation_ids.push_back(*n);
      }
    }
    if (!problem.empty()) {
      return std::unexpected(ObservationStoreError::stored_json_decode(std::string(kind), id, problem));
    }
    // Ascending and unique whatever order the view's aggregate fed them in.
    std::sort(e.receipt_observation_ids.begin(), e.receipt_observation_ids.end());
    e.receipt_observation_ids.erase(std::unique(e.receipt_observation_ids.begin(), e.receipt_observation_ids.end()),
                                    e.receipt_observation_ids.end());
  }
  e.request_id = TESMAR_TRY(row.get_optional_text(8));
  e.lineage_id = TESMAR_TRY(row.get_text(0));
  e.evaluator_digest = TESMAR_TRY(row.get_text(1));
  const auto head = TESMAR_TRY(row.get_int64(2));
  if (head < 0) return std::unexpected(ObservationStoreError::negative_integer(head));
  e.committed_head = static_cast<std::uint64_t>(head);
  e.intent_fact_id = TESMAR_TRY(row.get_text(5));
  e.intent_relation = TESMAR_TRY(row.get_text(6));
  e.payload_digest = TESMAR_TRY(row.get_optional_text(9));
  if (e.request_id && e.latest_attempt_no) e.latest_attempt_id = effect_attempt_id(*e.request_id, *e.latest_attempt_no);
  e.created_at = TESMAR_TRY(row.get_text(15));
  e.updated_at = TESMAR_TRY(row.get_text(16));
  return e;
}

StoreResult<std::vector<IntentPlaneEntryRecord>> read_intent_plane(store::ObservationStore& store,
                                                                   std::string_view lineage_id,
                                                                   std::string_view evaluator_digest,
                                                                   std::uint64_t from_head, std::uint64_t to_head) {
  if (to_head < from_head) return std::vector<IntentPlaneEntryRecord>{};
  auto st = TESMAR_TRY(detail::prepare_plane_query(store, kViewColumns, "intent_plane", kTieOrder, lineage_id,
                                                   evaluator_digest, detail::HeadRange{from_head, to_head}));
  return read_rows(st);
}

StoreResult<std::vector<IntentPlaneEntryRecord>> list_intent_plane_entries(store::ObservationStore& store,
                                                                           std::string_view lineage_id,
                                                                           std::string_view evaluator_digest) {
  auto st = TESMAR_TRY(detail::prepare_plane_query(store, kViewColumns, "intent_plane", kTieOrder, lineage_id,
                                                   evaluator_digest, std::nullopt));
  return read_rows(st);
}

std::expected<IntentPlaneEntryRecord, core::json::Error> IntentPlaneEntryRecord::from_json_value(
    const core::json::Value& value) {
  auto r = core::json::RecordReader::open(value, "struct IntentPlaneEntryRecord");
  if (!r) return std::unexpected(r.error());
  IntentPlaneEntryRecord e;
  e.lineage_id = TESMAR_TRY(r->string("lineage_id"));
  e.evaluator_digest = TESMAR_TRY(r->string("evaluator_digest"));
  e.committed_head = TESMAR_TRY(r->u64("committed_head"));
  e.intent_delta_id = TESMAR_TRY(r->string("intent_delta_id"));
  std::string transition;
  transition = TESMAR_TRY(r->string("transition"));
  std::size_t i = 0;
  i = TESMAR_TRY(detail::variant_index(transition, {"enter", "exit"}));
  e.transition = static_cast<IntentPlaneTransition>(i);
  e.intent_fact_id = TESMAR_TRY(r->string("intent_fact_id"));
  e.intent_relation = TESMAR_TRY(r->string("intent_relation"));
  e.intent_value = TESMAR_TRY(detail::canonical_member(value, "intent_value"));
  e.request_id = TESMAR_TRY(r->optional_string("request_id"));
  e.payload_digest = TESMAR_TRY(r->optional_string("payload_digest"));
  std::optional<std::string> t;
  t = TESMAR_TRY(r->optional_string("admission_status"));
  if (t) {
    i = TESMAR_TRY(
        detail::variant_index(*t, {"admitted", "started", "succeeded", "failed", "reconcile_required", "blocked"}));
    e.admission_status = static_cast<EffectRequestStatus>(i);
  }
  if (const auto* n = value.find("latest_attempt_no"); n != nullptr && !n->is_null()) {
    std::uint64_t v = 0;
    v = TESMAR_TRY(core::json::read_u64(*n));
    if (v > 0xFFFFFFFFull) return std::unexpected(core::json::invalid_value(*n, "u32"));
    e.latest_attempt_no = static_cast<std::uint32_t>(v);
  }
  e.latest_attempt_id = TESMAR_TRY(r->optional_string("latest_attempt_id"));
  t = TESMAR_TRY(r->optional_string("latest_attempt_state"));
  if (t) {
    i = TESMAR_TRY(detail::variant_index(
        *t, {"admitted", "started", "succeeded", "failed", "retry_scheduled", "reconcile_required"}));
    e.latest_attempt_state = static_cast<EffectAttemptState>(i);
  }
  t = TESMAR_TRY(r->optional_string("terminal_kind"));
  if (t) {
    i = TESMAR_TRY(
        detail::variant_index(*t, {"succeeded", "permanent_failure", "transient_failure", "crash_recovered"}));
    e.terminal_kind = static_cast<EffectTerminalKind>(i);
  }
  e.receipt_observation_ids = TESMAR_TRY(detail::u64_list(value, "receipt_observation_ids"));
  e.created_at = TESMAR_TRY(r->string("created_at"));
  e.updated_at = TESMAR_TRY(r->string("updated_at"));
  return e;
}

}  // namespace tesmar::shell::ledger
