#include "shell/manifest/loaded_manifest.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/host/file.hpp"
#include "core/text/utf8.hpp"
#include "shell/manifest/manifest_decode.hpp"
#include "shell/manifest/toml_reader.hpp"

namespace tesmar::shell::manifest {
namespace {

namespace fs = std::filesystem;
using Check = std::expected<void, ManifestError>;

std::expected<std::string, std::string> canonicalize(std::string_view path) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(fs::path(path), ec);
  if (ec) return std::unexpected(ec.message());
  return canonical.string();
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string join_path(std::string_view dir, std::string_view name) { return (fs::path(dir) / fs::path(name)).string(); }

// The whole file as UTF-8 text.
std::expected<std::string, std::string> read_text(const std::string& path) {
  auto text = core::host::read_text_file(path);
  if (!text) return std::unexpected(core::host::message(text.error()));
  return std::move(*text);
}

// The components of `path` after those of `prefix`, or nothing when `path` does not begin
// with `prefix` component by component.
std::optional<std::vector<std::string_view>> strip_prefix(std::string_view prefix, std::string_view path) {
  const auto pc = path_components(prefix);
  auto c = path_components(path);
  if (pc.size() > c.size() || !std::equal(pc.begin(), pc.end(), c.begin())) return std::nullopt;
  c.erase(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(pc.size()));
  return c;
}

std::string join_components(const std::vector<std::string_view>& comps) {
  std::string out;
  for (std::size_t i = 0; i < comps.size(); ++i) {
    if (i) out += '/';
    out += comps[i];
  }
  return out;
}

// Whether a path's part below the root, read component by component, stays below it.
bool stays_within(const std::vector<std::string_view>& rest) {
  std::size_t depth = 0;
  for (std::string_view c : rest) {
    if (c == "/") return false;
    if (c == "..") {
      if (depth == 0) return false;
      --depth;
    } else {
      ++depth;
    }
  }
  return true;
}

// The file name without its last extension; nothing when there is no name or it is not UTF-8.
std::optional<std::string> file_stem(std::string_view path) {
  const auto comps = path_components(path);
  if (comps.empty() || comps.back() == "/" || comps.back() == "..") return std::nullopt;
  std::string_view name = comps.back();
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  if (!core::text::is_valid_utf8(name)) return std::nullopt;
  return std::string(name);
}

bool component_less(const std::string& a, const std::string& b) {
  const auto ca = path_components(a);
  const auto cb = path_components(b);
  return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
}

// "name (uid N)", or "uid N" for a user without a name.
std::string owner_text(uid_t uid) {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  const std::string number = "uid " + std::to_string(uid);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return std::string(found->pw_name) + " (" + number + ")";
  }
  return number;
}

bool trusted_owner(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

// A manifest found above the start directory is used only when the user running the command, or
// root, owns it (the entry itself and, for a link, what it points at) and its folder: anyone may
// create folders and files in a shared folder such as /tmp, and an app's mappers and helpers run
// for whoever loads it.
std::expected<void, ManifestError> check_manifest_owner(const fs::path& dir, const fs::path& manifest) {
  struct stat entry {};
  struct stat target {};
  struct stat folder {};
  if (::lstat(manifest.c_str(), &entry) != 0 || ::stat(manifest.c_str(), &target) != 0 ||
      ::stat(dir.c_str(), &folder) != 0) {
    return std::unexpected(
        ManifestError::with_path(ManifestError::Kind::Canonicalize, manifest.string(), std::strerror(errno)));
  }
  for (const uid_t uid : {entry.st_uid, target.st_uid}) {
    if (!trusted_owner(uid)) {
      return std::unexpected(
          ManifestError::untrusted_manifest(manifest.string(), dir.string(), false, owner_text(uid)));
    }
  }
  if (!trusted_owner(folder.st_uid)) {
    return std::unexpected(
        ManifestError::untrusted_manifest(manifest.string(), dir.string(), true, owner_text(folder.st_uid)));
  }
  return {};
}

}  // namespace

std::expected<std::string, ManifestError> find_app_dir(std::string_view start) {
  auto canonical = canonicalize(start);
  if (!canonical)
    return std::unexpected(
        ManifestError::with_path(ManifestError::Kind::Canonicalize, std::string(start), canonical.error()));
  fs::path dir(*canonical);
  // The folder the search starts in is taken as given, whoever owns it: the user chose it.
  std::error_code ec;
  const fs::path start_dir = fs::is_directory(dir, ec) ? dir : dir.parent_path();
  while (true) {
    const fs::path manifest = dir / std::string(kManifestFileName);
    if (is_regular_file(manifest.string())) {
      if (dir != start_dir) {
        if (auto trusted = check_manifest_owner(dir, manifest); !trusted) return std::unexpected(trusted.error());
      }
      return dir.string();
    }
    const fs::path parent = dir.parent_path();
    if (parent == dir || parent.empty()) {
      return std::unexpected(ManifestError::with_path(ManifestError::Kind::AppDirNotFound, *canonical));
    }
    dir = parent;
  }
}

std::string_view reload_path_name(ReloadPath p) {
  switch (p) {
    case ReloadPath::ManifestReload:
      return "manifest_reload";
    case ReloadPath::SemanticRebuild:
      return "semantic_rebuild";
    case ReloadPath::MapperReplay:
      return "mapper_replay";
    case ReloadPath::PromptRefresh:
      return "prompt_refresh";
    case ReloadPath::FixtureRefresh:
      return "fixture_refresh";
  }
  return "";
}

std::string_view reload_path_debug_name(ReloadPath p) {
  switch (p) {
    case ReloadPath::ManifestReload:
      return "ManifestReload";
    case ReloadPath::SemanticRebuild:
      return "SemanticRebuild";
    case ReloadPath::MapperReplay:
      return "MapperReplay";
    case ReloadPath::PromptRefresh:
      return "PromptRefresh";
    case ReloadPath::FixtureRefresh:
      return "FixtureRefresh";
  }
  return "";
}

std::optional<ReloadPath> reload_path_from_name(std::string_view name) {
  for (auto p : {ReloadPath::ManifestReload, ReloadPath::SemanticRebuild, ReloadPath::MapperReplay,
                 ReloadPath::PromptRefresh, ReloadPath::FixtureRefresh}) {
    if (reload_path_name(p) == name) return p;
  }
  return std::nullopt;
}

int reload_path_precedence(ReloadPath p) {
  switch (p) {
    case ReloadPath::ManifestReload:
      return 5;
    case ReloadPath::SemanticRebuild:
      return 3;
    case ReloadPath::MapperReplay:
      return 4;
    case ReloadPath::PromptRefresh:
      return 2;
    case ReloadPath::FixtureRefresh:
      return 1;
  }
  return 0;
}

ReloadPath reload_path_for(SourceKind kind) {
  switch (kind) {
    case SourceKind::Manifest:
      return ReloadPath::ManifestReload;
    case SourceKind::Ontology:
    case SourceKind::Helpers:
      return ReloadPath::SemanticRebuild;
    case SourceKind::Mappings:
      return ReloadPath::MapperReplay;
    case SourceKind::Prompts:
    case SourceKind::Schemas:
      return ReloadPath::PromptRefresh;
    case SourceKind::Fixtures:
      return ReloadPath::FixtureRefresh;
  }
  return ReloadPath::ManifestReload;
}

std::optional<ReloadPath> reload_path_for_changes(std::span<const SourceKind> kinds) {
  std::optional<ReloadPath> current;
  for (SourceKind kind : kinds) {
    const ReloadPath p = reload_path_for(kind);
    if (!current || reload_path_precedence(p) >= reload_path_precedence(*current)) current = p;
  }
  return current;
}

std::expected<LoadedManifest, ManifestError> LoadedManifest::load(std::string_view app_dir) {
  LoadedManifest m;
  m.app_dir_ = std::string(app_dir);
  m.manifest_path_ = join_path(app_dir, kManifestFileName);

  auto text = read_text(m.manifest_path_);
  if (!text)
    return std::unexpected(ManifestError::with_path(ManifestError::Kind::ReadManifest, m.manifest_path_, text.error()));
  auto document = toml_read::parse_document(*text);
  if (!document) return std::unexpected(ManifestError::parse(toml_read::message(document.error())));
  auto decoded = decode_manifest(**document);
  if (!decoded) return std::unexpected(ManifestError::parse(toml_read::message(decoded.error())));
  m.manifest_ = std::move(*decoded);
  if (auto r = m.manifest_.validate(); !r) return std::unexpected(r.error());

  for (SourceKind kind : source_kinds()) {
    const std::vector<std::string> patterns = effective_patterns(m.manifest_.paths, kind);
    auto root = canonicalize(app_dir);
    if (!root)
      return std::unexpected(ManifestError::with_path(ManifestError::Kind::Canonicalize, m.app_dir_, root.error()));
    std::vector<std::string> kept;
    for (const auto& pattern : patterns) {
      auto matched = expand_glob(m.app_dir_, pattern);
      if (!matched) {
        const auto kind_of = matched.error().kind == GlobExpandError::Kind::Pattern ? ManifestError::Kind::GlobPattern
                                                                                    : ManifestError::Kind::GlobEntry;
        return std::unexpected(ManifestError::with_pattern(kind_of, pattern, matched.error().detail));
      }
      for (auto& path : *matched) {
        const auto rest = strip_prefix(m.app_dir_, path);
        if (!rest || !stays_within(*rest)) {
          return std::unexpected(ManifestError::path_escapes_root(pattern, path, m.app_dir_));
        }
        auto canonical = canonicalize(path);
        if (!canonical) {
          return std::unexpected(
              ManifestError::with_path(ManifestError::Kind::CanonicalizeMatch, path, canonical.error()));
        }
        if (!strip_prefix(*root, *canonical)) {
          return std::unexpected(ManifestError::path_escapes_root(pattern, path, m.app_dir_));
        }
        kept.push_back(std::move(path));
      }
    }
    std::sort(kept.begin(), kept.end(), component_less);
    kept.erase(std::unique(
                   kept.begin(), kept.end(),
                   [](const std::string& a, const std::string& b) { return path_components(a) == path_components(b); }),
               kept.end());
    std::vector<GlobMatcher> matchers;
    for (const auto& pattern : patterns) {
      auto matcher = GlobMatcher::compile(pattern);
      if (!matcher)
        return std::unexpected(ManifestError::with_pattern(ManifestError::Kind::InvalidGlob, pattern, matcher.error()));
      matchers.push_back(std::move(*matcher));
    }
    m.files_[kind] = std::move(kept);
    m.matchers_[kind] = std::move(matchers);
  }
  m.mapper_budgets_ = m.manifest_.mapper_budgets;

  if (auto r = m.validate_references(); !r) return std::unexpected(r.error());
  if (m.manifest_.enterprise.strict) {
    if (auto r = m.validate_enterprise_strict_manifest(toml_read::to_json_value(**document)); !r) {
      return std::unexpected(r.error());
    }
  }
  return m;
}

std::span<const std::string> LoadedManifest::files_for(SourceKind kind) const {
  const auto it = files_.find(kind);
  if (it == files_.end()) return {};
  return it->second;
}

std::optional<SourceKind> LoadedManifest::classify_path(std::string_view path) const {
  if (path_components(path) == path_components(manifest_path_)) return SourceKind::Manifest;
  const auto rest = strip_prefix(app_dir_, path);
  if (!rest) return std::nullopt;
  const std::string relative = normalize_relative_path(join_components(*rest));
  for (SourceKind kind : source_kinds()) {
    const auto it = matchers_.find(kind);
    if (it == matchers_.end()) continue;
    for (const auto& matcher : it->second) {
      if (matcher.matches(relative)) return kind;
    }
  }
  return std::nullopt;
}

MapperResourceLimits LoadedManifest::mapper_limits_for_path(std::string_view path) const {
  const std::string name = file_stem(path).value_or("");
  const auto it = mapper_budgets_.find(name);
  return it == mapper_budgets_.end() ? MapperResourceLimits{} : it->second;
}

std::expected<PromptBundleFile, ManifestError> LoadedManifest::prompt_bundle_file(std::string_view path) const {
  auto text = read_text(std::string(path));
  if (!text)
    return std::unexpected(ManifestError::with_path(ManifestError::Kind::ReadSource, std::string(path), text.error()));
  return PromptBundleFile{render_relative_path(app_dir_, path), std::move(*text)};
}

std::expected<PromptBundle, ManifestError> LoadedManifest::prompt_bundle() const {
  PromptBundle bundle;
  bundle.version = std::string(kPromptBundleVersion);
  for (const auto& path : files_for(SourceKind::Prompts)) {
    auto file = prompt_bundle_file(path);
    if (!file) return std::unexpected(file.error());
    bundle.prompt_files.push_back(std::move(*file));
  }
  std::map<std::string, std::string> schema_index;
  for (const auto& path : files_for(SourceKind::Schemas))
    schema_index.emplace(render_relative_path(app_dir_, path), path);

  const auto& models = manifest_.resources.model;
  const auto schema_ref = [&](const std::string& name) -> std::optional<std::string> {
    const auto it = models.find(name);
    if (it == models.end() || !it->second.schema || core::text::is_blank(*it->second.schema)) return std::nullopt;
    return normalize_relative_path(core::text::trim(*it->second.schema));
  };
  std::set<std::string> references;
  for (const auto& name : manifest_.capabilities.models) {
    if (auto ref = schema_ref(name)) references.insert(std::move(*ref));
  }
  std::vector<std::string> schema_paths;
  for (const auto& ref : references) {
    const auto it = schema_index.find(ref);
    if (it == schema_index.end()) {
      return std::unexpected(ManifestError::invalid_field(
          "[resources.model]",
          "references schema '" + ref + "', but no matching file was loaded from [paths].schemas"));
    }
    schema_paths.push_back(it->second);
  }
  for (const auto& path : schema_paths) {
    auto file = prompt_bundle_file(path);
    if (!file) return std::unexpected(file.error());
    bundle.schema_files.push_back(std::move(*file));
  }
  // Sorted by name; repeated names keep their list order.
  std::vector<std::pair<std::string_view, std::size_t>> order;
  const auto& listed = manifest_.capabilities.models;
  for (std::size_t i = 0; i < listed.size(); ++i) order.emplace_back(listed[i], i);
  std::sort(order.begin(), order.end());
  for (const auto& [name_view, index] : order) {
    const std::string& name = listed[index];
    PromptModelFacingFormat format;
    format.model_ref = name;
    if (const auto it = models.find(name); it != models.end()) format.provider_ref = it->second.provider;
    format.structured_output_schema_ref = schema_ref(name);
    bundle.model_facing_format.push_back(std::move(format));
  }
  return bundle;
}

std::expected<std::optional<std::string>, ManifestError> LoadedManifest::prompt_bundle_digest() const {
  auto bundle = prompt_bundle();
  if (!bundle) return std::unexpected(bundle.error());
  if (bundle->model_facing_format.empty()) return std::optional<std::string>();
  return std::optional<std::string>(bundle->digest());
}

Check LoadedManifest::validate_references() const {
  const auto stems = [&](SourceKind kind) {
    std::set<std::string, std::less<>> out;
    for (const auto& path : files_for(kind)) {
      if (auto stem = file_stem(path)) out.insert(std::move(*stem));
    }
    return out;
  };
  const auto relative_paths = [&](SourceKind kind) {
    std::set<std::string, std::less<>> out;
    for (const auto& path : files_for(kind)) {
      if (auto rest = strip_prefix(app_dir_, path)) out.insert(normalize_relative_path(join_components(*rest)));
    }
    return out;
  };
  const auto fixture_stems = stems(SourceKind::Fixtures);
  const auto fixture_paths = relative_paths(SourceKind::Fixtures);
  const auto schema_paths = relative_paths(SourceKind::Schemas);
  const auto mapping_stems = stems(SourceKind::Mappings);

  const auto& studio = manifest_.studio;
  if (studio.default_example && !fixture_stems.contains(*studio.default_example)) {
    return std::unexpected(ManifestError::invalid_field(
        "[studio].default_example", "references fixture '" + *studio.default_example +
                                        "', but no matching .jsonl fixture was loaded from [paths].fixtures"));
  }
  for (std::size_t i = 0; i < studio.local_dev_seeds.size(); ++i) {
    const auto& fixture = studio.local_dev_seeds[i].fixture;
    if (!fixture_paths.contains(fixture)) {
      return std::unexpected(ManifestError::invalid_field(
          "[studio.local_dev_seeds." + std::to_string(i) + "].fixture",
          "references fixture '" + fixture + "', but no matching fixture was loaded from [paths].fixtures"));
    }
  }
  for (const auto& [name, model] : manifest_.resources.model) {
    if (!model.schema) continue;
    const std::string reference = normalize_relative_path(core::text::trim(*model.schema));
    if (!schema_paths.contains(reference)) {
      return std::unexpected(ManifestError::invalid_field(
          "[resources.model." + name + "].schema",
          "references '" + reference + "', but no matching file was loaded from [paths].schemas"));
    }
  }
  for (const auto& [name, limits] : manifest_.mapper_budgets) {
    (void)limits;
    if (!mapping_stems.contains(name)) {
      return std::unexpected(ManifestError::invalid_field(
          "[mapper_budgets." + name + "]", "does not match any mapper file loaded from [paths].mappings"));
    }
  }
  return {};
}

Check LoadedManifest::validate_enterprise_strict_manifest(const core::json::Value& document) const {
  if (!manifest_.enterprise.strict) return {};
  const auto fail = [](std::string message) {
    return std::unexpected(ManifestError::enterprise_strict(std::move(message)));
  };
  static constexpr std::array<std::string_view, 6> kKeys = {"max_operations", "max_string_size", "max_array_size",
                                                            "max_expr_depth", "payload_limit",   "timeout"};

  if (const auto* budgets = document.find("mapper_budgets"); budgets && budgets->is_object()) {
    for (const auto& [mapper, table] : budgets->as_object()) {
      if (!table.is_object()) continue;
      for (const auto& [key, value] : table.as_object()) {
        (void)value;
        if (std::find(kKeys.begin(), kKeys.end(), key) == kKeys.end()) {
          return fail("[mapper_budgets." + mapper + "]." + key + " is not a supported mapper budget key");
        }
      }
    }
  }
  for (const auto& path : files_for(SourceKind::Mappings)) {
    const std::string stem = file_stem(path).value_or("");
    if (!manifest_.mapper_budgets.contains(stem)) {
      return fail("mapper '" + render_relative_path(app_dir_, path) + "' must declare [mapper_budgets." + stem + "]");
    }
  }
  for (const auto& [mapper, limits] : manifest_.mapper_budgets) {
    const std::string p = "[mapper_budgets." + mapper + "].";
    const auto ceiling = [&](std::string_view field, std::uint64_t value,
                             std::uint64_t max) -> std::optional<std::string> {
      if (value <= max) return std::nullopt;
      return p + std::string(field) + " must be <= " + std::to_string(max) + " in enterprise strict mode";
    };
    for (auto excess : {ceiling("max_operations", limits.max_operations, 150000),
                        ceiling("max_string_size", limits.max_string_size, 2000000),
                        ceiling("max_array_size", limits.max_array_size, 12000),
                        ceiling("payload_limit", limits.payload_limit, 12000000)}) {
      if (excess) return fail(*excess);
    }
    if (limits.timeout > std::chrono::seconds(10)) return fail(p + "timeout must be <= 10s in enterprise strict mode");
  }
  for (const auto& [name, http] : manifest_.resources.http) {
    const std::string p = "[resources.http." + name + "].";
    if (http.allowed_hosts.empty()) return fail(p + "allowed_hosts must be explicit in enterprise strict mode");
    if (http.allow_private_network) return fail(p + "allow_private_network must be false in enterprise strict mode");
    if (http.tls && *http.tls != "https_only") return fail(p + "tls must be 'https_only' in enterprise strict mode");
    if (http.base_url && core::text::trim_start(*http.base_url).starts_with("http://")) {
      return fail(p + "base_url must use https:// in enterprise strict mode");
    }
  }
  for (const auto& [name, model] : manifest_.resources.model) {
    const std::string p = "[resources.model." + name + "].";
    if (!model.schema || core::text::is_blank(*model.schema))
      return fail(p + "schema must be present in enterprise strict mode");
    if (!model.replay || core::text::is_blank(*model.replay)) {
      return fail(p + "replay must be 'record' or 'replay' in enterprise strict mode");
    }
  }
  return {};
}

}  // namespace tesmar::shell::manifest
