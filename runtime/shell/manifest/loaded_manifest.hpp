// `LoadedManifest`: one app's validated manifest together with its app directory, its
// mapper budgets and its source files per kind (sorted paths) and compiled glob matchers.
// A snapshot: loaded fresh by each command, request and reload, never changed afterwards.
// Also here: finding the app directory from any path inside it, and the reload a set of
// changed files needs.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "shell/manifest/glob.hpp"
#include "shell/manifest/manifest.hpp"
#include "shell/manifest/prompt_bundle.hpp"

namespace tesmar::shell::manifest {

inline constexpr std::string_view kManifestFileName = "tesmar.toml";

// The canonical app directory that contains `start` (the nearest one holding tesmar.toml). One
// found above the folder the search starts in is refused (`UntrustedManifest`) unless it and its
// folder belong to the user running the command or to root.
[[nodiscard]] std::expected<std::string, ManifestError> find_app_dir(std::string_view start);

// The kind of reload a change needs, in declaration order; precedence decides between them.
enum class ReloadPath : std::uint8_t { ManifestReload, SemanticRebuild, MapperReplay, PromptRefresh, FixtureRefresh };
std::string_view reload_path_name(ReloadPath p);        // "manifest_reload", ...
std::string_view reload_path_debug_name(ReloadPath p);  // "ManifestReload", ...
std::optional<ReloadPath> reload_path_from_name(std::string_view name);
int reload_path_precedence(ReloadPath p);
ReloadPath reload_path_for(SourceKind kind);
// The reload of highest precedence among the kinds; none for an empty list.
std::optional<ReloadPath> reload_path_for_changes(std::span<const SourceKind> kinds);

class LoadedManifest {
 public:
  [[nodiscard]] static std::expected<LoadedManifest, ManifestError> load(std::string_view app_dir);

  const std::string& app_dir() const { return app_dir_; }
  const std::string& manifest_path() const { return manifest_path_; }
  const TesmarManifest& manifest() const { return manifest_; }
  const MapperBudgets& mapper_budgets() const { return mapper_budgets_; }
  const std::map<SourceKind, std::vector<std::string>>& files() const { return files_; }
  const std::map<SourceKind, std::vector<GlobMatcher>>& matchers() const { return matchers_; }

  // The files of one kind; empty for `SourceKind::Manifest`.
  std::span<const std::string> files_for(SourceKind kind) const;
  // What a changed path is to the app; reads nothing but this record.
  std::optional<SourceKind> classify_path(std::string_view path) const;
  // The budget of the mapping script at `path` (by file stem), or the default budget.
  MapperResourceLimits mapper_limits_for_path(std::string_view path) const;

  // Reads the prompt and referenced schema files afresh on every call.
  [[nodiscard]] std::expected<PromptBundle, ManifestError> prompt_bundle() const;
  [[nodiscard]] std::expected<PromptBundleFile, ManifestError> prompt_bundle_file(std::string_view path) const;
  // Absent when no model is declared.
  [[nodiscard]] std::expected<std::optional<std::string>, ManifestError> prompt_bundle_digest() const;

  // Names of fixtures, schemas and mappers in the manifest must match listed files.
  [[nodiscard]] std::expected<void, ManifestError> validate_references() const;
  // The extra rules of `[enterprise] strict = true`; `document` is the manifest as a generic
  // value tree (its budget tables keep the keys the typed reading drops).
  [[nodiscard]] std::expected<void, ManifestError> validate_enterprise_strict_manifest(
      const core::json::Value& document) const;

 private:
  std::string app_dir_;
  std::string manifest_path_;
  TesmarManifest manifest_;
  MapperBudgets mapper_budgets_;
  std::map<SourceKind, std::vector<std::string>> files_;
  std::map<SourceKind, std::vector<GlobMatcher>> matchers_;
};

}  // namespace tesmar::shell::manifest
