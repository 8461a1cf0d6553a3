#include "cli/analysis/composition_digest.hpp"

#include <algorithm>
#include <chrono>

#include "core/json/writer.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"
#include "core/time/timestamp.hpp"

namespace tesmar::cli::analysis {

namespace {

// Bytes that are not valid UTF-8 become U+FFFD, one per byte.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t len = core::text::utf8_sequence_length(bytes.substr(i));
    if (len > 0) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string render_relative_path(const std::filesystem::path& app_dir, const std::filesystem::path& path) {
  std::filesystem::path rest = path;
  auto [app_end, path_it] = std::mismatch(app_dir.begin(), app_dir.end(), path.begin(), path.end());
  if (app_end == app_dir.end() || (std::next(app_end) == app_dir.end() && app_end->empty())) {
    rest.clear();
    for (auto it = path_it; it != path.end(); ++it) rest /= *it;
  }
  std::string out;
  for (const auto& component : rest) {
    if (component.empty()) continue;
    if (!out.empty()) out += '/';
    out += lossy_utf8(component.native());
  }
  return out;
}

void update_digest_string(core::digest::Sha256& hasher, std::string_view text) { hasher.update_framed(text); }

std::expected<std::string, CompositionAnalysisError> canonical_report_digest_of_tree(core::json::Value tree) {
  if (!tree.is_object()) {
    return std::unexpected(CompositionAnalysisError{CompositionAnalysisError::Kind::InvalidShape,
                                                    {},
                                                    "composition-analysis artifact did not encode to a JSON object"});
  }
  core::json::Object object = tree.as_object();
  object.erase("generated_at");
  object.erase("report_digest");
  // Value trees keep object keys in byte order, so the compact text is the canonical text.
  return core::digest::sha256_digest(core::json::write_compact(core::json::Value(std::move(object))));
}

std::string generated_at_now() { return "unix:" + std::to_string(core::time::system_unix_millis()); }

std::string composition_report_filename(std::string_view evaluator_digest) {
  std::string slug;
  for (char c : evaluator_digest) {
    char mapped = core::text::is_ascii_alphanumeric(c) ? c : '-';
    if (mapped == '-' && !slug.empty() && slug.back() == '-') continue;
    slug += mapped;
  }
  while (!slug.empty() && slug.front() == '-') slug.erase(slug.begin());
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return "composition-analysis-" + slug + ".json";
}

}  // namespace tesmar::cli::analysis
