// The migration package: one lineage of an app described for re-creation elsewhere
// ("tesmar_migration_package_v1"). It refers by path and digest to the evaluation package and
// the lineage's redacted observations (both written beside it under `generated/tesmar-v1`), to
// the bundle of a fresh verification run and to every source file of the app, and states the
// semantic identity of the exported state, what an importer must support and check, and what a
// re-import must reproduce. Written by `export migration-package` (and the cloud export).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/app_command_error.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::app {

struct MigrationAppFileRef {
  std::string path;         // app-relative
  std::string source_kind;  // "manifest", "ontology", "mapping", "helper", "prompt", "schema", "fixture"
  std::string digest;       // file_artifact_digest
  void write_json(core::json::Writer& w) const;
};

struct MigrationArtifactRef {
  std::string path;
  std::string digest;  // under "artifact", of the bytes read back from disk
  std::string media_type;
  std::uint64_t bytes = 0;
  void write_json(core::json::Writer& w) const;
};

// Reads the file back and names it.
std::expected<MigrationArtifactRef, AppCommandError> migration_artifact_ref(const std::filesystem::path& app_dir,
                                                                            const std::filesystem::path& file,
                                                                            std::string media_type);

// `lineage` defaults to "default"; it must exist. Returns the package's app-relative path.
std::expected<std::string, AppCommandError> execute_export_migration_package(const std::filesystem::path& start,
                                                                             const std::optional<std::string>& lineage);

}  // namespace tesmar::cli::app
