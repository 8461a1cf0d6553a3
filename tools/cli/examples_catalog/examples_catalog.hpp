// The example catalog: the registry of example apps compiled into the engine, the discovery of
// the places their payloads can come from (source checkouts, bundled payloads beside the
// program, the user's workspace root), lookup by id or alias, installation into the workspace
// root with its managed-install marker, and the bundled-example list written into the Studio's
// `workspaces.json`. Called by the engine's dispatcher (`examples list|resolve|install|sync`),
// by the template catalog for the shared rules, and by the Studio in-process.
// Nothing is kept between calls: the registry is parsed and the file system probed each time.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/app/app_command_error.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::examples_catalog {

namespace fs = std::filesystem;
using app::AppCommandError;
template <class T>
using Result = std::expected<T, AppCommandError>;

// ---- registry ---------------------------------------------------------------------------------

enum class ExampleStatus { Bundled, Installable, DevOnly, Retired };
std::string_view status_text(ExampleStatus status);  // "bundled", "installable", "dev-only", "retired"

struct ExampleRegistryEntry {
  std::string id;
  std::string app_id;
  std::string source_dir;
  std::string display_name;
  std::string summary;
  ExampleStatus status = ExampleStatus::Installable;
  std::vector<std::string> aliases;
  std::string default_fixture;
  bool deterministic_by_default = false;
  std::vector<std::string> requires_credentials;
  std::vector<std::string> bundle_artifacts;
  std::optional<std::string> replacement;
};
using RawExample = ExampleRegistryEntry;

// The registry text compiled into the engine.
std::string_view embedded_registry_text();
// Parses a registry text (the compiled-in one unless a test passes another).
Result<std::vector<RawExample>> parse_registry(std::string_view text = embedded_registry_text());
// Fails when one name key leads to two examples.
Result<void> validate_aliases(const std::vector<RawExample>& examples);
Result<std::vector<ExampleRegistryEntry>> embedded_example_registry_entries();

// The names lookup compares: id, app_id, last component of source_dir, aliases.
std::vector<std::string> example_names(const ExampleRegistryEntry& entry);
// The last plain component of a "/"-separated directory, or the whole text when it has none.
std::string source_dir_last_component(const std::string& source_dir);
// Surrounding white space removed and A-Z folded to lower case.
std::string name_key(std::string_view name);

// ---- environment and roots ------------------------------------------------------------------

// TESMAR_WORKSPACE_ROOT when set, else HOME (else USERPROFILE) / "Tesmar" / "workspaces".
std::optional<fs::path> default_workspace_root();
// HOME, else USERPROFILE.
std::optional<fs::path> home_dir();
// The value split like PATH (at ":"; an empty piece is an empty path).
std::vector<fs::path> split_path_list(std::string_view value);

struct ExampleCatalogEnvironment {
  std::vector<fs::path> persisted_source_roots;
  std::vector<fs::path> packaged_roots;
  std::optional<fs::path> current_dir;
  std::optional<fs::path> workspace_root;

  static ExampleCatalogEnvironment for_current_dir(std::optional<fs::path> current_dir,
                                                   std::optional<fs::path> workspace_root);
  // The environment with `roots` as its saved source roots (an earlier list is dropped, not
  // merged; an empty list clears it); the other fields are kept.
  static ExampleCatalogEnvironment with_persisted_source_roots(ExampleCatalogEnvironment environment,
                                                               std::vector<fs::path> roots);
};

enum class ExampleSourceRootSource { Environment, Persisted, DevDiscovery, Packaged };
enum class ExampleSourceRootStatus { Active, Ignored };

struct ExampleSourceRootDiagnostic {
  fs::path path;
  ExampleSourceRootSource source = ExampleSourceRootSource::Environment;
  ExampleSourceRootStatus status = ExampleSourceRootStatus::Active;
  std::string message;
};

struct NormalizedSourceRoot {
  fs::path path;
  bool direct = false;  // the root is an examples directory itself (holds registry.toml)
};

std::vector<fs::path> example_source_roots_from_environment();
std::expected<NormalizedSourceRoot, std::string> normalize_example_source_root(const fs::path& path);
std::vector<fs::path> dedupe_paths(const std::vector<fs::path>& paths);
// The value of `key = value` on one line of a manifest text (not parsed as TOML).
std::optional<std::string> assignment_value(std::string_view text, std::string_view key);
std::expected<void, std::string> validate_example_workspace(const fs::path& dir, const ExampleRegistryEntry& entry);

// ---- catalog --------------------------------------------------------------------------------

enum class ExampleAvailability { Installed, SourceCheckout, BundledPayload, Unavailable };
std::string_view availability_text(ExampleAvailability a);

struct ExampleCatalogEntry {
  ExampleRegistryEntry registry;
  bool installed = false;
  std::optional<std::string> installed_version;
  fs::path install_path;
  std::optional<fs::path> source_path;
  std::optional<fs::path> bundled_path;
  bool managed_install = false;
  ExampleAvailability availability = ExampleAvailability::Unavailable;
  std::optional<std::string> availability_diagnostic;
  std::vector<ExampleSourceRootDiagnostic> source_root_diagnostics;

  // Fails only when a path is not valid UTF-8.
  std::expected<void, std::string> write_json(core::json::Writer& w) const;
};

// A list of entries as one JSON array.
struct ExampleCatalog {
  std::vector<ExampleCatalogEntry> entries;
  std::expected<void, std::string> write_json(core::json::Writer& w) const;
};

Result<std::vector<ExampleCatalogEntry>> example_catalog(const ExampleCatalogEnvironment& environment);
Result<std::vector<ExampleCatalogEntry>> example_catalog_for_current_dir(std::optional<fs::path> current_dir,
                                                                         std::optional<fs::path> workspace_root);
Result<ExampleCatalogEntry> resolve_example_catalog_entry_with_environment(
    std::string_view query, const ExampleCatalogEnvironment& environment);
Result<ExampleCatalogEntry> resolve_example_catalog_entry(std::string_view query, std::optional<fs::path> current_dir,
                                                          std::optional<fs::path> workspace_root);

// ---- installation ---------------------------------------------------------------------------

struct ExampleInstallReport {
  std::string id;
  std::string app_id;
  fs::path target_path;
  bool installed = true;
  bool repaired = false;
  bool skipped = false;
  bool user_owned = false;
  std::string message;
  std::expected<void, std::string> write_json(core::json::Writer& w) const;
};

Result<ExampleInstallReport> install_example(std::string_view example, std::optional<fs::path> current_dir,
                                             std::optional<fs::path> workspace_root, bool repair, bool force);
Result<ExampleInstallReport> install_example_with_environment(std::string_view example,
                                                              const ExampleCatalogEnvironment& environment, bool repair,
                                                              bool force);

// Payload files: every level passes over ".tesmar", ".DS_Store" and names beginning with "._",
// and of the rest only regular files and directories (not what a link points at).
bool is_passed_over_name(const std::string& name);
// Copies the payload files of `source` into `destination`, creating it; `keep_existing` leaves a
// destination file that exists.
Result<void> copy_dir_all(const fs::path& source, const fs::path& destination, bool keep_existing);
// The payload files below `dir`, relative to `root`; `strip_prefix_code` names the catalog in the
// one failure that cannot happen for files found below the root.
Result<void> collect_digest_files(const fs::path& root, const fs::path& dir, std::vector<fs::path>& out,
                                  std::string_view strip_prefix_code = "examples");
// SHA-256, in lower-case hex, over each file's "/"-joined relative path, a 0 byte, its contents and
// a 0 byte, the files in component order.
Result<std::string> payload_digest(const fs::path& root, std::vector<fs::path> files);
Result<void> write_managed_install_metadata(const ExampleCatalogEntry& entry, const fs::path& source,
                                            const fs::path& target);
// Whole seconds since the Unix epoch; 0 when the clock reads earlier.
std::uint64_t unix_seconds_now();

// ---- Studio workspace list ------------------------------------------------------------------

struct StudioBundledExampleJson {
  std::string id;
  std::string display_name;
  std::string summary;
  bool deterministic_by_default = false;
  std::vector<std::string> requires_credentials;
  std::optional<std::string> installed_version;
  bool installed = false;
  std::optional<fs::path> install_path;
  std::expected<void, std::string> write_json(core::json::Writer& w) const;
};

struct ExampleSyncReport {
  fs::path workspace_root;
  fs::path config_path;
  std::vector<StudioBundledExampleJson> bundled_examples;
  std::expected<void, std::string> write_json(core::json::Writer& w) const;
};

std::vector<StudioBundledExampleJson> studio_bundled_examples_from_catalog(
    const std::vector<ExampleCatalogEntry>& entries, bool include_dev_only);
Result<ExampleSyncReport> sync_examples_workspace_config(std::optional<fs::path> current_dir,
                                                         std::optional<fs::path> workspace_root,
                                                         std::optional<fs::path> config_path);
Result<ExampleSyncReport> sync_examples_workspace_config_with_source_roots(std::optional<fs::path> current_dir,
                                                                           std::optional<fs::path> workspace_root,
                                                                           std::optional<fs::path> config_path,
                                                                           std::vector<fs::path> source_roots);
Result<std::vector<std::string>> bundle_specs_lines();

// ---- shared file helpers (also used by the template catalog) ---------------------------------

// The path as UTF-8 text, or nothing when it is not valid UTF-8.
std::optional<std::string> path_text(const fs::path& path);
// The path's text with invalid bytes replaced (for messages and comparisons).
std::string lossy_path_text(const fs::path& path);
// A coded catalog failure, shown whole ("examples.resolve.not_found: ...").
AppCommandError failure(std::string message);
AppCommandError create_path_failed(const fs::path& path, const std::string& error);
AppCommandError read_failed(const fs::path& path, const std::string& error);
AppCommandError write_failed(const fs::path& path, const std::string& error);
Result<void> make_directories(const fs::path& path);
// Writes the whole file, replacing an earlier one.
Result<void> write_artifact(const fs::path& path, std::string_view bytes);
// A JSON text of one string, or a failure naming the path when it is not UTF-8.
std::expected<void, std::string> write_path(core::json::Writer& w, const fs::path& path);

}  // namespace tesmar::cli::examples_catalog
