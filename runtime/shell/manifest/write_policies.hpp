// Write policies (`[write_policies.<id>]`): the conditions under which observations may be
// appended to a lineage. The records, their JSON form (part of the package runtime contract)
// and the load-time validation; enforcement at append time belongs to the command layer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/writer.hpp"
#include "shell/manifest/field_rules.hpp"

namespace tesmar::shell::manifest {

enum class TesmarWritePolicyWriterKind : std::uint8_t { Client, Agent, Sensor, Proposer, System };
enum class TesmarWritePolicyIdempotencyMode : std::uint8_t { None, Optional, Required };
enum class TesmarWritePolicyDeniedMode : std::uint8_t { RejectAppend };

std::string_view writer_kind_name(TesmarWritePolicyWriterKind k);
std::string_view idempotency_mode_name(TesmarWritePolicyIdempotencyMode m);
std::string_view denied_mode_name(TesmarWritePolicyDeniedMode m);

struct TesmarWriteObservationConfig {
  std::string kind;
  std::optional<std::string> allow;
  std::vector<std::string> args;
  friend bool operator==(const TesmarWriteObservationConfig&, const TesmarWriteObservationConfig&) = default;
};

struct TesmarWritePolicyIdempotencyConfig {
  TesmarWritePolicyIdempotencyMode mode = TesmarWritePolicyIdempotencyMode::None;
  std::optional<std::string> key_field;
  friend bool operator==(const TesmarWritePolicyIdempotencyConfig&,
                         const TesmarWritePolicyIdempotencyConfig&) = default;
};

struct TesmarWritePolicyConfig {
  std::optional<std::string> description;
  std::optional<TesmarWritePolicyWriterKind> writer_kind;
  std::string append_target;
  std::vector<TesmarWriteObservationConfig> direct_observations;
  std::vector<std::string> writes;
  std::vector<std::string> contributes_to;
  std::vector<std::string> required_metadata;
  std::optional<TesmarWritePolicyIdempotencyConfig> idempotency;
  std::optional<TesmarWritePolicyDeniedMode> on_denied;

  void write_json(core::json::Writer& w) const;
  std::string to_json(core::json::Layout layout = core::json::Layout::Compact) const;
  friend bool operator==(const TesmarWritePolicyConfig&, const TesmarWritePolicyConfig&) = default;
};

using TesmarWritePolicies = std::map<std::string, TesmarWritePolicyConfig, std::less<>>;

FieldResult validate_write_policy_configs(const TesmarWritePolicies& policies);

// Whether two relay write surfaces cover a common relation ("candidate.offer.*" and
// "candidate.offer.amount" do; "candidate.offer.*" and "candidate.offer" do not).
bool relay_write_surfaces_overlap(std::string_view a, std::string_view b);

}  // namespace tesmar::shell::manifest
