// The app's project manifest: finding the app directory, reading and validating `tesmar.toml`,
// listing the app's source files per kind, classifying changed paths for hot reload and
// assembling the prompt bundle. Every command that works on an app, the development session,
// the development server and the Studio start here (`LoadedManifest::load`).
//
// This header holds the one error type of the module and the source kinds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tesmar::shell::manifest {

// The kinds of file an app is made of. The order is the order of every scan over kinds.
enum class SourceKind : std::uint8_t { Manifest, Ontology, Mappings, Helpers, Prompts, Schemas, Fixtures };

// The six kinds that `[paths]` lists, in scan order.
std::array<SourceKind, 6> source_kinds();
// "ontology", "mappings", ... ("manifest" for the manifest itself).
std::string_view source_kind_name(SourceKind kind);

// The error of discovery, loading, validation and prompt-bundle reading.
struct ManifestError {
  enum class Kind : std::uint8_t {
    AppDirNotFound,     // path = canonical start
    Canonicalize,       // path, detail = I/O error
    ReadManifest,       // path, detail
    ReadSource,         // path, detail
    Parse,              // detail = TOML reader error
    Capability,         // detail = capability error text
    InvalidField,       // field, detail = message
    EnterpriseStrict,   // detail = message
    InvalidGlob,        // pattern, detail
    GlobPattern,        // pattern, detail
    GlobEntry,          // pattern, detail
    CanonicalizeMatch,  // path, detail
    PathEscapesRoot,    // pattern, path, root
    // A manifest above the start directory that another user owns: path = the manifest, root =
    // its folder, field = "folder" when the folder is the foreign one, detail = the owner.
    UntrustedManifest,
  };
  Kind kind = Kind::InvalidField;
  std::string path;
  std::string field;
  std::string pattern;
  std::string root;
  std::string detail;

  static ManifestError invalid_field(std::string field, std::string message);
  static ManifestError with_path(Kind kind, std::string path, std::string detail = {});
  static ManifestError with_pattern(Kind kind, std::string pattern, std::string detail);
  static ManifestError parse(std::string detail);
  static ManifestError capability(std::string detail);
  static ManifestError enterprise_strict(std::string message);
  static ManifestError path_escapes_root(std::string pattern, std::string path, std::string root);
  static ManifestError untrusted_manifest(std::string manifest, std::string folder, bool folder_is_foreign,
                                          std::string owner);

  friend bool operator==(const ManifestError&, const ManifestError&) = default;
};
std::string message(const ManifestError& e);

}  // namespace tesmar::shell::manifest
