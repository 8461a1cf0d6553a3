// The prompt bundle: an app's model-facing text assets (prompt files, the schema files its
// models use, one format entry per model) and the digest that identifies them in run
// records and model requests. Assembled by `LoadedManifest::prompt_bundle`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/writer.hpp"

namespace tesmar::shell::manifest {

inline constexpr std::string_view kPromptBundleVersion = "tesmar_prompt_bundle_v1";
inline constexpr std::string_view kPromptBundleDigestTag = "tesmar-prompt-bundle:v1";

struct PromptBundleFile {
  std::string path;  // relative to the app directory, "/" separators
  std::string content;
  void write_json(core::json::Writer& w) const;
  friend bool operator==(const PromptBundleFile&, const PromptBundleFile&) = default;
};

struct PromptModelFacingFormat {
  std::string model_ref;
  std::optional<std::string> provider_ref;
  std::optional<std::string> structured_output_schema_ref;
  // Absent optional keys are left out.
  void write_json(core::json::Writer& w) const;
  friend bool operator==(const PromptModelFacingFormat&, const PromptModelFacingFormat&) = default;
};

struct PromptBundle {
  std::string version;
  std::vector<PromptBundleFile> prompt_files;
  std::vector<PromptBundleFile> schema_files;
  std::vector<PromptModelFacingFormat> model_facing_format;

  void write_json(core::json::Writer& w) const;
  std::string to_json(core::json::Layout layout = core::json::Layout::Compact) const;
  // "sha256:" and the hex SHA-256 of the tag "tesmar-prompt-bundle:v1" followed directly by the
  // compact JSON in declared key order (not the canonical form).
  std::string digest() const;
  // The content of the first schema file whose path is the trimmed, normalised reference;
  // borrowed from the bundle.
  std::optional<std::string_view> schema_content(std::string_view schema_ref) const;
  friend bool operator==(const PromptBundle&, const PromptBundle&) = default;
};

}  // namespace tesmar::shell::manifest
