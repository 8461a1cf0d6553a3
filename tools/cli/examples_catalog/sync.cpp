// The bundled examples of the Studio's workspace list (`workspaces.json`), and the bundle
// specification lines of the bundled examples.
#include <algorithm>
#include <cstdlib>

#include "cli/examples_catalog/examples_catalog.hpp"
#include "core/host/file.hpp"
#include "core/json/reader.hpp"

namespace tesmar::cli::examples_catalog {
namespace {

int rank(const std::string& id) {
  if (id == "car-dealership-chat-live") return 0;
  if (id == "car-dealership-chat-det") return 1;
  return 2;
}

AppCommandError config_invalid(const fs::path& path, const std::string& reason) {
  return failure("examples.sync.config_invalid: " + lossy_path_text(path) + ": " + reason);
}

}  // namespace

std::vector<StudioBundledExampleJson> studio_bundled_examples_from_catalog(
    const std::vector<ExampleCatalogEntry>& entries, bool include_dev_only) {
  std::vector<StudioBundledExampleJson> out;
  for (const auto& e : entries) {
    const bool kept = e.registry.status == ExampleStatus::Bundled ||
                      (include_dev_only && e.registry.status == ExampleStatus::DevOnly && e.source_path);
    if (!kept) continue;
    std::optional<fs::path> open;
    if (e.installed) {
      open = e.install_path;
    } else if (include_dev_only && e.source_path) {
      open = e.source_path;
    } else if (e.bundled_path) {
      open = e.bundled_path;
    }
    StudioBundledExampleJson j;
    j.id = e.registry.id;
    j.display_name = e.registry.display_name;
    j.summary = e.registry.summary;
    j.deterministic_by_default = e.registry.deterministic_by_default;
    j.requires_credentials = e.registry.requires_credentials;
    j.installed_version = e.installed_version;
    j.installed = open.has_value();
    j.install_path = std::move(open);
    out.push_back(std::move(j));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return rank(a.id) < rank(b.id); });
  return out;
}

Result<ExampleSyncReport> sync_examples_workspace_config(std::optional<fs::path> current_dir,
                                                         std::optional<fs::path> workspace_root,
                                                         std::optional<fs::path> config_path) {
  return sync_examples_workspace_config_with_source_roots(std::move(current_dir), std::move(workspace_root),
                                                          std::move(config_path), {});
}

Result<ExampleSyncReport> sync_examples_workspace_config_with_source_roots(std::optional<fs::path> current_dir,
                                                                           std::optional<fs::path> workspace_root,
                                                                           std::optional<fs::path> config_path,
                                                                           std::vector<fs::path> source_roots) {
  if (!workspace_root) workspace_root = default_workspace_root();
  if (!workspace_root) {
    return std::unexpected(failure("examples.sync.home_missing: set HOME or TESMAR_WORKSPACE_ROOT"));
  }
  if (!config_path) {
    if (const char* dir = std::getenv("TESMAR_STUDIO_CONFIG_DIR")) {
      config_path = fs::path(dir) / "workspaces.json";
    } else if (auto home = home_dir()) {
      config_path = *home / ".tesmar-studio" / "workspaces.json";
    }
  }
  if (!config_path) {
    return std::unexpected(failure("examples.sync.config_missing: set HOME or TESMAR_STUDIO_CONFIG_DIR"));
  }
  ExampleCatalogEnvironment environment;
  environment.persisted_source_roots = std::move(source_roots);
  environment.current_dir = std::move(current_dir);
  environment.workspace_root = workspace_root;
  auto catalog = example_catalog(environment);
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  ExampleSyncReport report{*workspace_root, *config_path, studio_bundled_examples_from_catalog(*catalog, false)};

  // The Studio's other keys survive the rewrite; a file that is not a JSON object stops the
  // synchronisation, so nothing the Studio stored there is lost.
  core::json::Value document{core::json::Object{}};
  auto text = core::host::read_file(*config_path);
  if (!text) {
    if (!(text.error().kind == core::host::FileError::Kind::Open && text.error().code == ENOENT)) {
      return std::unexpected(read_failed(*config_path, core::host::message(text.error())));
    }
  } else {
    auto parsed = core::json::parse(*text);
    if (!parsed) return std::unexpected(config_invalid(*config_path, core::json::message(parsed.error())));
    if (!parsed->is_object())
      return std::unexpected(config_invalid(*config_path, "the top level is not a JSON object"));
    document = std::move(*parsed);
  }

  core::json::Writer tree = core::json::Writer::tree();
  tree.begin_array();
  for (const auto& entry : report.bundled_examples) {
    if (auto ok = entry.write_json(tree); !ok) {
      return std::unexpected(app::AppCommandError{app::AppCommandError::ArtifactJsonEncoding{ok.error()}});
    }
  }
  tree.end_array();
  document.as_object()["bundled_examples"] = tree.take_value();

  const fs::path dir = config_path->parent_path();
  if (!dir.empty()) {
    if (auto made = make_directories(dir); !made) return std::unexpected(std::move(made.error()));
  }
  if (auto written = write_artifact(*config_path, core::json::write_pretty(document)); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return report;
}

Result<std::vector<std::string>> bundle_specs_lines() {
  auto registry = embedded_example_registry_entries();
  if (!registry) return std::unexpected(std::move(registry.error()));
  std::vector<std::string> lines;
  for (const auto& e : *registry) {
    if (e.status != ExampleStatus::Bundled) continue;
    lines.push_back(e.id + "|" + e.app_id + "|" + e.source_dir + "|" + e.display_name);
  }
  return lines;
}

std::expected<void, std::string> StudioBundledExampleJson::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("id", id);
  w.member("display_name", display_name);
  w.member("summary", summary);
  w.key("deterministic_by_default");
  w.boolean(deterministic_by_default);
  if (!requires_credentials.empty()) {
    w.key("requires_credentials");
    w.begin_array();
    for (const auto& c : requires_credentials) w.string(c);
    w.end_array();
  }
  if (installed_version) w.member("installed_version", *installed_version);
  w.key("installed");
  w.boolean(installed);
  if (install_path) {
    w.key("install_path");
    if (auto ok = write_path(w, *install_path); !ok) return ok;
  }
  w.end_object();
  return {};
}

std::expected<void, std::string> ExampleSyncReport::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.key("workspace_root");
  if (auto ok = write_path(w, workspace_root); !ok) return ok;
  w.key("config_path");
  if (auto ok = write_path(w, config_path); !ok) return ok;
  w.key("bundled_examples");
  w.begin_array();
  for (const auto& e : bundled_examples) {
    if (auto ok = e.write_json(w); !ok) return ok;
  }
  w.end_array();
  w.end_object();
  return {};
}

}  // namespace tesmar::cli::examples_catalog
