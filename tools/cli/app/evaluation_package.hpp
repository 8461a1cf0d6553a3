// The evaluation package: one self-contained document ("tesmar_evaluation_package_v1") with
// everything needed to evaluate an app: identity and digests, prompt bundle, runtime contract,
// the manifest text, the rule program and every ontology, mapper, helper, prompt and schema
// source with its digest. The snapshot loader builds the same content record and keeps it: its
// `artifact_digest` is the app's runtime package digest, so a package exported from an unchanged
// app carries exactly that digest. The export re-reads each packaged file and refuses to write
// when one changed since the load, so a package never pairs new text with old digests.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/app_command_error.hpp"
#include "cli/lang/ir.hpp"
#include "core/json/writer.hpp"
#include "shell/manifest/loaded_manifest.hpp"
#include "shell/manifest/prompt_bundle.hpp"
#include "shell/mapper/mapper_contract.hpp"

namespace tesmar::cli::app {

inline constexpr std::string_view kEvaluationPackageVersion = "tesmar_evaluation_package_v1";

struct PackagedSourceFile {
  std::string path;            // app-relative, "/" separators
  std::string content_digest;  // hash_prefixed_bytes("source_file", bytes)
  std::string contents;
  void write_json(core::json::Writer& w) const;
};

struct PackagedHelperFile {
  std::string path;
  std::string content_digest;  // hash_prefixed_bytes("helper_file", bytes)
  std::string encoding;        // "utf8" or "base64"
  std::string contents;        // the text, or standard padded base64 of the bytes
  void write_json(core::json::Writer& w) const;
};

// The reported part of a mapper's budget (the expression depth is not reported).
struct MapperLimitsReport {
  std::uint64_t max_operations = 0;
  std::uint64_t max_string_size = 0;
  std::uint64_t max_array_size = 0;
  std::uint64_t payload_limit = 0;
  std::uint64_t timeout_ms = 0;
  void write_json(core::json::Writer& w) const;
};
MapperLimitsReport mapper_limits_report(const shell::manifest::MapperResourceLimits& limits);

struct PackagedMapper {
  std::string name;
  std::string path;
  std::string semantic_digest;
  MapperLimitsReport limits;
  std::vector<shell::mapper::MapperAcceptanceClass> relay_classes;
  PackagedSourceFile source;
  void write_json(core::json::Writer& w) const;
};

struct RuntimeContractProjection {
  std::string projection_digest;
  shell::manifest::TesmarProjectionConfig declaration;
};

struct RuntimeContractContent {
  std::map<std::string, RuntimeContractProjection> projections;
  shell::manifest::TesmarWritePolicies write_policies;
  shell::manifest::TesmarAgents agents;
  shell::manifest::TesmarAgentTools sensors;
  shell::manifest::TesmarAgentTools proposers;
  void write_json(core::json::Writer& w) const;
};

// The digested part of the package, keys in this order.
struct EvaluationPackageContent {
  std::string version{kEvaluationPackageVersion};
  std::string app_id;
  std::string app_version;
  std::string evaluator_digest;
  std::optional<std::string> prompt_bundle_digest;
  shell::manifest::PromptBundle prompt_bundle;
  RuntimeContractContent runtime_contract;
  PackagedSourceFile manifest;
  lang::ir::Program ontology_ir;
  std::vector<PackagedSourceFile> ontology_files;
  std::vector<PackagedMapper> mappers;
  std::vector<PackagedHelperFile> helper_files;
  std::vector<PackagedSourceFile> prompt_files;
  std::vector<PackagedSourceFile> schema_files;
  // The members in declared order, without the enclosing braces.
  void write_members(core::json::Writer& w) const;
  std::string to_compact_json() const;
};

// The written document: `generated_at` and `package_digest`, then the content.
struct EvaluationPackageArtifact {
  std::string generated_at;
  std::string package_digest;
  EvaluationPackageContent content;
  std::string to_pretty_json() const;
};

// hash_prefixed_bytes("artifact", compact JSON of the content).
std::string artifact_digest(const EvaluationPackageContent& content);

std::expected<PackagedSourceFile, AppCommandError> package_source_file(const std::filesystem::path& app_dir,
                                                                       const std::filesystem::path& path);
std::expected<PackagedHelperFile, AppCommandError> package_helper_file(const std::filesystem::path& app_dir,
                                                                       const std::filesystem::path& path);
std::expected<RuntimeContractContent, AppCommandError> package_runtime_contract(
    const shell::manifest::TesmarManifest& manifest);

// One mapper as the snapshot compiled it; its source is read from disk.
struct MapperPackageInput {
  std::string name;
  std::string path;
  std::string semantic_digest;
  std::vector<shell::mapper::MapperAcceptanceClass> relay_classes;
};

// Builds the content record from the loaded app, reading every packaged file from disk.
std::expected<EvaluationPackageContent, AppCommandError> build_evaluation_package_content(
    const shell::manifest::LoadedManifest& loaded, const shell::manifest::PromptBundle& prompt_bundle,
    const std::optional<std::string>& prompt_bundle_digest, const lang::ir::Program& program,
    const std::string& evaluator_digest, const std::vector<MapperPackageInput>& mappers);

// Every packaged file must still hold the bytes `content` recorded: the first one that cannot be
// read fails with its read error, the first one that differs with SourceChanged.
std::expected<void, AppCommandError> check_packaged_sources_unchanged(const std::filesystem::path& app_dir,
                                                                      const EvaluationPackageContent& content);

}  // namespace tesmar::cli::app
