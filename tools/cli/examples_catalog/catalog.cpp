// The example catalog: source roots, bundled payload roots and one entry per registry example,
// telling where it is installed and from where it could be installed; lookup by name.
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "cli/examples_catalog/examples_catalog.hpp"
#include "core/host/file.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::cli::examples_catalog {
namespace {

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::string_view source_text(ExampleSourceRootSource s) {
  switch (s) {
    case ExampleSourceRootSource::Environment:
      return "environment";
    case ExampleSourceRootSource::Persisted:
      return "persisted";
    case ExampleSourceRootSource::DevDiscovery:
      return "dev-discovery";
    case ExampleSourceRootSource::Packaged:
      return "packaged";
  }
  return "environment";
}

struct Candidate {
  fs::path path;
  ExampleSourceRootSource source;
};

// The directory and each of its ancestors, nearest first, that hold one of `markers`.
std::vector<fs::path> discover_upwards(const fs::path& start, std::initializer_list<std::string_view> markers) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::path dir = fs::canonical(start, ec);
  if (ec) return found;
  while (true) {
    for (auto marker : markers) {
      if (is_file(dir / marker)) {
        found.push_back(dir);
        break;
      }
    }
    if (!dir.has_relative_path()) break;
    dir = dir.parent_path();
  }
  return found;
}

std::optional<fs::path> executable_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe;
}

struct Roots {
  std::vector<NormalizedSourceRoot> sources;
  std::vector<fs::path> bundled;
  std::vector<ExampleSourceRootDiagnostic> diagnostics;
};

Roots discover_roots(const ExampleCatalogEnvironment& environment) {
  Roots roots;
  std::vector<Candidate> candidates;
  for (auto& p : example_source_roots_from_environment()) {
    candidates.push_back({p, ExampleSourceRootSource::Environment});
  }
  for (const auto& p : environment.persisted_source_roots)
    candidates.push_back({p, ExampleSourceRootSource::Persisted});
  if (environment.current_dir) {
    for (auto& p :
         dedupe_paths(discover_upwards(*environment.current_dir, {"examples/registry.toml", "registry.toml"}))) {
      candidates.push_back({p, ExampleSourceRootSource::DevDiscovery});
    }
  }
  std::set<std::string, std::less<>> accepted;
  for (const auto& c : candidates) {
    auto normalized = normalize_example_source_root(c.path);
    if (!normalized) {
      roots.diagnostics.push_back({c.path, c.source, ExampleSourceRootStatus::Ignored, normalized.error()});
      continue;
    }
    if (!accepted.insert(lossy_path_text(normalized->path)).second) continue;
    roots.diagnostics.push_back(
        {normalized->path, c.source, ExampleSourceRootStatus::Active,
         normalized->direct ? "Using direct examples source root." : "Using repository example source root."});
    roots.sources.push_back(std::move(*normalized));
  }

  std::vector<fs::path> bundled = environment.packaged_roots;
  if (auto exe = executable_path()) {
    const fs::path d = exe->parent_path();
    std::vector<fs::path> derived{d / "bundled-workspaces"};
    if (d.has_relative_path()) {
      const fs::path p = d.parent_path();
      derived.push_back(p / "bundled-workspaces");
      derived.push_back(p / "Resources" / "bundled-workspaces");
      if (p.filename() == "MacOS" && p.has_relative_path()) {
        derived.push_back(p.parent_path() / "Resources" / "bundled-workspaces");
      }
    }
    for (auto& p : dedupe_paths(derived)) bundled.push_back(std::move(p));
  }
  std::set<std::string, std::less<>> accepted_bundled;
  for (const auto& candidate : bundled) {
    std::error_code ec;
    const fs::path c = fs::canonical(candidate, ec);
    auto ignored = [&](std::string message) {
      roots.diagnostics.push_back(
          {candidate, ExampleSourceRootSource::Packaged, ExampleSourceRootStatus::Ignored, std::move(message)});
    };
    if (ec) {
      ignored("Bundled example payload root is not readable at " + lossy_path_text(candidate) + ": " + ec.message());
      continue;
    }
    fs::path root;
    if (is_dir(c / "examples")) {
      root = c;
    } else if (c.filename() == "examples") {
      if (!c.has_relative_path()) {
        ignored("Invalid bundled examples root: " + lossy_path_text(candidate));
        continue;
      }
      root = c.parent_path();
    } else {
      ignored("Bundled example payload root must contain an examples/ directory: " + lossy_path_text(candidate));
      continue;
    }
    if (!accepted_bundled.insert(lossy_path_text(root)).second) continue;
    roots.diagnostics.push_back({root, ExampleSourceRootSource::Packaged, ExampleSourceRootStatus::Active,
                                 "Using packaged bundled example payload root."});
    roots.bundled.push_back(std::move(root));
  }
  return roots;
}

// The source_dir's components when each is a plain name or "."; nothing otherwise.
std::optional<std::vector<std::string>> plain_components(const std::string& source_dir) {
  if (source_dir.empty()) return std::nullopt;
  const fs::path p(source_dir);
  if (p.has_root_path()) return std::nullopt;
  std::vector<std::string> parts;
  for (const auto& c : p) {
    const std::string& s = c.native();
    if (s == "..") return std::nullopt;
    if (s.empty()) continue;  // a trailing separator
    parts.push_back(s);
  }
  return parts;
}

std::optional<fs::path> source_candidate(const NormalizedSourceRoot& root, const std::string& source_dir) {
  auto parts = plain_components(source_dir);
  if (!parts) return std::nullopt;
  if (!root.direct) return root.path / source_dir;
  if (parts->empty() || (*parts)[0] != "examples" || parts->size() < 2) return std::nullopt;
  fs::path rest;
  for (std::size_t i = 1; i < parts->size(); ++i) rest /= (*parts)[i];
  return root.path / rest;
}

ExampleCatalogEntry build_entry(const ExampleRegistryEntry& registry, const fs::path& workspace_root,
                                const Roots& roots) {
  ExampleCatalogEntry entry;
  entry.registry = registry;
  entry.install_path = workspace_root / "examples" / registry.app_id;
  entry.installed = validate_example_workspace(entry.install_path, registry).has_value();
  if (entry.installed) {
    if (auto text = core::host::read_file(entry.install_path / "tesmar.toml")) {
      entry.installed_version = assignment_value(*text, "app_version");
    }
  }
  for (const auto& root : roots.sources) {
    auto candidate = source_candidate(root, registry.source_dir);
    if (candidate && validate_example_workspace(*candidate, registry)) {
      entry.source_path = *candidate;
      break;
    }
  }
  if (registry.status == ExampleStatus::Bundled) {
    for (const auto& root : roots.bundled) {
      const fs::path candidate = root / "examples" / registry.app_id;
      if (validate_example_workspace(candidate, registry)) {
        entry.bundled_path = candidate;
        break;
      }
    }
  }
  entry.managed_install = is_file(entry.install_path / ".tesmar" / "example-install.json");
  if (entry.installed) {
    entry.availability = ExampleAvailability::Installed;
  } else if (entry.source_path) {
    entry.availability = ExampleAvailability::SourceCheckout;
  } else if (entry.bundled_path) {
    entry.availability = ExampleAvailability::BundledPayload;
  } else {
    entry.availability = ExampleAvailability::Unavailable;
    entry.availability_diagnostic =
        registry.display_name +
        " is not installed and no configured example source root or bundled payload resolved it. Configure an "
        "example source root in Settings or install a Tesmar distribution that includes bundled example payloads.";
  }
  entry.source_root_diagnostics = roots.diagnostics;
  return entry;
}

void write_strings(core::json::Writer& w, std::string_view key, const std::vector<std::string>& values) {
  w.key(key);
  w.begin_array();
  for (const auto& v : values) w.string(v);
  w.end_array();
}

}  // namespace

std::string_view availability_text(ExampleAvailability a) {
  switch (a) {
    case ExampleAvailability::Installed:
      return "installed";
    case ExampleAvailability::SourceCheckout:
      return "source-checkout";
    case ExampleAvailability::BundledPayload:
      return "bundled-payload";
    case ExampleAvailability::Unavailable:
      return "unavailable";
  }
  return "unavailable";
}

ExampleCatalogEnvironment ExampleCatalogEnvironment::for_current_dir(std::optional<fs::path> current_dir,
                                                                     std::optional<fs::path> workspace_root) {
  ExampleCatalogEnvironment e;
  e.current_dir = std::move(current_dir);
  e.workspace_root = std::move(workspace_root);
  return e;
}

ExampleCatalogEnvironment ExampleCatalogEnvironment::with_persisted_source_roots(ExampleCatalogEnvironment environment,
                                                                                 std::vector<fs::path> roots) {
  environment.persisted_source_roots = std::move(roots);
  return environment;
}

std::vector<fs::path> example_source_roots_from_environment() {
  if (const char* roots = std::getenv("TESMAR_EXAMPLES_SOURCE_ROOTS")) return split_path_list(roots);
  if (const char* root = std::getenv("TESMAR_EXAMPLES_SOURCE_ROOT")) return split_path_list(root);
  return {};
}

std::expected<NormalizedSourceRoot, std::string> normalize_example_source_root(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec)
    return std::unexpected("Example source root is not readable at " + lossy_path_text(path) + ": " + ec.message());
  if (is_file(canonical / "examples" / "registry.toml")) return NormalizedSourceRoot{canonical, false};
  if (is_file(canonical / "registry.toml")) return NormalizedSourceRoot{canonical, true};
  return std::unexpected("Example source root must contain examples/registry.toml or registry.toml: " +
                         lossy_path_text(path));
}

std::vector<fs::path> dedupe_paths(const std::vector<fs::path>& paths) {
  std::vector<fs::path> out;
  std::set<std::string, std::less<>> seen;
  for (const auto& p : paths) {
    if (seen.insert(lossy_path_text(p)).second) out.push_back(p);
  }
  return out;
}

std::optional<std::string> assignment_value(std::string_view text, std::string_view key) {
  const std::string prefix = std::string(key) + " = ";
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view trimmed = core::text::trim(line);
    if (trimmed.starts_with(prefix)) {
      std::string_view value = core::text::trim(trimmed.substr(prefix.size()));
      while (value.starts_with('"')) value.remove_prefix(1);
      while (value.ends_with('"')) value.remove_suffix(1);
      return std::string(value);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

std::expected<void, std::string> validate_example_workspace(const fs::path& dir, const ExampleRegistryEntry& entry) {
  const fs::path manifest = dir / "tesmar.toml";
  auto text = core::host::read_file(manifest);
  if (!text) {
    return std::unexpected("expected example manifest at " + lossy_path_text(manifest) + ": " +
                           core::host::message(text.error()));
  }
  auto app_id = assignment_value(*text, "app_id");
  if (!app_id) return std::unexpected("example manifest is missing app_id at " + lossy_path_text(manifest));
  if (*app_id != entry.app_id) {
    return std::unexpected("example manifest app_id mismatch for " + entry.id + ": registry=" + entry.app_id +
                           ", manifest=" + *app_id);
  }
  return {};
}

Result<std::vector<ExampleCatalogEntry>> example_catalog(const ExampleCatalogEnvironment& environment) {
  auto registry = embedded_example_registry_entries();
  if (!registry) return std::unexpected(std::move(registry.error()));
  std::optional<fs::path> workspace_root = environment.workspace_root;
  if (!workspace_root) workspace_root = default_workspace_root();
  if (!workspace_root) {
    return std::unexpected(failure("examples.catalog.home_missing: set HOME or TESMAR_WORKSPACE_ROOT"));
  }
  const Roots roots = discover_roots(environment);
  std::vector<ExampleCatalogEntry> entries;
  entries.reserve(registry->size());
  for (const auto& r : *registry) entries.push_back(build_entry(r, *workspace_root, roots));
  return entries;
}

Result<std::vector<ExampleCatalogEntry>> example_catalog_for_current_dir(std::optional<fs::path> current_dir,
                                                                         std::optional<fs::path> workspace_root) {
  return example_catalog(ExampleCatalogEnvironment::for_current_dir(std::move(current_dir), std::move(workspace_root)));
}

Result<ExampleCatalogEntry> resolve_example_catalog_entry_with_environment(
    std::string_view query, const ExampleCatalogEnvironment& environment) {
  auto catalog = example_catalog(environment);
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  const std::string needle = name_key(query);
  std::vector<const ExampleCatalogEntry*> matches;
  for (const auto& entry : *catalog) {
    for (const auto& name : example_names(entry.registry)) {
      if (name_key(name) == needle) {
        matches.push_back(&entry);
        break;
      }
    }
  }
  if (matches.empty()) {
    return std::unexpected(failure("examples.resolve.not_found: no example matches '" + std::string(query) + "'"));
  }
  if (matches.size() > 1) {
    std::string ids;
    for (const auto* m : matches) ids += (ids.empty() ? "" : ", ") + m->registry.id;
    return std::unexpected(failure("examples.resolve.ambiguous: '" + std::string(query) + "' matches " + ids));
  }
  return *matches.front();
}

Result<ExampleCatalogEntry> resolve_example_catalog_entry(std::string_view query, std::optional<fs::path> current_dir,
                                                          std::optional<fs::path> workspace_root) {
  return resolve_example_catalog_entry_with_environment(
      query, ExampleCatalogEnvironment::for_current_dir(std::move(current_dir), std::move(workspace_root)));
}

std::expected<void, std::string> ExampleCatalogEntry::write_json(core::json::Writer& w) const {
  const auto& r = registry;
  w.begin_object();
  w.member("id", r.id);
  w.member("app_id", r.app_id);
  w.member("source_dir", r.source_dir);
  w.member("display_name", r.display_name);
  w.member("summary", r.summary);
  w.member("status", status_text(r.status));
  write_strings(w, "aliases", r.aliases);
  w.member("default_fixture", r.default_fixture);
  w.key("deterministic_by_default");
  w.boolean(r.deterministic_by_default);
  write_strings(w, "requires_credentials", r.requires_credentials);
  write_strings(w, "bundle_artifacts", r.bundle_artifacts);
  w.key("replacement");
  r.replacement ? w.string(*r.replacement) : w.null();
  w.key("installed");
  w.boolean(installed);
  w.key("installed_version");
  installed_version ? w.string(*installed_version) : w.null();
  w.key("install_path");
  if (auto ok = write_path(w, install_path); !ok) return ok;
  w.key("source_path");
  if (source_path) {
    if (auto ok = write_path(w, *source_path); !ok) return ok;
  } else {
    w.null();
  }
  if (bundled_path) {
    w.key("bundled_path");
    if (auto ok = write_path(w, *bundled_path); !ok) return ok;
  }
  w.key("managed_install");
  w.boolean(managed_install);
  w.member("availability", availability_text(availability));
  if (availability_diagnostic) w.member("availability_diagnostic", *availability_diagnostic);
  if (!source_root_diagnostics.empty()) {
    w.key("source_root_diagnostics");
    w.begin_array();
    for (const auto& d : source_root_diagnostics) {
      w.begin_object();
      w.key("path");
      if (auto ok = write_path(w, d.path); !ok) return ok;
      w.member("source", source_text(d.source));
      w.member("status", d.status == ExampleSourceRootStatus::Active ? "active" : "ignored");
      w.member("message", d.message);
      w.end_object();
    }
    w.end_array();
  }
  w.end_object();
  return {};
}

std::expected<void, std::string> ExampleCatalog::write_json(core::json::Writer& w) const {
  w.begin_array();
  for (const auto& e : entries) {
    if (auto ok = e.write_json(w); !ok) return ok;
  }
  w.end_array();
  return {};
}

}  // namespace tesmar::cli::examples_catalog
