// The template catalog: the registry of starter templates compiled into the engine, where each
// template's payload comes from (a template source checkout, or for the built-in live chat
// template the files compiled into the program), lookup by id or alias, and the creation of a
// new, independent workspace from a template with its `.tesmar/template-source.json` record.
// Called by the engine's dispatcher (`templates list|resolve|create`) and by the Studio.
// Creation never touches an existing directory.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/app/app_command_error.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::templates_catalog {

namespace fs = std::filesystem;
using app::AppCommandError;
template <class T>
using Result = std::expected<T, AppCommandError>;

enum class TemplateStatus { Visible, Hidden };
std::string_view status_text(TemplateStatus status);  // "visible", "hidden"

struct TemplateRegistryEntry {
  std::string id;
  std::string source_dir;
  std::string display_name;
  std::string summary;
  std::string default_workspace_name;
  TemplateStatus status = TemplateStatus::Visible;
  std::vector<std::string> aliases;
  std::vector<std::string> requires_credentials;
};
using RawTemplate = TemplateRegistryEntry;

std::string_view embedded_registry_text();
Result<std::vector<RawTemplate>> parse_registry(std::string_view text = embedded_registry_text());
Result<void> validate_aliases(const std::vector<RawTemplate>& templates);
Result<std::vector<TemplateRegistryEntry>> embedded_template_registry_entries();
// id, last component of source_dir, aliases.
std::vector<std::string> template_names(const TemplateRegistryEntry& entry);

struct TemplateCatalogEntry {
  TemplateRegistryEntry registry;
  std::optional<fs::path> source_path;
  bool available = false;
  std::expected<void, std::string> write_json(core::json::Writer& w) const;
};

struct TemplateCatalog {
  std::vector<TemplateCatalogEntry> entries;
  std::expected<void, std::string> write_json(core::json::Writer& w) const;
};

struct TemplateCreateReport {
  std::string id;
  std::string app_id;
  std::string workspace_name;
  std::string workspace_slug;
  fs::path target_path;
  bool created = true;
  std::string message;
  std::expected<void, std::string> write_json(core::json::Writer& w) const;
};

Result<std::vector<TemplateCatalogEntry>> template_catalog_for_current_dir(std::optional<fs::path> current_dir);
Result<TemplateCatalogEntry> resolve_template_catalog_entry(std::string_view query,
                                                            std::optional<fs::path> current_dir);
std::string derive_template_workspace_slug(std::string_view workspace_name);
Result<fs::path> template_workspace_target_path(const std::string& slug,
                                                const std::optional<fs::path>& destination_root);
Result<TemplateCreateReport> create_workspace_from_template(std::string_view query, std::string_view workspace_name,
                                                            std::optional<fs::path> current_dir,
                                                            std::optional<fs::path> destination_root);

// The built-in live chat template, "basic-live-chat": its files in the order they are written.
struct EmbeddedTemplateFile {
  std::string_view path;
  std::string_view content;
};
inline constexpr std::string_view kBuiltInTemplateId = "basic-live-chat";
std::span<const EmbeddedTemplateFile> basic_live_chat_template_files();
// The digest of the compiled-in files (files sorted by path, each path, 0, contents, 0).
std::string embedded_template_digest(std::span<const EmbeddedTemplateFile> files);

}  // namespace tesmar::cli::templates_catalog
