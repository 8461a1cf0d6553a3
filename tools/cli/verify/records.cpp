#include "cli/verify/records.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "core/json/codec.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"

namespace tesmar::cli::verify {
namespace {

// Sorts by key (ties keep their order) and drops elements whose key equals the one kept before.
template <class T>
void sort_dedup(std::vector<T>& items) {
  if (items.size() < 2) return;
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) keys.emplace_back(items[i].compact(), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<T> out;
  out.reserve(items.size());
  const std::string* last = nullptr;
  for (const auto& [key, index] : keys) {
    if (last != nullptr && *last == key) continue;
    out.push_back(std::move(items[index]));
    last = &key;
  }
  items = std::move(out);
}

template <class T>
void diff_list(const std::vector<T>& actual, const std::vector<T>& other, std::vector<T>& missing,
               std::vector<T>& unexpected) {
  std::set<std::string, std::less<>> actual_keys, other_keys;
  for (const auto& a : actual) actual_keys.insert(a.compact());
  for (const auto& o : other) other_keys.insert(o.compact());
  for (const auto& o : other) {
    if (!actual_keys.contains(o.compact())) missing.push_back(o);
  }
  for (const auto& a : actual) {
    if (!other_keys.contains(a.compact())) unexpected.push_back(a);
  }
}

template <class T>
void write_items(Writer& w, std::string_view key, const std::vector<T>& items) {
  w.key(key);
  w.begin_array();
  for (const auto& item : items) item.write_json(w);
  w.end_array();
}

template <class T>
bool equal_lists(const std::vector<T>& a, const std::vector<T>& b, bool (*same)(const T&, const T&)) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same(a[i], b[i])) return false;
  }
  return true;
}

std::expected<CanonicalValue, std::string> required_value(const core::json::Object& object, std::string_view key,
                                                          std::string_view record) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected("missing field `" + std::string(key) + "` in " + std::string(record));
  return CanonicalValue::from_json_value(it->second);
}

std::expected<std::string, std::string> required_string(const core::json::Object& object, std::string_view key,
                                                        std::string_view record) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected("missing field `" + std::string(key) + "` in " + std::string(record));
  if (!it->second.is_string()) {
    return std::unexpected("invalid type: " + core::json::describe(it->second) + ", expected a string in " +
                           std::string(record));
  }
  return it->second.as_string();
}

// A pair record, as an object with its two named keys or positionally as a two-element array.
template <class T>
std::expected<T, std::string> read_pair(const core::json::Value& v, std::string_view first, std::string_view second,
                                        std::string_view record) {
  if (v.is_array()) {
    const auto& a = v.as_array();
    if (a.size() != 2 || !a[0].is_string()) {
      return std::unexpected("invalid value: " + core::json::describe(v) + ", expected " + std::string(record));
    }
    return T{a[0].as_string(), CanonicalValue::from_json_value(a[1])};
  }
  if (!v.is_object()) {
    return std::unexpected("invalid type: " + core::json::describe(v) + ", expected " + std::string(record));
  }
  auto name = required_string(v.as_object(), first, record);
  if (!name) return std::unexpected(name.error());
  auto value = required_value(v.as_object(), second, record);
  if (!value) return std::unexpected(value.error());
  return T{std::move(*name), std::move(*value)};
}

template <class T>
std::expected<std::vector<T>, std::string> read_list(const core::json::Value& v, std::string_view first,
                                                     std::string_view second, std::string_view record) {
  if (!v.is_array()) return std::unexpected("invalid type: " + core::json::describe(v) + ", expected a sequence");
  std::vector<T> out;
  for (const auto& item : v.as_array()) {
    auto read = read_pair<T>(item, first, second, record);
    if (!read) return std::unexpected(read.error());
    out.push_back(std::move(*read));
  }
  return out;
}

}  // namespace

std::string message(const VerificationError& e) {
  using K = VerificationError::Kind;
  switch (e.kind) {
    case K::Replay:
    case K::Store:
    case K::Mapper:
    case K::Helper:
    case K::Composition:
      return e.detail;
    case K::NoFixtures:
      return "no fixture files matched the manifest in " + e.path;
    case K::ReadExpectation:
      return "failed to read fixture expectation " + e.path + ": " + e.detail;
    case K::ParseExpectation:
      return "failed to parse fixture expectation " + e.path + ": " + e.detail;
    case K::CreateBundleDirectory:
      return "failed to create verification bundle directory " + e.path + ": " + e.detail;
    case K::EncodeBundle:
      return "failed to encode verification bundle: " + e.detail;
    case K::EncodeCompositionReport:
      return "failed to encode composition-analysis report: " + e.detail;
    case K::WriteBundle:
      return "failed to write verification bundle " + e.path + ": " + e.detail;
    case K::WriteCompositionReport:
      return "failed to write composition-analysis report " + e.path + ": " + e.detail;
    case K::WriteCounterexample:
      return "failed to write counterexample fixture " + e.path + ": " + e.detail;
    case K::NotReproducing:
      return "fixture " + e.path + " does not reproduce an invariant violation or divergence";
    case K::ShrunkNoLongerReproduces:
      return "redacted shrunk fixture " + e.path + " no longer reproduces the target failure";
    case K::Internal:
      return "verification internal invariant failed: " + e.detail;
    case K::CreateTemporaryStore:
      return "failed to create temporary verification store " + e.path + ": " + e.detail;
  }
  return e.detail;
}

std::string_view status_text(VerificationStatus status) {
  switch (status) {
    case VerificationStatus::Passed:
      return "passed";
    case VerificationStatus::Failed:
      return "failed";
    case VerificationStatus::Skipped:
      return "skipped";
  }
  return "failed";
}

void VerificationCheck::write_json(Writer& w) const {
  w.begin_object();
  w.member("name", name);
  w.member("status", status_text(status));
  w.member("detail", detail);
  w.end_object();
}

void CounterexampleReport::write_json(Writer& w) const {
  w.begin_object();
  w.member("fixture_path", fixture_path);
  w.key("observation_count");
  w.unsigned_integer(observation_count);
  w.key("observations");
  w.begin_array();
  for (const auto& o : observations) o.write_json(w);
  w.end_array();
  if (reduction_stopped) {
    w.key("reduction_stopped");
    w.boolean(true);
  }
  w.end_object();
}

void WorldTuple::write_json(Writer& w) const {
  w.begin_object();
  w.member("relation", relation);
  w.key("value");
  value.write_json(w);
  w.end_object();
}

std::string WorldTuple::compact() const {
  Writer w;
  write_json(w);
  return w.take_text();
}

void WorldInvariantViolation::write_json(Writer& w) const {
  w.begin_object();
  w.member("invariant", invariant);
  w.key("parameters");
  parameters.write_json(w);
  w.end_object();
}

std::string WorldInvariantViolation::compact() const {
  Writer w;
  write_json(w);
  return w.take_text();
}

void WorldState::canonicalize() {
  sort_dedup(facts);
  sort_dedup(intents);
  sort_dedup(contradictions);
  sort_dedup(invariant_violations);
}

std::string WorldState::digest() const {
  Writer w;
  w.begin_object();
  write_items(w, "facts", facts);
  write_items(w, "intents", intents);
  write_items(w, "contradictions", contradictions);
  write_items(w, "invariant_violations", invariant_violations);
  w.end_object();
  return hash_bytes("world_state", w.take_text());
}

bool operator==(const WorldState& a, const WorldState& b) {
  auto same_tuple =
      +[](const WorldTuple& x, const WorldTuple& y) { return x.relation == y.relation && x.value == y.value; };
  auto same_violation = +[](const WorldInvariantViolation& x, const WorldInvariantViolation& y) {
    return x.invariant == y.invariant && x.parameters == y.parameters;
  };
  return equal_lists(a.facts, b.facts, same_tuple) && equal_lists(a.intents, b.intents, same_tuple) &&
         equal_lists(a.contradictions, b.contradictions, same_tuple) &&
         equal_lists(a.invariant_violations, b.invariant_violations, same_violation);
}

void SpanReport::write_json(Writer& w) const {
  w.begin_object();
  w.member("source_id", source_id);
  w.key("line");
  w.unsigned_integer(line);
  w.key("column");
  w.unsigned_integer(column);
  w.end_object();
}

void WhyNotClauseReport::write_json(Writer& w) const {
  w.begin_object();
  w.key("clause_ordinal");
  w.unsigned_integer(clause_ordinal);
  w.member("kind", kind);
  w.member("status", status);
  w.key("source_span");
  source_span.write_json(w);
  w.member("detail", detail);
  if (relation) w.member("relation", *relation);
  if (predicate) w.member("predicate", *predicate);
  if (!blocking_fact_ids.empty()) core::json::write_member(w, "blocking_fact_ids", blocking_fact_ids);
  if (!observation_refs.empty()) core::json::write_member(w, "observation_refs", observation_refs);
  w.end_object();
}

void WhyNotRuleReport::write_json(Writer& w) const {
  w.begin_object();
  w.member("rule_id", rule_id);
  w.member("head_relation", head_relation);
  w.key("source_span");
  source_span.write_json(w);
  w.member("status", status);
  w.key("satisfied_clause_count");
  w.unsigned_integer(satisfied_clause_count);
  write_items(w, "clauses", clauses);
  w.end_object();
}

void WhyNotTupleReport::write_json(Writer& w) const {
  w.begin_object();
  w.key("tuple");
  tuple.write_json(w);
  w.member("summary", summary);
  write_items(w, "candidate_rules", candidate_rules);
  w.end_object();
}

bool WorldStateDiff::has_tuple_differences() const {
  return !missing_facts.empty() || !unexpected_facts.empty() || !missing_intents.empty() ||
         !unexpected_intents.empty() || !missing_contradictions.empty() || !unexpected_contradictions.empty() ||
         !missing_invariant_violations.empty() || !unexpected_invariant_violations.empty();
}

void WorldStateDiff::write_json(Writer& w) const {
  w.begin_object();
  w.key("missing_expectation");
  w.boolean(missing_expectation);
  write_items(w, "missing_facts", missing_facts);
  write_items(w, "unexpected_facts", unexpected_facts);
  write_items(w, "missing_intents", missing_intents);
  write_items(w, "unexpected_intents", unexpected_intents);
  write_items(w, "missing_contradictions", missing_contradictions);
  write_items(w, "unexpected_contradictions", unexpected_contradictions);
  write_items(w, "missing_invariant_violations", missing_invariant_violations);
  write_items(w, "unexpected_invariant_violations", unexpected_invariant_violations);
  if (!why_not_missing_facts.empty()) write_items(w, "why_not_missing_facts", why_not_missing_facts);
  if (!why_not_missing_intents.empty()) write_items(w, "why_not_missing_intents", why_not_missing_intents);
  w.end_object();
}

WorldStateDiff diff(const WorldState& actual, const WorldState& other) {
  WorldStateDiff d;
  diff_list(actual.facts, other.facts, d.missing_facts, d.unexpected_facts);
  diff_list(actual.intents, other.intents, d.missing_intents, d.unexpected_intents);
  diff_list(actual.contradictions, other.contradictions, d.missing_contradictions, d.unexpected_contradictions);
  diff_list(actual.invariant_violations, other.invariant_violations, d.missing_invariant_violations,
            d.unexpected_invariant_violations);
  return d;
}

std::string short_hash(std::string_view bytes) { return hash_bytes("short", bytes).substr(7, 12); }

std::string sanitize_filename(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t width = 1;
    if (c >= 0xF0) {
      width = 4;
    } else if (c >= 0xE0) {
      width = 3;
    } else if (c >= 0xC0) {
      width = 2;
    }
    const bool keep = width == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    const char mapped = keep ? static_cast<char>(c) : '-';
    if (!(mapped == '-' && !out.empty() && out.back() == '-')) out.push_back(mapped);
    i += width;
  }
  while (!out.empty() && out.front() == '-') out.erase(out.begin());
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

std::filesystem::path expectation_path_for_fixture(const std::filesystem::path& fixture) {
  std::filesystem::path dir = fixture.parent_path();
  if (dir.empty()) dir = ".";
  std::string stem = fixture.stem().string();
  if (stem.empty()) stem = "fixture";
  return dir / (stem + ".expected.json");
}

std::expected<WorldState, std::string> parse_fixture_expectation(std::string_view text) {
  auto parsed = core::json::parse(text, {.duplicates = core::json::DuplicateKeys::Refuse});
  if (!parsed) return std::unexpected(core::json::message(parsed.error()));
  WorldState world;
  const core::json::Value empty_list{core::json::Array{}};
  const core::json::Value* lists[4] = {&empty_list, &empty_list, &empty_list, &empty_list};
  if (parsed->is_object()) {
    const auto& o = parsed->as_object();
    const char* keys[4] = {"facts", "intents", "contradictions", "invariant_violations"};
    for (int i = 0; i < 4; ++i) {
      if (auto it = o.find(keys[i]); it != o.end()) lists[i] = &it->second;
    }
  } else if (parsed->is_array() && parsed->as_array().size() <= 4) {
    const auto& a = parsed->as_array();
    for (std::size_t i = 0; i < a.size(); ++i) lists[i] = &a[i];
  } else {
    return std::unexpected("invalid type: " + core::json::describe(*parsed) + ", expected struct FixtureExpectation");
  }
  auto facts = read_list<WorldTuple>(*lists[0], "relation", "value", "struct WorldTuple");
  if (!facts) return std::unexpected(facts.error());
  auto intents = read_list<WorldTuple>(*lists[1], "relation", "value", "struct WorldTuple");
  if (!intents) return std::unexpected(intents.error());
  auto contradictions = read_list<WorldTuple>(*lists[2], "relation", "value", "struct WorldTuple");
  if (!contradictions) return std::unexpected(contradictions.error());
  auto violations =
      read_list<WorldInvariantViolation>(*lists[3], "invariant", "parameters", "struct WorldInvariantViolation");
  if (!violations) return std::unexpected(violations.error());
  world.facts = std::move(*facts);
  world.intents = std::move(*intents);
  world.contradictions = std::move(*contradictions);
  world.invariant_violations = std::move(*violations);
  world.canonicalize();
  return world;
}

std::string observations_json(const std::vector<Observation>& observations) {
  Writer w;
  w.begin_array();
  for (const auto& o : observations) o.write_json(w);
  w.end_array();
  return w.take_text();
}

std::uint64_t verification_work_budget() {
  const char* text = std::getenv("TESMAR_VERIFY_BUDGET");
  if (text == nullptr || *text == '\0') return kDefaultVerificationWorkBudget;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == nullptr || *end != '\0' || value == 0) return kDefaultVerificationWorkBudget;
  return value;
}

}  // namespace tesmar::cli::verify
