// The `session_start` table of an agent interface: how a session on the interface is opened
// (the start observation, its lineage, the trusted actor context a start needs, the payload
// bindings, the admitting write policy, the idempotency of repeated starts) and its JSON forms.
// Read by the manifest decoder; checked by session_start_checks; read by the session API.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/writer.hpp"

namespace tesmar::shell::manifest {

enum class TesmarAgentInterfaceSessionStartIdempotencyMode { None, Optional, Required };
// "none", "optional", "required"
std::string_view label(TesmarAgentInterfaceSessionStartIdempotencyMode mode);

struct TesmarAgentInterfaceSessionStartPayloadBindingConfig {
  std::string field;
  std::string value;  // a binding reference: actor., session. or metadata. and a dotted path
  bool optional = false;

  void write_json(core::json::Writer& w) const;
  friend bool operator==(const TesmarAgentInterfaceSessionStartPayloadBindingConfig&,
                         const TesmarAgentInterfaceSessionStartPayloadBindingConfig&) = default;
};

struct TesmarAgentInterfaceSessionStartIdempotencyConfig {
  TesmarAgentInterfaceSessionStartIdempotencyMode mode = TesmarAgentInterfaceSessionStartIdempotencyMode::None;
  std::vector<std::string> key_fields;  // binding references, or "interface_id" / "agent_id"

  void write_json(core::json::Writer& w) const;
  friend bool operator==(const TesmarAgentInterfaceSessionStartIdempotencyConfig&,
                         const TesmarAgentInterfaceSessionStartIdempotencyConfig&) = default;
};

struct TesmarAgentInterfaceSessionStartConfig {
  std::string observation_kind;
  std::string append_target;  // lineage template; "{session_id}" is its only binding
  bool create_lineage = false;
  std::string source;
  std::vector<std::string> required_actor_context;
  std::vector<TesmarAgentInterfaceSessionStartPayloadBindingConfig> payload_bindings;
  std::optional<std::string> start_write_policy;
  std::optional<TesmarAgentInterfaceSessionStartIdempotencyConfig> idempotency;

  // All eight keys in declaration order; absent optionals are null.
  void write_json(core::json::Writer& w) const;
  std::string to_json(core::json::Layout layout = core::json::Layout::Compact) const;
  // The same keys and values as a value tree (its objects hold keys in byte order).
  core::json::Value to_json_value() const;
  friend bool operator==(const TesmarAgentInterfaceSessionStartConfig&,
                         const TesmarAgentInterfaceSessionStartConfig&) = default;
};

}  // namespace tesmar::shell::manifest
