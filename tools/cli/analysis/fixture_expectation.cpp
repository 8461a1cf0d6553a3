#include "cli/analysis/fixture_expectation.hpp"

#include "core/host/file.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::cli::analysis {

namespace json = core::json;

namespace {

// The whole file as UTF-8 text, or the error text (system errors as "<text> (os error <n>)").
std::expected<std::string, std::string> read_text(const std::filesystem::path& path) {
  auto text = core::host::read_text_file(path);
  if (!text && text.error().kind != core::host::FileError::Kind::NotUtf8) {
    return std::unexpected(core::host::os_error_text(text.error().code));
  }
  if (!text) return std::unexpected(core::host::message(text.error()));
  return std::move(*text);
}

std::expected<void, json::Error> collect(const json::Value& root, std::string_view list_key, std::string_view name_key,
                                         std::string_view record, std::vector<std::string>& out) {
  const json::Value* list = root.find(list_key);
  if (list == nullptr) return {};
  if (!list->is_array()) return std::unexpected(json::invalid_type(*list, "a sequence"));
  for (const auto& item : list->as_array()) {
    auto r = json::RecordReader::open(item, record);
    if (!r) return std::unexpected(r.error());
    auto name = r->string(name_key);
    if (!name) return std::unexpected(name.error());
    out.push_back(std::move(*name));
  }
  return {};
}

}  // namespace

std::filesystem::path fixture_expectation_path(const std::filesystem::path& fixture) {
  std::filesystem::path name = fixture.filename();
  std::string stem;
  if (!name.empty() && name != "." && name != "..") stem = name.stem().string();
  if (stem.empty() || !core::text::is_valid_utf8(stem)) stem = "fixture";
  std::filesystem::path parent = fixture.parent_path();
  if (parent.empty()) parent = ".";
  return parent / (stem + ".expected.json");
}

std::expected<FixtureExpectationScan, json::Error> parse_fixture_expectation(std::string_view text) {
  auto tree = json::parse(text);
  if (!tree) return std::unexpected(tree.error());
  if (!tree->is_object()) return std::unexpected(json::invalid_type(*tree, "struct FixtureExpectationScan"));
  FixtureExpectationScan scan;
  for (std::string_view key : {"facts", "intents", "contradictions"}) {
    auto r = collect(*tree, key, "relation", "struct ExpectedRelationRecord", scan.relations);
    if (!r) return std::unexpected(r.error());
  }
  auto r =
      collect(*tree, "invariant_violations", "invariant", "struct ExpectedInvariantViolationRecord", scan.invariants);
  if (!r) return std::unexpected(r.error());
  return scan;
}

std::expected<std::optional<FixtureExpectation>, CompositionAnalysisError> scan_fixture_expectation(
    const std::filesystem::path& fixture) {
  using K = CompositionAnalysisError::Kind;
  auto path = fixture_expectation_path(fixture);
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return std::nullopt;
  auto text = read_text(path);
  if (!text) return std::unexpected(CompositionAnalysisError{K::ReadFixtureExpectation, path.string(), text.error()});
  auto scan = parse_fixture_expectation(*text);
  if (!scan) {
    return std::unexpected(
        CompositionAnalysisError{K::ParseFixtureExpectation, path.string(), json::message(scan.error())});
  }
  return FixtureExpectation{std::move(path), std::move(*scan)};
}

}  // namespace tesmar::cli::analysis
