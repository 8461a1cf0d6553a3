// Observation JSONL: parsing fixture, scenario and import files (with scenario clock lines),
// importing them into a lineage, and the redacted export of a lineage.
#include <fstream>
#include <limits>
#include <sstream>

#include "shell/store/observation_store.hpp"
#include "shell/store/store_internal.hpp"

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

std::expected<std::optional<std::string>, std::string> optional_string(const JsonValue& obj, std::string_view key) {
  auto it = obj.find(std::string(key));
  if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return std::unexpected("invalid type for field `" + std::string(key) + "`: expected a string");
  return std::optional<std::string>{it->get<std::string>()};
}

std::expected<RawLine, std::string> read_raw_line(std::string_view line) {
  auto value = parse_json(line);
  if (!value) return std::unexpected(value.error());
  if (!value->is_object()) return std::unexpected(std::string("expected a JSON object"));
  RawLine raw;
  auto kind = value->find("kind");
  if (kind == value->end()) return std::unexpected(std::string("missing field `kind`"));
  if (!kind->is_string()) return std::unexpected(std::string("invalid type for field `kind`: expected a string"));
  raw.kind = kind->get<std::string>();
  auto payload = value->find("payload");
  if (payload == value->end()) return std::unexpected(std::string("missing field `payload`"));
  raw.payload = *payload;
  if (value->contains("observed_at") && value->contains("timestamp")) {
    return std::unexpected(std::string("duplicate field `observed_at`"));
  }
  auto ref = optional_string(*value, "ref");
  if (!ref) return std::unexpected(ref.error());
  raw.ref = std::move(*ref);
  auto at = optional_string(*value, value->contains("timestamp") ? "timestamp" : "observed_at");
  if (!at) return std::unexpected(at.error());
  raw.observed_at = std::move(*at);
  auto source = optional_string(*value, "source");
  if (!source) return std::unexpected(source.error());
  raw.source = std::move(*source);
  return raw;
}

}  // namespace

StoreResult<std::vector<Observation>> parse_observation_jsonl_internal(std::string_view label, std::string_view text,
                                                                       std::string_view path) {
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
      if (!raw->payload.is_object()) {
        return std::unexpected(E::invalid_scenario_clock(p, n, "expected a JSON object"));
      }
      auto start = raw->payload.find("start");
      if (start == raw->payload.end()) return std::unexpected(E::invalid_scenario_clock(p, n, "missing field `start`"));
      if (!start->is_string()) {
        return std::unexpected(E::invalid_scenario_clock(p, n, "invalid type for field `start`: expected a string"));
      }
      std::int64_t new_step = 1000;
      if (auto s = raw->payload.find("step_ms"); s != raw->payload.end()) {
        if (!s->is_number_integer() || (s->is_number_unsigned() && s->get<std::uint64_t>() >
                                                                        static_cast<std::uint64_t>(INT64_MAX))) {
          return std::unexpected(
              E::invalid_scenario_clock(p, n, "invalid type for field `step_ms`: expected an i64 integer"));
        }
        new_step = s->get<std::int64_t>();
      }
      if (new_step <= 0) return std::unexpected(E::invalid_scenario_clock(p, n, "step_ms must be greater than zero"));
      auto start_ms = parse_time_millis(start->get<std::string>());
      if (!start_ms) return std::unexpected(E::invalid_scenario_clock(p, n, start_ms.error()));
      step = new_step;
      clock = *start_ms;
      ++clock_lines;
      continue;
    }
    const std::uint64_t ordinal = n > clock_lines ? n - clock_lines : 0;
    Observation o;
    o.kind = raw->kind;
    o.payload = raw->payload.is_string() ? raw->payload.get<std::string>() : write_json(raw->payload);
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
  }
  return out;
}

StoreResult<std::vector<Observation>> parse_observation_jsonl_str(std::string_view label, std::string_view text) {
  return parse_observation_jsonl_internal(label, text, label);
}

StoreResult<std::vector<Observation>> parse_observation_jsonl(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::error_code ec(errno, std::generic_category());
    return std::unexpected(E::read_jsonl(file.string(), ec.message()));
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::unexpected(E::read_jsonl(file.string(), "read failed"));
  const std::string text = buf.str();
  if (auto ok = check_utf8(text); !ok) {
    return std::unexpected(E::read_jsonl(file.string(), "stream did not contain valid UTF-8"));
  }
  std::string label = file.filename().string();
  if (label.empty() || !check_utf8(label)) label = "fixture";
  return parse_observation_jsonl_internal(label, text, file.string());
}

StoreResult<ObservationImportSummary> ObservationStore::import_observations(
    std::string_view lineage_id, const std::vector<Observation>& observations) {
  STORE_TRY_VOID(append_observations(lineage_id, observations));
  auto record = STORE_TRY(lineage_optional(lineage_id));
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
  auto observations = STORE_TRY(parse_observation_jsonl(file));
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
    out += "{\"kind\":" + write_json(JsonValue(text(o.kind)));
    out += ",\"payload\":" + write_json(payload);
    out += ",\"ref\":" + write_json(JsonValue(text(o.ref)));
    out += ",\"observed_at\":" + write_json(JsonValue(text(o.observed_at)));
    out += ",\"source\":" + write_json(JsonValue(text(o.source)));
    out += "}\n";
  }
  return out;
}

StoreResult<std::string> ObservationStore::export_jsonl_redacted(std::string_view lineage_id,
                                                                 const RedactionPolicy& policy) {
  auto stored = STORE_TRY(read_lineage_since(lineage_id, 0));
  std::vector<Observation> observations;
  observations.reserve(stored.size());
  for (auto& s : stored) observations.push_back(std::move(s.observation));
  return export_observations_jsonl_redacted(observations, policy);
}

}  // namespace tesmar::shell::store
