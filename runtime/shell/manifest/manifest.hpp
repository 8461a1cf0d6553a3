// `TesmarManifest`: the decoded `tesmar.toml`, its fifteen top-level keys with their tables,
// and the checks of the tables this module owns outright (source paths, Studio settings,
// retention, strict mode switch). `LoadedManifest` (loaded_manifest.hpp) validates it as a
// whole and adds the app's files.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/manifest/agent_config.hpp"
#include "shell/manifest/capability_config.hpp"
#include "shell/manifest/manifest_error.hpp"
#include "shell/manifest/mapper_resource_limits.hpp"
#include "shell/manifest/projections.hpp"
#include "shell/manifest/write_policies.hpp"

namespace tesmar::shell::manifest {

// `[paths]`: glob patterns per source kind, exactly as written (defaults are not stored).
struct TesmarPathConfig {
  std::vector<std::string> ontology;
  std::vector<std::string> mappings;
  std::vector<std::string> prompts;
  std::vector<std::string> schemas;
  std::vector<std::string> fixtures;
  std::vector<std::string> helpers;

  const std::vector<std::string>& patterns_for(SourceKind kind) const;
  friend bool operator==(const TesmarPathConfig&, const TesmarPathConfig&) = default;
};

// "[paths].ontology", ... for the six source-list kinds.
std::string paths_label(SourceKind kind);
// The patterns used when a kind's list is empty.
std::vector<std::string> default_patterns(SourceKind kind);
// The manifest's list when it has an entry, else the defaults.
std::vector<std::string> effective_patterns(const TesmarPathConfig& paths, SourceKind kind);

enum class TesmarStudioOperatorActions : std::uint8_t { Disabled, Enabled };

struct TesmarStudioDisplayConfig {
  std::optional<std::string> name;
  std::optional<std::string> accent_color;
  friend bool operator==(const TesmarStudioDisplayConfig&, const TesmarStudioDisplayConfig&) = default;
};

struct TesmarStudioLocalDevSeedConfig {
  std::string lineage;
  std::string fixture;
  std::uint64_t head = 0;
  friend bool operator==(const TesmarStudioLocalDevSeedConfig&, const TesmarStudioLocalDevSeedConfig&) = default;
};

struct TesmarStudioConfig {
  std::optional<std::string> default_example;
  TesmarStudioDisplayConfig display;
  std::vector<TesmarStudioLocalDevSeedConfig> local_dev_seeds;
  TesmarStudioOperatorActions operator_actions = TesmarStudioOperatorActions::Disabled;
  friend bool operator==(const TesmarStudioConfig&, const TesmarStudioConfig&) = default;
};

struct TesmarRetentionConfig {
  std::optional<std::string> archive_after;  // kept as written
  friend bool operator==(const TesmarRetentionConfig&, const TesmarRetentionConfig&) = default;
};

struct TesmarEnterpriseConfig {
  bool strict = false;
  friend bool operator==(const TesmarEnterpriseConfig&, const TesmarEnterpriseConfig&) = default;
};

using MapperBudgets = std::map<std::string, MapperResourceLimits, std::less<>>;

struct TesmarManifest {
  std::string app_id;
  std::string app_version;
  TesmarPathConfig paths;
  TesmarCapabilityConfig capabilities;
  TesmarResourceConfig resources;
  EffectRetryPolicies retry_policies;
  TesmarStudioConfig studio;
  TesmarRetentionConfig retention;
  TesmarEnterpriseConfig enterprise;
  MapperBudgets mapper_budgets;
  TesmarProjections projections;
  TesmarWritePolicies write_policies;
  TesmarAgents agents;
  TesmarAgentTools sensors;
  TesmarAgentTools proposers;

  // Decodes the text of `tesmar.toml` without validating it; errors are `ManifestError::Parse`.
  [[nodiscard]] static std::expected<TesmarManifest, ManifestError> parse(std::string_view text);
  // The table checks, in their fixed order; the first failure is returned.
  [[nodiscard]] std::expected<void, ManifestError> validate() const;

  friend bool operator==(const TesmarManifest&, const TesmarManifest&) = default;
};

// Whether a relative path, read component by component, never leaves the directory it is
// relative to (no root, no ".." above it).
bool stays_within_app_root(std::string_view relative);
// Lexical check that every pattern is non-blank and stays inside the app directory.
[[nodiscard]] std::expected<void, ManifestError> validate_glob_entries(std::string_view label,
                                                                       const std::vector<std::string>& patterns);
// `[retention].archive_after`, when set, must be a positive window such as "30d".
[[nodiscard]] std::expected<void, ManifestError> validate_retention_window(
    const std::optional<std::string>& archive_after);
// Studio display settings and local dev seeds.
[[nodiscard]] std::expected<void, ManifestError> validate_studio_settings(const TesmarStudioConfig& studio);

// Path components as the manifest compares paths: separators collapse, "." components go,
// a leading "/" is a root component "/" of its own, ".." stays.
std::vector<std::string_view> path_components(std::string_view path);
// The key under which paths are compared: "." dropped, separators collapsed, ".." kept.
std::string normalize_relative_path(std::string_view path);
// `path` relative to `root` (whole components), with "/" separators; `path` whole otherwise.
std::string render_relative_path(std::string_view root, std::string_view path);

}  // namespace tesmar::shell::manifest
