#include "shell/manifest/manifest_error.hpp"

namespace tesmar::shell::manifest {

std::array<SourceKind, 6> source_kinds() {
  return {SourceKind::Ontology, SourceKind::Mappings, SourceKind::Helpers,
          SourceKind::Prompts,  SourceKind::Schemas,  SourceKind::Fixtures};
}

std::string_view source_kind_name(SourceKind kind) {
  switch (kind) {
    case SourceKind::Manifest:
      return "manifest";
    case SourceKind::Ontology:
      return "ontology";
    case SourceKind::Mappings:
      return "mappings";
    case SourceKind::Helpers:
      return "helpers";
    case SourceKind::Prompts:
      return "prompts";
    case SourceKind::Schemas:
      return "schemas";
    case SourceKind::Fixtures:
      return "fixtures";
  }
  return "";
}

ManifestError ManifestError::invalid_field(std::string field, std::string message) {
  ManifestError e;
  e.kind = Kind::InvalidField;
  e.field = std::move(field);
  e.detail = std::move(message);
  return e;
}

ManifestError ManifestError::with_path(Kind kind, std::string path, std::string detail) {
  ManifestError e;
  e.kind = kind;
  e.path = std::move(path);
  e.detail = std::move(detail);
  return e;
}

ManifestError ManifestError::with_pattern(Kind kind, std::string pattern, std::string detail) {
  ManifestError e;
  e.kind = kind;
  e.pattern = std::move(pattern);
  e.detail = std::move(detail);
  return e;
}

ManifestError ManifestError::parse(std::string detail) {
  ManifestError e;
  e.kind = Kind::Parse;
  e.detail = std::move(detail);
  return e;
}

ManifestError ManifestError::capability(std::string detail) {
  ManifestError e;
  e.kind = Kind::Capability;
  e.detail = std::move(detail);
  return e;
}

ManifestError ManifestError::enterprise_strict(std::string message) {
  ManifestError e;
  e.kind = Kind::EnterpriseStrict;
  e.detail = std::move(message);
  return e;
}

ManifestError ManifestError::path_escapes_root(std::string pattern, std::string path, std::string root) {
  ManifestError e;
  e.kind = Kind::PathEscapesRoot;
  e.pattern = std::move(pattern);
  e.path = std::move(path);
  e.root = std::move(root);
  return e;
}

ManifestError ManifestError::untrusted_manifest(std::string manifest, std::string folder, bool folder_is_foreign,
                                                std::string owner) {
  ManifestError e;
  e.kind = Kind::UntrustedManifest;
  e.path = std::move(manifest);
  e.root = std::move(folder);
  e.field = folder_is_foreign ? "folder" : "";
  e.detail = std::move(owner);
  return e;
}

std::string message(const ManifestError& e) {
  using K = ManifestError::Kind;
  switch (e.kind) {
    case K::AppDirNotFound:
      return "could not locate tesmar.toml from " + e.path;
    case K::Canonicalize:
      return "could not canonicalize " + e.path + ": " + e.detail;
    case K::ReadManifest:
      return "failed to read manifest " + e.path + ": " + e.detail;
    case K::ReadSource:
      return "failed to read source file " + e.path + ": " + e.detail;
    case K::Parse:
      return "failed to parse tesmar.toml: " + e.detail;
    case K::Capability:
      return "invalid capability declaration in tesmar.toml: " + e.detail;
    case K::InvalidField:
      return e.field + ": " + e.detail;
    case K::EnterpriseStrict:
      return "enterprise strict mode: " + e.detail;
    case K::InvalidGlob:
      return "invalid glob pattern '" + e.pattern + "': " + e.detail;
    case K::GlobPattern:
      return "failed to expand glob pattern '" + e.pattern + "': " + e.detail;
    case K::GlobEntry:
      return "failed to read a matched path for '" + e.pattern + "': " + e.detail;
    case K::CanonicalizeMatch:
      return "failed to canonicalize matched path " + e.path + ": " + e.detail;
    case K::PathEscapesRoot:
      return "matched path " + e.path + " from glob '" + e.pattern + "' escapes app root " + e.root;
    case K::UntrustedManifest:
      return "refusing " + e.path + " found above the start directory: " + (e.field == "folder" ? "its folder" : "it") +
             " is owned by " + e.detail + ", not by the current user or root; start the command in " + e.root +
             " to use it";
  }
  return {};
}

}  // namespace tesmar::shell::manifest
