// The digest helpers of the composition report: paths rendered relative to the app directory
// with "/" on every platform, length-prefixed texts for running digests, and the report digest
// over the canonical JSON of a report without its time stamp and its own digest (so that two
// reports that differ only in when they were made have the same digest).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "cli/analysis/composition_error.hpp"
#include "core/digest/sha256.hpp"
#include "core/json/json.hpp"

namespace tesmar::cli::analysis {

inline constexpr std::string_view kCompositionAnalysisVersion = "tesmar_composition_analysis_v1";

std::string render_relative_path(const std::filesystem::path& app_dir, const std::filesystem::path& path);

// The text's byte length as 8 little-endian bytes, then its bytes.
void update_digest_string(core::digest::Sha256& hasher, std::string_view text);

// Canonical compact text of a report tree with `generated_at` and `report_digest` removed from
// the top-level object; "sha256:" + hex of its SHA-256. A tree that is not an object is refused.
std::expected<std::string, CompositionAnalysisError> canonical_report_digest_of_tree(core::json::Value tree);

// "unix:" and the milliseconds since the epoch (0 before it).
std::string generated_at_now();

// "composition-analysis-<id>.json": every character but ASCII letters and digits becomes "-",
// runs of "-" collapse to one, and "-" is trimmed from both ends.
std::string composition_report_filename(std::string_view evaluator_digest);

}  // namespace tesmar::cli::analysis
