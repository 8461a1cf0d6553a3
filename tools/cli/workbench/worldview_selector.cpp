#include "cli/workbench/worldview_selector.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "cli/app/snapshot.hpp"
#include "cli/serve/evaluator_digest.hpp"
#include "cli/serve/request_params.hpp"
#include "cli/serve/responses.hpp"
#include "cli/serve/store_access.hpp"
#include "cli/serve/utilities.hpp"
#include "core/text/utf8.hpp"
#include "shell/manifest/loaded_manifest.hpp"

namespace tesmar::cli::workbench {
namespace {

namespace fs = std::filesystem;
using serve::ServeError;

// Whether `inner` is `outer` or lies below it, comparing whole components.
bool within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// The folder a fixture glob names: its leading components without wildcards.
fs::path glob_folder(std::string_view pattern) {
  fs::path folder;
  const fs::path p{std::string(pattern)};
  std::vector<fs::path> parts(p.begin(), p.end());
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string part = parts[i].string();
    if (part.find_first_of("*?[{") != std::string::npos) break;
    folder /= parts[i];
  }
  return folder;
}

fs::path resolved(const fs::path& p) {
  std::error_code ec;
  auto r = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : r;
}

std::string hex16(std::uint64_t h) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;
void fnv(std::uint64_t& h, std::string_view bytes) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= kFnvPrime;
  }
}

const std::string* query_value(const http::QueryParams& query, std::string_view name) {
  auto it = query.find(name);
  return it == query.end() ? nullptr : &it->second;
}

constexpr std::string_view kInvalidIdMessage =
    "worldview id must have the form '<lineage_id>@<evaluator_digest>' or 'cloud:<lineage_id>@<evaluator_digest>'";

SelectorOutcome answered(serve::HandlerResult written) {
  if (!written) return std::unexpected(written.error());
  return std::optional<StudioWorldviewSelector>{};
}

SelectorOutcome explicit_selector(serve::RequestContext& ctx, std::string_view raw_id) {
  const std::string id = http::decode_query_component(raw_id);
  auto store = serve::open_app_store(ctx.state.app_dir);
  if (!store) return std::unexpected(store.error());
  if (auto hosted = parse_studio_cloud_worldview_id(raw_id)) {
    return std::optional(hosted_worldview_selector(std::move(hosted->first), std::move(hosted->second)));
  }
  if (const auto at = id.rfind('@'); at != std::string::npos) {
    std::string lineage = id.substr(0, at);
    std::string digest = id.substr(at + 1);
    if (!core::text::is_blank(lineage) && !core::text::is_blank(digest)) {
      auto record = serve::from_store(store->lineage(lineage));
      if (!record) return std::unexpected(record.error());
      StudioWorldviewSelector s;
      s.worldview_id = studio_worldview_id(lineage, digest);
      s.lineage_id = std::move(lineage);
      s.evaluator_digest = std::move(digest);
      return std::optional(std::move(s));
    }
  }
  constexpr std::string_view kScenarioPrefix = "worldview:scenario:";
  if (id.starts_with(kScenarioPrefix)) {
    const std::string path = id.substr(kScenarioPrefix.size());
    std::vector<std::string> candidates;
    serve::push_unique(candidates, scenario_lineage_id_for_scenario_path(ctx.state.app_dir, path));
    const std::string slug = serve::sanitized_scenario_slug(path);
    serve::push_unique(candidates, "scenario:" + slug);
    auto lineages = serve::from_store(store->list_lineages());
    if (!lineages) return std::unexpected(lineages.error());
    std::vector<shell::store::LineageRecord> stored;
    for (auto& l : *lineages) {
      if (l.lineage_id.starts_with("scenario:" + slug + ":")) stored.push_back(std::move(l));
    }
    std::stable_sort(stored.begin(), stored.end(),
                     [](const auto& a, const auto& b) { return a.head_observation_id > b.head_observation_id; });
    for (const auto& l : stored) serve::push_unique(candidates, l.lineage_id);
    for (const auto& candidate : candidates) {
      if (!store->lineage(candidate)) continue;
      auto digest = serve::evaluator_digest_for_lineage(*store, candidate);
      if (!digest) return std::unexpected(digest.error());
      if (!*digest) continue;
      auto again = serve::from_store(store->lineage(candidate));
      if (!again) return std::unexpected(again.error());
      StudioWorldviewSelector s;
      s.worldview_id = studio_worldview_id(candidate, **digest);
      s.lineage_id = candidate;
      s.evaluator_digest = std::move(**digest);
      return std::optional(std::move(s));
    }
    if (!core::text::is_blank(path)) {
      if (!is_app_relative_path(path) || !scenario_file_allowed(ctx.state.app_dir, path)) {
        return answered(serve::write_error_response(
            ctx, 400, "worldview.invalid_scenario_path",
            "Scenario worldview path must be app-relative without parent traversal and name a .jsonl file of the "
            "app's fixture folders."));
      }
      std::error_code ec;
      if (!fs::exists(ctx.state.app_dir / path, ec)) {
        return answered(serve::write_error_response(ctx, 404, "scenario_file.not_found",
                                                    "Scenario file '" + path + "' does not exist."));
      }
      auto snapshot =
          app::AppSnapshot::load_with_redaction_mode(ctx.state.app_dir, app::RedactionMode::ResolveCredentials);
      if (!snapshot) return std::unexpected(serve::app_error(std::move(snapshot.error())));
      StudioWorldviewSelector s;
      s.worldview_id = "worldview:scenario:" + path;
      s.lineage_id = scenario_lineage_id_for_scenario_path(ctx.state.app_dir, path);
      s.evaluator_digest = snapshot->evaluator_digest;
      s.scenario_path = path;
      return std::optional(std::move(s));
    }
  }
  return answered(serve::write_error_response(ctx, 400, "worldview.invalid_id", kInvalidIdMessage));
}

}  // namespace

std::string studio_worldview_id(std::string_view lineage_id, std::string_view evaluator_digest) {
  return std::string(lineage_id) + "@" + std::string(evaluator_digest);
}

std::optional<std::pair<std::string, std::string>> parse_studio_cloud_worldview_id(std::string_view id) {
  const std::string decoded = http::decode_query_component(id);
  constexpr std::string_view kPrefix = "cloud:";
  if (!decoded.starts_with(kPrefix)) return std::nullopt;
  const std::string rest = decoded.substr(kPrefix.size());
  const auto at = rest.rfind('@');
  if (at == std::string::npos) return std::nullopt;
  std::string lineage = rest.substr(0, at);
  std::string digest = rest.substr(at + 1);
  if (core::text::is_blank(lineage) || core::text::is_blank(digest)) return std::nullopt;
  return std::pair(std::move(lineage), std::move(digest));
}

serve::ServeError hosted_road_unavailable(std::string_view road) {
  return serve::app_error(app::rejected(std::string(road) + " needs the hosted runtime, which is not available yet"));
}

StudioWorldviewSelector hosted_worldview_selector(std::string lineage_id, std::string evaluator_digest) {
  StudioWorldviewSelector s;
  s.worldview_id = "cloud:" + lineage_id + "@" + evaluator_digest;
  s.cloud_lineage_id = lineage_id;
  s.lineage_id = std::move(lineage_id);
  s.evaluator_digest = std::move(evaluator_digest);
  return s;
}

bool is_app_relative_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  bool first = true;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const std::string_view part =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!part.empty()) {
      if (part == "..") return false;
      if (part == "." && first) return false;
      first = false;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return !first;
}

bool scenario_file_allowed(const fs::path& app_dir, std::string_view relative_path) {
  if (!is_app_relative_path(relative_path)) return false;
  auto loaded = shell::manifest::LoadedManifest::load(app_dir.string());
  if (!loaded) return false;
  const fs::path app = resolved(app_dir);
  const fs::path file = resolved(app_dir / std::string(relative_path));
  if (file.extension() != ".jsonl" || !within(file, app)) return false;
  if (within(file, app / ".tesmar") || within(file, app / "generated")) return false;
  for (const auto& pattern :
       shell::manifest::effective_patterns(loaded->manifest().paths, shell::manifest::SourceKind::Fixtures)) {
    const fs::path folder = resolved(app_dir / glob_folder(pattern));
    if (within(folder, app) && within(file, folder)) return true;
  }
  return false;
}

std::string scenario_lineage_id_for_scenario_path(const fs::path& app_dir, std::string_view path) {
  std::uint64_t h = kFnvOffset;
  fnv(h, path);
  if (is_app_relative_path(path)) {
    std::ifstream in(app_dir / std::string(path), std::ios::binary);
    if (in) {
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in.bad()) {
        fnv(h, std::string_view("\xff", 1));
        fnv(h, bytes);
      }
    }
  }
  return "scenario:" + serve::sanitized_scenario_slug(path) + ":" + hex16(h);
}

std::expected<ActiveStudioLineage, ServeError> active_studio_lineage(
    shell::store::ObservationStore& store, const std::vector<shell::store::LineageRecord>& lineages) {
  for (const auto& l : lineages) {
    auto activation = serve::from_store(store.committed_activation(l.lineage_id));
    if (!activation) return std::unexpected(activation.error());
    if (*activation && (*activation)->selected_for_live) return ActiveStudioLineage{l, std::move(*activation)};
  }
  if (lineages.empty()) return ActiveStudioLineage{};
  auto chosen = std::find_if(lineages.begin(), lineages.end(), [](const auto& l) { return l.lineage_id == "default"; });
  if (chosen == lineages.end()) chosen = lineages.begin();
  auto activation = serve::from_store(store.committed_activation(chosen->lineage_id));
  if (!activation) return std::unexpected(activation.error());
  return ActiveStudioLineage{*chosen, std::move(*activation)};
}

std::expected<std::optional<std::string>, ServeError> studio_query_lineage_id(serve::RequestContext& ctx,
                                                                              shell::store::ObservationStore& store,
                                                                              const http::QueryParams& query) {
  if (const auto* named = query_value(query, "lineage_id"); named && !core::text::is_blank(*named)) {
    std::string id(core::text::trim(*named));
    auto record = serve::from_store(store.lineage(id));
    if (!record) return std::unexpected(record.error());
    return std::optional(std::move(id));
  }
  auto lineages = serve::from_store(store.list_lineages());
  if (!lineages) return std::unexpected(lineages.error());
  auto active = active_studio_lineage(store, *lineages);
  if (!active) return std::unexpected(active.error());
  if (!active->lineage) {
    auto written =
        serve::write_error_response(ctx, 404, "lineage.not_found", "no lineages are available for Studio inspection");
    if (!written) return std::unexpected(written.error());
    return std::optional<std::string>{};
  }
  return std::optional(active->lineage->lineage_id);
}

SelectorOutcome studio_worldview_selector(serve::RequestContext& ctx, const std::optional<std::string>& path_id) {
  if (path_id) return explicit_selector(ctx, *path_id);
  const http::QueryParams& query = ctx.query();
  if (const auto* id = query_value(query, "worldview_id"); id && !core::text::is_blank(*id)) {
    return explicit_selector(ctx, core::text::trim(*id));
  }
  auto store = serve::open_app_store(ctx.state.app_dir);
  if (!store) return std::unexpected(store.error());
  auto lineage = studio_query_lineage_id(ctx, *store, query);
  if (!lineage) return std::unexpected(lineage.error());
  if (!*lineage) return std::optional<StudioWorldviewSelector>{};
  auto digest = serve::query_evaluator_digest(ctx, *store, **lineage);
  if (!digest) return std::unexpected(digest.error());
  if (!*digest) return std::optional<StudioWorldviewSelector>{};
  StudioWorldviewSelector s;
  s.worldview_id = studio_worldview_id(**lineage, **digest);
  s.lineage_id = std::move(**lineage);
  s.evaluator_digest = std::move(**digest);
  return std::optional(std::move(s));
}

}  // namespace tesmar::cli::workbench
