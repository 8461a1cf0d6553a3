#include "cli/entry/catalog_commands.hpp"

#include <cstdio>
#include <filesystem>
#include <string>

#include "cli/entry/json_output.hpp"
#include "cli/examples_catalog/examples_catalog.hpp"
#include "cli/templates_catalog/templates_catalog.hpp"

namespace tesmar::cli::entry {
namespace {

namespace fs = std::filesystem;
namespace ex = examples_catalog;
namespace tp = templates_catalog;
using Outcome = std::expected<void, app::AppCommandError>;

std::expected<fs::path, app::AppCommandError> current_dir() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return std::unexpected(app::AppCommandError{app::AppCommandError::StoragePathUnreadable{".", ec.message()}});
  return cwd;
}

void print_line(const std::string& line) { std::printf("%s\n", line.c_str()); }

// The location column of `examples list`.
std::string example_location(const ex::ExampleCatalogEntry& e) {
  switch (e.availability) {
    case ex::ExampleAvailability::Installed:
      return "installed at " + ex::lossy_path_text(e.install_path);
    case ex::ExampleAvailability::SourceCheckout:
      return e.source_path ? "source at " + ex::lossy_path_text(*e.source_path) : "source checkout";
    case ex::ExampleAvailability::BundledPayload:
      return e.bundled_path ? "bundled payload at " + ex::lossy_path_text(*e.bundled_path) : "bundled payload";
    case ex::ExampleAvailability::Unavailable:
      return e.availability_diagnostic.value_or("unavailable");
  }
  return "unavailable";
}

std::string template_location(const tp::TemplateCatalogEntry& e) {
  if (e.source_path) return "source at " + ex::lossy_path_text(*e.source_path);
  return e.available ? "embedded source" : "source unavailable";
}

}  // namespace

Outcome run_examples(const grammar::Command::Examples& command) {
  using C = grammar::ExamplesCommand;
  auto cwd = current_dir();
  if (!cwd) return std::unexpected(std::move(cwd.error()));
  const auto& v = command.command.value;
  if (const auto* list = std::get_if<C::List>(&v)) {
    if (list->bundle_specs) {
      auto lines = ex::bundle_specs_lines();
      if (!lines) return std::unexpected(std::move(lines.error()));
      for (const auto& line : *lines) print_line(line);
      return {};
    }
    auto catalog = ex::example_catalog_for_current_dir(*cwd, std::nullopt);
    if (!catalog) return std::unexpected(std::move(catalog.error()));
    if (list->json) return print_json(ex::ExampleCatalog{std::move(*catalog)});
    for (const auto& e : *catalog) {
      print_line(e.registry.id + "\t" + std::string(ex::status_text(e.registry.status)) + "\t" + example_location(e));
    }
    return {};
  }
  if (const auto* resolve = std::get_if<C::Resolve>(&v)) {
    auto entry = ex::resolve_example_catalog_entry(resolve->example, *cwd, std::nullopt);
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (resolve->json) return print_json(*entry);
    print_line(resolve->example + " -> " + entry->registry.app_id + " (" +
               std::string(ex::status_text(entry->registry.status)) + ")");
    return {};
  }
  if (const auto* install = std::get_if<C::Install>(&v)) {
    auto report = ex::install_example(install->example, *cwd, install->root, install->repair, install->force);
    if (!report) return std::unexpected(std::move(report.error()));
    if (install->json) return print_json(*report);
    print_line(report->message);
    print_line(ex::lossy_path_text(report->target_path));
    return {};
  }
  const auto& sync = std::get<C::Sync>(v);
  auto report = ex::sync_examples_workspace_config(*cwd, sync.root, sync.config);
  if (!report) return std::unexpected(std::move(report.error()));
  if (sync.json) return print_json(*report);
  print_line("Synced bundled examples to " + ex::lossy_path_text(report->config_path));
  return {};
}

Outcome run_templates(const grammar::Command::Templates& command) {
  using C = grammar::TemplatesCommand;
  auto cwd = current_dir();
  if (!cwd) return std::unexpected(std::move(cwd.error()));
  const auto& v = command.command.value;
  if (const auto* list = std::get_if<C::List>(&v)) {
    auto catalog = tp::template_catalog_for_current_dir(*cwd);
    if (!catalog) return std::unexpected(std::move(catalog.error()));
    if (list->json) return print_json(tp::TemplateCatalog{std::move(*catalog)});
    for (const auto& e : *catalog) {
      print_line(e.registry.id + "\t" + std::string(tp::status_text(e.registry.status)) + "\t" + template_location(e));
    }
    return {};
  }
  if (const auto* resolve = std::get_if<C::Resolve>(&v)) {
    auto entry = tp::resolve_template_catalog_entry(resolve->template_, *cwd);
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (resolve->json) return print_json(*entry);
    print_line(resolve->template_ + " -> " + entry->registry.display_name + " (" +
               std::string(tp::status_text(entry->registry.status)) + ")");
    return {};
  }
  const auto& create = std::get<C::Create>(v);
  auto report =
      tp::create_workspace_from_template(create.template_, create.workspace_name, *cwd, create.destination_root);
  if (!report) return std::unexpected(std::move(report.error()));
  if (create.json) return print_json(*report);
  print_line(report->message);
  print_line(ex::lossy_path_text(report->target_path));
  return {};
}

}  // namespace tesmar::cli::entry
