#include "shell/manifest/manifest.hpp"

#include <set>

#include "core/text/utf8.hpp"
#include "shell/manifest/field_rules.hpp"
#include "shell/manifest/manifest_decode.hpp"
#include "shell/manifest/value_syntax.hpp"

namespace tesmar::shell::manifest {
namespace {

using Check = std::expected<void, ManifestError>;

std::unexpected<ManifestError> fail(std::string field, std::string message) {
  return std::unexpected(ManifestError::invalid_field(std::move(field), std::move(message)));
}

// Text with ill-formed UTF-8 bytes replaced by U+FFFD.
std::string lossy_utf8(std::string_view s) {
  if (core::text::is_valid_utf8(s)) return std::string(s);
  std::string out;
  while (!s.empty()) {
    const std::size_t n = core::text::utf8_sequence_length(s);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      s.remove_prefix(1);
    } else {
      out.append(s.substr(0, n));
      s.remove_prefix(n);
    }
  }
  return out;
}

}  // namespace

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.starts_with('/')) out.push_back("/");
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::string_view c =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!c.empty() && c != ".") out.push_back(c);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

namespace {

// Provider scripts are read from the app directory joined with the script path, so a path that
// leaves the app (an absolute path, or ".." above the root) would let the manifest read any file.
Check check_script_location(const std::string& field, const std::optional<std::string>& script) {
  if (script && !core::text::is_blank(*script) && !stays_within_app_root(core::text::trim(*script))) {
    return fail(field, "script '" + *script + "' must stay within the app root");
  }
  return {};
}

Check check_resources(const TesmarResourceConfig& resources) {
  for (const auto& [name, http] : resources.http) {
    const std::string l = "[resources.http." + name + "]";
    if (auto r = validate_optional_url(l + ".base_url", http.base_url); !r) return r;
    if (auto r = validate_optional_replay_mode(l + ".replay", http.replay); !r) return r;
    if (auto r = validate_optional_http_tls_policy(l + ".tls", http.tls); !r) return r;
    if (auto r = validate_allowed_hosts(l + ".allowed_hosts", http.allowed_hosts); !r) return r;
    if (http.provider_mode) {
      if (auto r = check_script_location(l + ".provider_mode.script", http.provider_mode->script); !r) return r;
    }
  }
  for (const auto& [name, model] : resources.model) {
    const std::string l = "[resources.model." + name + "]";
    if (model.provider) {
      if (auto r = validate_non_blank(l + ".provider", *model.provider); !r) return r;
    }
    if (auto r = validate_required_non_blank(l + ".model", model.model); !r) return r;
    if (auto r = validate_optional_url(l + ".base_url", model.base_url); !r) return r;
    if (model.schema) {
      if (auto r = validate_non_blank(l + ".schema", *model.schema); !r) return r;
    }
    if (auto r = validate_optional_replay_mode(l + ".replay", model.replay); !r) return r;
    if (model.provider_mode) {
      const std::string field = l + ".provider_mode.script";
      if (model.provider_mode->mode == TesmarModelProviderKind::Deterministic) {
        if (auto r = validate_required_non_blank(field, model.provider_mode->script); !r) return r;
      } else if (model.provider_mode->script) {
        if (auto r = validate_non_blank(field, *model.provider_mode->script); !r) return r;
      }
      if (auto r = check_script_location(field, model.provider_mode->script); !r) return r;
    }
  }
  return {};
}

}  // namespace

const std::vector<std::string>& TesmarPathConfig::patterns_for(SourceKind kind) const {
  static const std::vector<std::string> kNone;
  switch (kind) {
    case SourceKind::Ontology:
      return ontology;
    case SourceKind::Mappings:
      return mappings;
    case SourceKind::Helpers:
      return helpers;
    case SourceKind::Prompts:
      return prompts;
    case SourceKind::Schemas:
      return schemas;
    case SourceKind::Fixtures:
      return fixtures;
    case SourceKind::Manifest:
      break;
  }
  return kNone;
}

std::string paths_label(SourceKind kind) { return "[paths]." + std::string(source_kind_name(kind)); }

std::vector<std::string> default_patterns(SourceKind kind) {
  switch (kind) {
    case SourceKind::Ontology:
      return {"ontology/*.dh"};
    case SourceKind::Mappings:
      return {"mappings/*.rhai"};
    case SourceKind::Helpers:
      return {"helpers/*.rhai", "helpers/*.wasm"};
    case SourceKind::Prompts:
      return {"prompts/*.md"};
    case SourceKind::Schemas:
      return {"schemas/*.json"};
    case SourceKind::Fixtures:
      return {"fixtures/*.jsonl"};
    case SourceKind::Manifest:
      break;
  }
  return {};
}

std::vector<std::string> effective_patterns(const TesmarPathConfig& paths, SourceKind kind) {
  const auto& written = paths.patterns_for(kind);
  return written.empty() ? default_patterns(kind) : written;
}

std::expected<TesmarManifest, ManifestError> TesmarManifest::parse(std::string_view text) {
  auto document = toml_read::parse_document(text);
  if (!document) return std::unexpected(ManifestError::parse(toml_read::message(document.error())));
  auto decoded = decode_manifest(**document);
  if (!decoded) return std::unexpected(ManifestError::parse(toml_read::message(decoded.error())));
  return std::move(*decoded);
}

bool stays_within_app_root(std::string_view relative) {
  std::size_t depth = 0;
  for (std::string_view c : path_components(relative)) {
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

Check validate_glob_entries(std::string_view label, const std::vector<std::string>& patterns) {
  for (const auto& pattern : patterns) {
    if (auto r = validate_non_blank(label, pattern); !r) return r;
    if (!stays_within_app_root(pattern)) {
      return fail(std::string(label), "pattern '" + pattern + "' must stay within the app root");
    }
  }
  return {};
}

Check validate_retention_window(const std::optional<std::string>& archive_after) {
  constexpr std::string_view kField = "[retention].archive_after";
  if (!archive_after) return {};
  if (auto r = validate_non_blank(kField, *archive_after); !r) return r;
  if (auto seconds = parse_archive_after(*archive_after); !seconds) return fail(std::string(kField), seconds.error());
  return {};
}

Check validate_studio_settings(const TesmarStudioConfig& studio) {
  if (studio.default_example) {
    if (auto r = validate_non_blank("[studio].default_example", *studio.default_example); !r) return r;
  }
  if (studio.display.name) {
    if (auto r = validate_non_blank("[studio.display].name", *studio.display.name); !r) return r;
  }
  if (auto r = validate_optional_hex_color(studio.display.accent_color); !r) return r;
  std::set<std::string, std::less<>> lineages;
  for (std::size_t i = 0; i < studio.local_dev_seeds.size(); ++i) {
    const auto& seed = studio.local_dev_seeds[i];
    const std::string l = "[studio.local_dev_seeds." + std::to_string(i) + "]";
    if (auto r = validate_non_blank(l + ".lineage", seed.lineage); !r) return r;
    if (auto r = validate_non_blank(l + ".fixture", seed.fixture); !r) return r;
    if (seed.head == 0) return fail(l + ".head", "must be greater than 0");
    if (!lineages.insert(seed.lineage).second) {
      return fail(l + ".lineage", "lineage '" + seed.lineage + "' has more than one Studio Local Dev seed");
    }
  }
  return {};
}

Check TesmarManifest::validate() const {
  if (auto r = validate_non_blank("app_id", app_id); !r) return r;
  if (auto r = validate_non_blank("app_version", app_version); !r) return r;
  for (SourceKind kind : source_kinds()) {
    if (auto r = validate_glob_entries(paths_label(kind), paths.patterns_for(kind)); !r) return r;
  }
  if (auto r = validate_studio_settings(studio); !r) return r;
  if (auto r = validate_retention_window(retention.archive_after); !r) return r;
  if (auto r = validate_retry_policy_configs(retry_policies); !r) return fail("retry_policies", message(r.error()));
  if (auto r = validate_projection_configs(projections); !r) return r;
  if (auto r = validate_write_policy_configs(write_policies); !r) return r;
  if (auto r = validate_agent_configs(agents, sensors, proposers, projections, write_policies); !r) return r;
  for (const auto& [name, limits] : mapper_budgets) {
    if (core::text::is_blank(name)) return fail("[mapper_budgets]", "mapper names must not be blank");
    if (auto r = limits.validate(); !r) return fail("[mapper_budgets." + name + "]", message(r.error()));
  }
  if (auto r = check_resources(resources); !r) return r;
  return validate_capabilities_with_retry_policies(capabilities, resources, retry_policies);
}

std::string normalize_relative_path(std::string_view path) {
  std::string out;
  bool first = true;
  for (std::string_view c : path_components(path)) {
    if (!first) out += '/';
    first = false;
    out += lossy_utf8(c);
  }
  return out;
}

std::string render_relative_path(std::string_view root, std::string_view path) {
  const auto rc = path_components(root);
  const auto pc = path_components(path);
  std::string rest;
  bool prefix = rc.size() <= pc.size();
  for (std::size_t i = 0; prefix && i < rc.size(); ++i) prefix = rc[i] == pc[i];
  if (prefix) {
    for (std::size_t i = rc.size(); i < pc.size(); ++i) {
      if (i > rc.size()) rest += '/';
      rest += pc[i];
    }
  } else {
    rest = std::string(path);
  }
  std::string out = lossy_utf8(rest);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

}  // namespace tesmar::shell::manifest
