// Projections: named, declared read views of an app's derived state (`[projections.<name>]`).
// The records as the manifest holds them, their JSON form (the input of projection digests,
// so byte-exact) and the load-time checks local to each projection.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/json/writer.hpp"
#include "shell/manifest/field_rules.hpp"

namespace tesmar::shell::manifest {

// "current" (the only accepted name) or a fixed head number.
struct TesmarProjectionHeadConfig {
  std::variant<std::string, std::uint64_t> value;
  bool is_named() const { return std::holds_alternative<std::string>(value); }
  friend bool operator==(const TesmarProjectionHeadConfig&, const TesmarProjectionHeadConfig&) = default;
};

enum class TesmarProjectionEvaluatorConfig : std::uint8_t { Committed };
enum class TesmarProjectionProvenancePolicy : std::uint8_t { PolicyFiltered, DenyTraversal, DigestOnly };
std::string_view provenance_policy_name(TesmarProjectionProvenancePolicy p);

struct TesmarProjectionSourceConfig {
  std::string lineage;
  TesmarProjectionEvaluatorConfig evaluator = TesmarProjectionEvaluatorConfig::Committed;
  TesmarProjectionHeadConfig head;
  void write_json(core::json::Writer& w) const;
  friend bool operator==(const TesmarProjectionSourceConfig&, const TesmarProjectionSourceConfig&) = default;
};

struct TesmarProjectionImportConfig {
  std::string name;
  std::string projection;
  std::string lineage;
  std::optional<TesmarProjectionEvaluatorConfig> evaluator;
  TesmarProjectionHeadConfig head;
  void write_json(core::json::Writer& w) const;
  friend bool operator==(const TesmarProjectionImportConfig&, const TesmarProjectionImportConfig&) = default;
};

struct TesmarProjectionRelationConfig {
  std::string relation;
  std::optional<std::string> from;
  std::optional<std::string> allow;
  std::vector<std::string> args;
  void write_json(core::json::Writer& w) const;
  friend bool operator==(const TesmarProjectionRelationConfig&, const TesmarProjectionRelationConfig&) = default;
};

struct TesmarProjectionFreshnessConfig {
  std::optional<std::uint64_t> max_lag_ms;
  bool block_effects_on_stale = false;
  void write_json(core::json::Writer& w) const;
  friend bool operator==(const TesmarProjectionFreshnessConfig&, const TesmarProjectionFreshnessConfig&) = default;
};

struct TesmarProjectionConfig {
  std::optional<std::string> description;
  TesmarProjectionSourceConfig source;
  std::vector<TesmarProjectionImportConfig> imports;
  std::vector<std::string> actor_bindings;
  std::vector<TesmarProjectionRelationConfig> relations;
  std::vector<TesmarProjectionRelationConfig> event_overrides;
  std::optional<TesmarProjectionProvenancePolicy> provenance;
  std::optional<std::string> redaction;
  std::optional<TesmarProjectionFreshnessConfig> freshness;

  void write_json(core::json::Writer& w) const;
  std::string to_json(core::json::Layout layout = core::json::Layout::Compact) const;
  friend bool operator==(const TesmarProjectionConfig&, const TesmarProjectionConfig&) = default;
};

using TesmarProjections = std::map<std::string, TesmarProjectionConfig, std::less<>>;

FieldResult validate_projection_configs(const TesmarProjections& projections);
FieldResult validate_projection_relation(std::string_view field, const TesmarProjectionRelationConfig& entry);
FieldResult validate_projection_relation_source(std::string_view field, const TesmarProjectionRelationConfig& entry,
                                                const std::set<std::string, std::less<>>& import_names);

}  // namespace tesmar::shell::manifest
