// The verification engine: checks an app's fixtures against their expectation files, invariants,
// replay determinism on fresh stores, the shadow reference replay and generated variants of each
// fixture, runs the composition subchecks and secret audits, writes one verification bundle per
// app with counterexample fixtures beside it, and shrinks a failing fixture on request. Reached
// only through the application snapshot (`AppSnapshot::verify`) and the shrink command.
//
// This header holds what every part of the engine shares: its one error type, the three-valued
// status, the named check, the counterexample record, the world of an evaluator state with its
// canonical order, difference and digest, and the engine's hashes and sort keys. Every list of a
// world is canonical (sorted by the bytes of its elements' compact JSON, no duplicates) before it
// is digested or compared.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/canonical/canonical_value.hpp"
#include "core/canonical/observation.hpp"
#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "shell/evaluator/ids.hpp"
#include "shell/evaluator/state.hpp"

namespace tesmar::cli::verify {

using core::canonical::CanonicalValue;
using core::canonical::Observation;
using core::json::Writer;

struct VerificationError {
  enum class Kind : std::uint8_t {
    Replay,                    // detail = the replay error's text
    Store,                     // detail = the store error's text
    Mapper,                    // detail = the mapper error's text
    Helper,                    // detail = the helper error's text
    NoFixtures,                // path = app directory
    ReadExpectation,           // path, detail
    ParseExpectation,          // path, detail
    CreateBundleDirectory,     // path, detail
    EncodeBundle,              // detail
    EncodeCompositionReport,   // detail
    WriteBundle,               // path, detail
    Composition,               // detail = the composition error's text
    WriteCompositionReport,    // path, detail
    WriteCounterexample,       // path, detail
    NotReproducing,            // path = fixture text
    ShrunkNoLongerReproduces,  // path = shrunk fixture path
    Internal,                  // detail
    CreateTemporaryStore,      // path, detail
  };
  Kind kind = Kind::Internal;
  std::string path;
  std::string detail;
};
std::string message(const VerificationError& e);

template <class T>
using Result = std::expected<T, VerificationError>;

enum class VerificationStatus : std::uint8_t { Passed, Failed, Skipped };
std::string_view status_text(VerificationStatus status);

struct VerificationCheck {
  std::string name;
  VerificationStatus status = VerificationStatus::Passed;
  std::string detail;
  void write_json(Writer& w) const;
};

struct CounterexampleReport {
  std::string fixture_path;
  std::uint64_t observation_count = 0;
  std::vector<Observation> observations;
  // Set when the reduction reached the engine's work budget before it was done: the observations
  // still reproduce the failure, but a shorter sequence may exist.
  bool reduction_stopped = false;
  void write_json(Writer& w) const;
};

// One fact, intent or contradiction of a world.
struct WorldTuple {
  std::string relation;
  CanonicalValue value;
  void write_json(Writer& w) const;
  std::string compact() const;
};

struct WorldInvariantViolation {
  std::string invariant;
  CanonicalValue parameters;
  void write_json(Writer& w) const;
  std::string compact() const;
};

struct WorldState {
  std::vector<WorldTuple> facts;
  std::vector<WorldTuple> intents;
  std::vector<WorldTuple> contradictions;
  std::vector<WorldInvariantViolation> invariant_violations;

  template <class State>
  static WorldState from_state(const State& state) {
    WorldState w;
    for (const auto& f : state.facts) w.facts.push_back({f.relation, f.value});
    for (const auto& f : state.intents) w.intents.push_back({f.relation, f.value});
    for (const auto& c : state.contradictions) w.contradictions.push_back({c.relation, c.value});
    for (const auto& v : state.invariant_violations) w.invariant_violations.push_back({v.invariant, v.parameters});
    w.canonicalize();
    return w;
  }
  void canonicalize();
  // hash_bytes("world_state", compact JSON of the four lists in this order).
  std::string digest() const;
  // Structural equality (floats by numeric value, never for NaN).
  friend bool operator==(const WorldState& a, const WorldState& b);
};

// The place of a declaration in the rule sources.
struct SpanReport {
  std::string source_id;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  void write_json(Writer& w) const;
};

struct WhyNotClauseReport {
  std::uint64_t clause_ordinal = 0;
  std::string kind;
  std::string status;  // "satisfied", "missing", "blocked", "unsupported"
  SpanReport source_span;
  std::string detail;
  std::optional<std::string> relation;
  std::optional<std::string> predicate;
  std::vector<std::string> blocking_fact_ids;
  std::vector<std::string> observation_refs;
  void write_json(Writer& w) const;
};

struct WhyNotRuleReport {
  std::string rule_id;
  std::string head_relation;
  SpanReport source_span;
  std::string status;  // "blocked", "unsupported", "satisfied_but_tuple_absent"
  std::uint64_t satisfied_clause_count = 0;
  std::vector<WhyNotClauseReport> clauses;
  void write_json(Writer& w) const;
};

struct WhyNotTupleReport {
  WorldTuple tuple;
  std::string summary;
  std::vector<WhyNotRuleReport> candidate_rules;
  void write_json(Writer& w) const;
};

struct WorldStateDiff {
  bool missing_expectation = false;
  std::vector<WorldTuple> missing_facts, unexpected_facts;
  std::vector<WorldTuple> missing_intents, unexpected_intents;
  std::vector<WorldTuple> missing_contradictions, unexpected_contradictions;
  std::vector<WorldInvariantViolation> missing_invariant_violations, unexpected_invariant_violations;
  std::vector<WhyNotTupleReport> why_not_missing_facts;
  std::vector<WhyNotTupleReport> why_not_missing_intents;
  bool has_tuple_differences() const;
  void write_json(Writer& w) const;
};

// `other` against `actual`: missing = in other, not in actual; unexpected = the reverse.
WorldStateDiff diff(const WorldState& actual, const WorldState& other);

// "sha256:" + hex SHA-256 of tag, ":" and the bytes.
using shell::evaluator::hash_bytes;
// The first 12 hex digits of hash_bytes("short", bytes).
std::string short_hash(std::string_view bytes);

// Text to a file-name part: ASCII letters and digits stay, every other character becomes "-",
// runs of "-" collapse, "-" is trimmed from both ends (the result may be empty).
std::string sanitize_filename(std::string_view text);

// The expectation file of a fixture: "<dir>/<stem>.expected.json".
std::filesystem::path expectation_path_for_fixture(const std::filesystem::path& fixture);

// The expectation document; keys other than the four lists are ignored.
std::expected<WorldState, std::string> parse_fixture_expectation(std::string_view text);

// Compact JSON of a list of observation records.
std::string observations_json(const std::vector<Observation>& observations);

// The work limit of the engine's provenance walks and fixture reductions, from
// TESMAR_VERIFY_BUDGET (a positive integer) or the default. A walk counts visited nodes, a
// reduction counts replays; past the limit it stops and says so.
std::uint64_t verification_work_budget();
inline constexpr std::uint64_t kDefaultVerificationWorkBudget = 20000;

}  // namespace tesmar::cli::verify
