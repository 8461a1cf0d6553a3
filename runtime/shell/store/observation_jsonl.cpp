// Observation JSONL: parsing fixture, scenario and import files (with scenario clock lines),
// importing them into a lineage, and the redacted export of a lineage.
#include <fstream>
#include <limits>
#include <sstream>

#include "core/error/try.hpp"
#include "core/host/file.hpp"
#include "core/json/record.hpp"
#include "shell/store/observation_store.hpp"
#include "shell/store/sql_access.hpp"

namespace tesmar::shell::store {

using E = ObservationStoreError;

namespace {

constexpr std::string_view kClockStart = "2026-01-01T00:00:00.000Z";

struct RawLine {
  std::string kind;
  JsonValue payload;
  std::optional<std::string> ref;
  std::optional<std::string> observed_at;
  std::optional<std::string> source;
};

std::expected<RawLine, std::string> read_raw_line(std::string_view line) {
  namespace json = core::json;
  auto value = json::parse(line);
  if (!value) return std::unexpected(json::message(value.error()));
  auto reader = json::RecordReader::open(*value, "struct RawObservationLine");
  if (!reader) return std::unexpected(json::message(reader.error()));
  // "timestamp" is the older name of "observed_at"; both at once is one field given twice.
  if (reader->find("observed_at") != nullptr && reader->find("timestamp") != nullptr) {
    return std::unexpected(json::message(json::duplicate_field("observed_at")));
  }
  RawLine raw;
  auto fail = [](const json::Error& e) { return std::unexpected(json::message(e)); };
  auto kind = reader->string("kind");
  if (!kind) return fail(kind.error());
  raw.kind = std::move(*kind);
  auto payload = reader->required("payload");
  if (!payload) return fail(payload.error());
  raw.payload = **payload;
  auto ref = reader->optional_string("ref");
  if (!ref) return fail(ref.error());
  raw.ref = std::move(*ref);
  auto at = reader->optional_string(reader->find("timestamp") != nullptr ? "timestamp" : "observed_at");
  if (!at) return fail(at.error());
  raw.observed_at = std::move(*at);
  auto source = reader->optional_string("source");
  if (!source) return fail(source.error());
  raw.source = std::move(*source);
  return raw;
}

struct RawClock {
  std::string start;
  std::int64_t step_ms = 1000;
};

std::expected<RawClock, std::string> read_raw_clock(const JsonValue& payload) {
  namespace json = core::json;
  auto reader = json::RecordReader::open(payload, "struct RawScenarioClock");
  if (!reader) return std::unexpected(json::message(reader.error()));
  RawClock clock;
  auto start = reader->string("start");
  if (!start) return std::unexpected(json::message(start.error()));
  clock.start = std::move(*start);
  if (const JsonValue* step = reader->find("step_ms"); step != nullptr && !step->is_null()) {
    auto v = json::read_i64(*step);
    if (!v) return std::unexpected(json::message(v.error()));
    clock.step_ms = *v;
  }
  return clock;
}

// The observations of a JSONL text in order; `lines`, when given, receives the line (counted
// from 1) of each.
StoreResult<std::vector<Observation>> parse_jsonl_text(std::string_view label, std::string_view text,
                                                       std::string_view path, std::vector<std::uint64_t>* lines) {
  const std::string p(path);
  const std::string l(label);
  std::int64_t clock = *parse_time_millis(kClockStart);
  std::int64_t step = 1000;
  std::uint64_t clock_lines = 0;
  std::vector<Observation> out;
  std::uint64_t n = 0;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim_white_space(text.substr(pos, end - pos));
    ++n;
    pos = end + 1;
    if (line.empty()) {
      if (end == text.size()) break;
      continue;
    }
    auto raw = read_raw_line(line);
    if (!raw) return std::unexpected(E::jsonl_decode(p, n, raw.error()));
    if (raw->kind == "scenario.clock") {
      auto c = read_raw_clock(raw->payload);
      if (!c) return std::unexpected(E::invalid_scenario_clock(p, n, c.error()));
      if (c->step_ms <= 0) return std::unexpected(E::invalid_scenario_clock(p, n, "step_ms must be greater than zero"));
      auto start_ms = parse_time_millis(c->start);
      if (!start_ms) return std::unexpected(E::invalid_scenario_clock(p, n, start_ms.error()));
      step = c->step_ms;
      clock = *start_ms;
      ++clock_lines;
      continue;
    }
    const std::uint64_t ordinal = n > clock_lines ? n - clock_lines : 0;
    Observation o;
    o.kind = raw->kind;
    o.payload = raw->payload.is_string() ? raw->payload.as_string() : write_json(raw->payload);
    if (raw->observed_at) {
      auto m = parse_time_millis(*raw->observed_at);
      if (!m) {
        return std::unexpected(E::invalid_observed_at("observation JSONL " + p + " line " + std::to_string(n),
                                                      *raw->observed_at, m.error()));
      }
      o.observed_at = format_time_millis_utc(*m);
    } else {
      o.observed_at = format_time_millis_utc(clock);
    }
    if ((step > 0 && clock > std::numeric_limits<std::int64_t>::max() - step)) {
      return std::unexpected(E::invalid_scenario_clock(p, n, "scenario clock overflowed while advancing"));
    }
    clock += step;
    o.ref = raw->ref ? *raw->ref : l + "#" + std::to_string(ordinal);
    o.source = raw->source ? *raw->source : "fixture:" + l;
    out.push_back(std::move(o));
    if (lines != nullptr) lines->push_back(n);
  }
  return out;
}

// The whole file as UTF-8 text.
StoreResult<std::string> read_jsonl_file(const std::filesystem::path& file) {
  auto read = core::host::read_text_file(file);
  if (!read) return std::unexpected(E::read_jsonl(file.string(), core::host::message(read.error())));
  return std::move(*read);
}

// A file's observations are labelled with its name.
std::string jsonl_file_label(const std::filesystem::path& file) {
  std::string label = file.filename().string();
  if (label.empty() || !core::text::is_valid_utf8(label)) label = "fixture";
  return label;
}

}  // namespace

StoreResult<std::vector<Observation>> parse_observation_jsonl_internal(std::string_view label, std::string_view text,
                                                                       std::string_view path) {
  return parse_jsonl_text(label, text, path, nullptr);
}

StoreResult<std::vector<Observation>> parse_observation_jsonl_str(std::string_view label, std::string_view text) {
  return parse_observation_jsonl_internal(label, text, label);
}

StoreResult<std::vector<Observation>> parse_observation_jsonl(const std::filesystem::path& file) {
  const std::string text = TESMAR_TRY(read_jsonl_file(file));
  return parse_jsonl_text(jsonl_file_label(file), text, file.string(), nullptr);
}

StoreResult<ObservationJsonl> parse_observation_jsonl_lines(const std::filesystem::path& file) {
  const std::string text = TESMAR_TRY(read_jsonl_file(file));
  ObservationJsonl out;
  out.observations = TESMAR_TRY(parse_jsonl_text(jsonl_file_label(file), text, file.string(), &out.lines));
  return out;
}

StoreResult<ObservationImportSummary> ObservationStore::import_observations(
    std::string_view lineage_id, const std::vector<Observation>& observations) {
  TESMAR_TRY(append_observations(lineage_id, observations));
  auto record = TESMAR_TRY(lineage_optional(lineage_id));
  if (!record) return std::unexpected(E::unknown_lineage(std::string(lineage_id)));
  ObservationImportSummary s;
  s.imported_count = observations.size();
  s.head_observation_id = record->head_observation_id;
  for (const auto& o : observations) {
    if (o.payload.size() > inline_payload_limit_) ++s.blob_payload_count;
  }
  return s;
}

StoreResult<ObservationImportSummary> ObservationStore::import_jsonl_file(std::string_view lineage_id,
                                                                          const std::filesystem::path& file) {
  auto observations = TESMAR_TRY(parse_observation_jsonl(file));
  return import_observations(lineage_id, observations);
}

StoreResult<std::string> export_observations_jsonl_redacted(const std::vector<Observation>& observations,
                                                            const RedactionPolicy& policy) {
  std::string out;
  auto text = [&](const std::string& s) { return policy.redact_text ? policy.redact_text(s) : s; };
  for (const auto& o : observations) {
    auto parsed = parse_json(o.payload);
    JsonValue payload = parsed ? std::move(*parsed) : JsonValue(o.payload);
    if (policy.redact_json_value) policy.redact_json_value(payload);
    core::json::Writer w;
    w.begin_object();
    w.member("kind", text(o.kind));
    w.member("payload", payload);
    w.member("ref", text(o.ref));
    w.member("observed_at", text(o.observed_at));
    w.member("source", text(o.source));
    w.end_object();
    out += w.take_text();
    out += '\n';
  }
  return out;
}

StoreResult<std::string> ObservationStore::export_jsonl_redacted(std::string_view lineage_id,
                                                                 const RedactionPolicy& policy) {
  auto stored = TESMAR_TRY(read_lineage_since(lineage_id, 0));
  std::vector<Observation> observations;
  observations.reserve(stored.size());
  for (auto& s : stored) observations.push_back(std::move(s.observation));
  return export_observations_jsonl_redacted(observations, policy);
}

}  // namespace tesmar::shell::store
