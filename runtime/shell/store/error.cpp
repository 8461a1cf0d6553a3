#include "shell/store/error.hpp"

#include <initializer_list>
#include <string_view>
#include <utility>

namespace tesmar::shell::store {

using K = ObservationStoreError::Kind;

ObservationStoreError ObservationStoreError::make(Kind kind, std::vector<std::string> fields, std::string source) {
  ObservationStoreError e;
  e.kind = kind;
  e.fields = std::move(fields);
  e.source = std::move(source);
  return e;
}

namespace {
std::string u(std::uint64_t v) { return std::to_string(v); }
std::string i(std::int64_t v) { return std::to_string(v); }

// Fills each "{}" of the template with the next argument.
std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> args) {
  std::string out;
  auto it = args.begin();
  for (std::size_t p = 0; p < tmpl.size(); ++p) {
    if (tmpl[p] == '{' && p + 1 < tmpl.size() && tmpl[p + 1] == '}' && it != args.end()) {
      out += *it++;
      ++p;
    } else {
      out += tmpl[p];
    }
  }
  return out;
}
}  // namespace

ObservationStoreError ObservationStoreError::create_store_dir(std::string path, std::string io_message) {
  return make(K::CreateStoreDir, {std::move(path)}, std::move(io_message));
}
ObservationStoreError ObservationStoreError::open_store(std::string path, sqlite::Error e) {
  auto r = make(K::OpenStore, {std::move(path)}, sqlite::message(e));
  r.sqlite_error = std::move(e);
  return r;
}
ObservationStoreError ObservationStoreError::initialize_store(std::string path, sqlite::Error e) {
  auto r = make(K::InitializeStore, {std::move(path)}, sqlite::message(e));
  r.sqlite_error = std::move(e);
  return r;
}
ObservationStoreError::ObservationStoreError(sqlite::Error e) : ObservationStoreError(sqlite(std::move(e))) {}

ObservationStoreError ObservationStoreError::sqlite(sqlite::Error e) {
  auto r = make(K::Sqlite, {}, sqlite::message(e));
  r.sqlite_error = std::move(e);
  return r;
}
ObservationStoreError ObservationStoreError::unknown_lineage(std::string id) {
  return make(K::UnknownLineage, {std::move(id)});
}
ObservationStoreError ObservationStoreError::duplicate_lineage(std::string id) {
  return make(K::DuplicateLineage, {std::move(id)});
}
ObservationStoreError ObservationStoreError::idempotency_conflict(std::string lineage_id, std::string source,
                                                                  std::string key, std::string existing,
                                                                  std::string requested) {
  return make(K::IdempotencyConflict,
              {std::move(lineage_id), std::move(source), std::move(key), std::move(existing), std::move(requested)});
}
ObservationStoreError ObservationStoreError::batch_idempotency_conflict(std::string lineage_id, std::string source,
                                                                        std::string key) {
  return make(K::BatchIdempotencyConflict, {std::move(lineage_id), std::move(source), std::move(key)});
}
ObservationStoreError ObservationStoreError::blank_idempotency_key(std::string lineage_id, std::string source) {
  return make(K::BlankIdempotencyKey, {std::move(lineage_id), std::move(source)});
}
ObservationStoreError ObservationStoreError::blank_idempotency_digest(std::string lineage_id, std::string source,
                                                                      std::string key) {
  return make(K::BlankIdempotencyDigest, {std::move(lineage_id), std::move(source), std::move(key)});
}
ObservationStoreError ObservationStoreError::internal_idempotency_result() {
  return make(K::InternalIdempotencyResult, {});
}
ObservationStoreError ObservationStoreError::unknown_run_invocation(std::string run_id) {
  return make(K::UnknownRunInvocation, {std::move(run_id)});
}
ObservationStoreError ObservationStoreError::invalid_run_invocation(std::string m) {
  return make(K::InvalidRunInvocation, {std::move(m)});
}
ObservationStoreError ObservationStoreError::ambiguous_root_lineage() { return make(K::AmbiguousRootLineage, {}); }
ObservationStoreError ObservationStoreError::fork_head_mismatch(std::string parent, std::uint64_t expected,
                                                                std::uint64_t current) {
  return make(K::ForkHeadMismatch, {std::move(parent), u(expected), u(current)});
}
ObservationStoreError ObservationStoreError::fork_lineage_conflict(std::string child, std::string requested_parent,
                                                                   std::uint64_t requested_fork_head,
                                                                   std::string existing_parent,
                                                                   std::uint64_t existing_fork_point) {
  return make(K::ForkLineageConflict, {std::move(child), std::move(requested_parent), u(requested_fork_head),
                                       std::move(existing_parent), u(existing_fork_point)});
}
ObservationStoreError ObservationStoreError::checkpoint_head_mismatch(std::string lineage_id, std::string digest,
                                                                      std::uint64_t expected, std::uint64_t actual) {
  return make(K::CheckpointHeadMismatch, {std::move(lineage_id), std::move(digest), u(expected), u(actual)});
}
ObservationStoreError ObservationStoreError::missing_blob(std::string digest) {
  return make(K::MissingBlob, {std::move(digest)});
}
ObservationStoreError ObservationStoreError::blob_utf8(std::string digest, std::string m) {
  return make(K::BlobUtf8, {std::move(digest)}, std::move(m));
}
ObservationStoreError ObservationStoreError::corrupt_observation(std::string lineage_id, std::uint64_t id) {
  return make(K::CorruptObservation, {std::move(lineage_id), u(id)});
}
ObservationStoreError ObservationStoreError::read_jsonl(std::string path, std::string m) {
  return make(K::ReadJsonl, {std::move(path)}, std::move(m));
}
ObservationStoreError ObservationStoreError::jsonl_decode(std::string path, std::uint64_t line, std::string m) {
  return make(K::JsonlDecode, {std::move(path), u(line)}, std::move(m));
}
ObservationStoreError ObservationStoreError::invalid_scenario_clock(std::string path, std::uint64_t line,
                                                                    std::string m) {
  return make(K::InvalidScenarioClock, {std::move(path), u(line), std::move(m)});
}
ObservationStoreError ObservationStoreError::invalid_observed_at(std::string context, std::string value,
                                                                 std::string m) {
  return make(K::InvalidObservedAt, {std::move(context), std::move(value), std::move(m)});
}
ObservationStoreError ObservationStoreError::serialize_json(std::string m) {
  return make(K::SerializeJson, {}, std::move(m));
}
ObservationStoreError ObservationStoreError::stored_json_decode(std::string entity, std::string id, std::string m) {
  return make(K::StoredJsonDecode, {std::move(entity), std::move(id)}, std::move(m));
}
ObservationStoreError ObservationStoreError::invalid_stored_enum(std::string entity, std::string id, std::string field,
                                                                 std::string value) {
  return make(K::InvalidStoredEnum, {std::move(entity), std::move(id), std::move(field), std::move(value)});
}
ObservationStoreError ObservationStoreError::checkpoint_decode(std::string lineage_id, std::string digest,
                                                               std::uint64_t head, std::string m) {
  return make(K::CheckpointDecode, {std::move(lineage_id), std::move(digest), u(head)}, std::move(m));
}
ObservationStoreError ObservationStoreError::integer_overflow(std::uint64_t v) {
  return make(K::IntegerOverflow, {u(v)});
}
ObservationStoreError ObservationStoreError::negative_integer(std::int64_t v) {
  return make(K::NegativeInteger, {i(v)});
}
ObservationStoreError ObservationStoreError::invalid_schema_version(std::int64_t v) {
  return make(K::InvalidSchemaVersion, {i(v)});
}
ObservationStoreError ObservationStoreError::missing_stored_observation(std::string lineage_id, std::string reference) {
  return make(K::MissingStoredObservation, {std::move(lineage_id), std::move(reference)});
}
ObservationStoreError ObservationStoreError::unknown_attempt_report(std::string lineage_id, std::string digest,
                                                                    std::uint64_t head) {
  return make(K::UnknownAttemptReport, {std::move(lineage_id), std::move(digest), u(head)});
}
ObservationStoreError ObservationStoreError::invalid_attempt_report(std::string m) {
  return make(K::InvalidAttemptReport, {std::move(m)});
}

ObservationStoreError ObservationStoreError::reserved_lineage_name(std::string lineage_id) {
  return make(K::ReservedLineageName, {std::move(lineage_id)});
}

std::string negative_integer_text(std::int64_t value) {
  return "negative integer " + std::to_string(value) + " cannot be represented as an observation id";
}

std::string message(const ObservationStoreError& e) {
  auto f = [&](std::size_t k) -> std::string_view { return k < e.fields.size() ? std::string_view(e.fields[k]) : ""; };
  const std::string_view s = e.source;
  switch (e.kind) {
    case K::CreateStoreDir:
      return fill("failed to create observation store directory {}: {}", {f(0), s});
    case K::OpenStore:
      return fill("failed to open observation store {}: {}", {f(0), s});
    case K::InitializeStore:
      return fill("failed to initialize observation store {}: {}", {f(0), s});
    case K::Sqlite:
      return fill("observation store query failed: {}", {s});
    case K::UnknownLineage:
      return fill("lineage '{}' does not exist", {f(0)});
    case K::DuplicateLineage:
      return fill("lineage '{}' already exists", {f(0)});
    case K::IdempotencyConflict:
      return fill(
          "idempotency key '{}' for source '{}' on lineage '{}' was reused with a different digest: "
          "existing '{}', requested '{}'",
          {f(2), f(1), f(0), f(3), f(4)});
    case K::BatchIdempotencyConflict:
      return fill("batch contains conflicting idempotency entries for key '{}' from source '{}' on lineage '{}'",
                  {f(2), f(1), f(0)});
    case K::BlankIdempotencyKey:
      return fill("idempotency key for source '{}' on lineage '{}' must not be blank", {f(1), f(0)});
    case K::BlankIdempotencyDigest:
      return fill("idempotency digest for key '{}' from source '{}' on lineage '{}' must not be blank",
                  {f(2), f(1), f(0)});
    case K::InternalIdempotencyResult:
      return "idempotent append did not materialize a receipt for one entry";
    case K::UnknownRunInvocation:
      return fill("run invocation '{}' does not exist", {f(0)});
    case K::InvalidRunInvocation:
      return fill("invalid run invocation: {}", {f(0)});
    case K::AmbiguousRootLineage:
      return "store contains both legacy root lineage 'main' and public root lineage 'default'; choose one root "
             "explicitly before opening this store";
    case K::ForkHeadMismatch:
      return fill("cannot fork lineage '{}' at observation {}; current head is {}", {f(0), f(1), f(2)});
    case K::ForkLineageConflict:
      return fill(
          "cannot fork child lineage '{}' from '{}' at observation {}; it already exists with parent '{}' "
          "and fork point {}",
          {f(0), f(1), f(2), f(3), f(4)});
    case K::EffectAuthorityMismatch:
      return fill(
          "lineage '{}' is effect-authoritative for evaluator '{}' and package '{}', not evaluator '{}' and "
          "package '{}'",
          {f(0), f(1), f(2), f(3), f(4)});
    case K::StateHeadMismatch:
      return fill("state reference for lineage '{}' points at head {}, but current head is {}", {f(0), f(1), f(2)});
    case K::StateDigestMismatch:
      return fill("state reference for lineage '{}' is stale for {}: referenced '{}', current '{}'",
                  {f(0), f(1), f(2), f(3)});
    case K::CheckpointHeadMismatch:
      return fill(
          "checkpoint for lineage '{}' and evaluator '{}' at current head {} is stale; latest checkpoint is "
          "at head {}",
          {f(0), f(1), f(2), f(3)});
    case K::MissingBlob:
      return fill("payload blob '{}' is missing", {f(0)});
    case K::BlobUtf8:
      return fill("payload blob '{}' is not valid UTF-8: {}", {f(0), s});
    case K::CorruptObservation:
      return fill("observation {}#{} is corrupt", {f(0), f(1)});
    case K::ReadJsonl:
      return fill("failed to read observation JSONL {}: {}", {f(0), s});
    case K::JsonlDecode:
      return fill("observation JSONL {} line {} is not valid JSON: {}", {f(0), f(1), s});
    case K::InvalidScenarioClock:
      return fill("observation JSONL {} line {} has invalid scenario clock: {}", {f(0), f(1), f(2)});
    case K::InvalidObservedAt:
      return fill("{} has invalid observed_at value '{}': {}", {f(0), f(1), f(2)});
    case K::SerializeJson:
      return fill("failed to serialize observation JSON: {}", {s});
    case K::StoredJsonDecode:
      return fill("failed to decode stored JSON in {} '{}': {}", {f(0), f(1), s});
    case K::InvalidStoredEnum:
      return fill("stored {} '{}' has invalid {} value '{}'", {f(0), f(1), f(2), f(3)});
    case K::CheckpointDecode:
      return fill("failed to decode checkpoint state for lineage '{}' and evaluator '{}' at observation {}: {}",
                  {f(0), f(1), f(2), s});
    case K::IntegerOverflow:
      return fill("observation count {} exceeds SQLite INTEGER range", {f(0)});
    case K::NegativeInteger:
      return fill("negative integer {} cannot be represented as an observation id", {f(0)});
    case K::InvalidSchemaVersion:
      return fill("schema version {} is outside the supported integer range", {f(0)});
    case K::MissingStoredObservation:
      return fill("expected a stored observation for lineage '{}' and reference '{}'", {f(0), f(1)});
    case K::UnknownEffectAttempt:
      return fill("effect attempt '{}#{}' does not exist", {f(0), f(1)});
    case K::UnknownAttemptReport:
      return fill("attempt report for lineage '{}', evaluator '{}', and head {} does not exist", {f(0), f(1), f(2)});
    case K::UnexpectedEffectAttemptState:
      return fill("effect attempt '{}#{}' is not in the expected state '{}'", {f(0), f(1), f(2)});
    case K::InvalidLlmCapture:
      return fill("effect attempt '{}#{}' has an invalid llm capture contract: {}", {f(0), f(1), f(2)});
    case K::InvalidHttpCapture:
      return fill("stored {} '{}' has an invalid http capture contract: {}", {f(0), f(1), f(2)});
    case K::InvalidRetryPolicy:
      return fill("stored {} '{}' has an invalid retry policy contract: {}", {f(0), f(1), f(2)});
    case K::MissingEffectAdmissionIdentityKey:
      return fill("intent '{}' is missing declared admission identity key '{}'", {f(0), f(1)});
    case K::InvalidAttemptReport:
      return fill("invalid attempt report materialization: {}", {f(0)});
    case K::ReservedLineageName:
      return fill("lineage name '{}' is reserved for the root lineage of older stores; choose another name", {f(0)});
  }
  return "observation store error";
}

}  // namespace tesmar::shell::store
