// The fixture expectation scan: for one fixture file, find `<stem>.expected.json` beside it and
// read the relation names of its expected facts, intents and contradictions and the invariant
// names of its expected violations. The composition report uses them for invariant coverage.
// A missing expectation file is no error; an unreadable or malformed one stops the report.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/analysis/composition_error.hpp"
#include "core/json/json.hpp"

namespace tesmar::cli::analysis {

struct FixtureExpectationScan {
  std::vector<std::string> relations;   // from facts, intents and contradictions, in file order
  std::vector<std::string> invariants;  // from invariant_violations, in file order
  friend bool operator==(const FixtureExpectationScan&, const FixtureExpectationScan&) = default;
};

// The expectation path of a fixture: its directory ("." without one) / "<stem>.expected.json".
std::filesystem::path fixture_expectation_path(const std::filesystem::path& fixture);

// Strict reading of an expectation text; keys other than the four lists are ignored.
std::expected<FixtureExpectationScan, core::json::Error> parse_fixture_expectation(std::string_view text);

struct FixtureExpectation {
  std::filesystem::path path;
  FixtureExpectationScan scan;
};

// Nothing when the expectation file's metadata cannot be read (most often: it does not exist).
std::expected<std::optional<FixtureExpectation>, CompositionAnalysisError> scan_fixture_expectation(
    const std::filesystem::path& fixture);

}  // namespace tesmar::cli::analysis
