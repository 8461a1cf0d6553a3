// The session sections of an agent interface besides `session_start`: how a session proves it
// is authenticated (`session_authentication`), which relation facts move it between lifecycle
// states (`session_lifecycle`) and how its timeline is read (`session_timeline`), with their
// JSON forms. Read by the manifest decoder; checked by agent_interface_checks; read by the
// session API for its authentication and lifecycle receipts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/writer.hpp"

namespace tesmar::shell::manifest {

struct TesmarAgentInterfaceSessionAuthenticationConfig {
  bool required = false;
  std::optional<std::string> relation;
  std::vector<std::string> args;  // session contract arguments of the evidence fact
  std::optional<std::string> projection;
  bool allow_unauthenticated_read = false;

  // Absent texts are null; an empty `args` is left out.
  void write_json(core::json::Writer& w) const;
  friend bool operator==(const TesmarAgentInterfaceSessionAuthenticationConfig&,
                         const TesmarAgentInterfaceSessionAuthenticationConfig&) = default;
};

enum class TesmarAgentSessionLifecycleState { Active, Paused, Revoked, Ended };
// "active", "paused", "revoked", "ended"
std::string_view label(TesmarAgentSessionLifecycleState state);

struct TesmarAgentInterfaceSessionLifecycleStateConfig {
  TesmarAgentSessionLifecycleState state = TesmarAgentSessionLifecycleState::Active;
  std::string relation;
  std::vector<std::string> args;

  // An empty `args` is left out.
  void write_json(core::json::Writer& w) const;
  friend bool operator==(const TesmarAgentInterfaceSessionLifecycleStateConfig&,
                         const TesmarAgentInterfaceSessionLifecycleStateConfig&) = default;
};

struct TesmarAgentInterfaceSessionLifecycleConfig {
  std::vector<TesmarAgentInterfaceSessionLifecycleStateConfig> states;

  // An empty `states` is left out, so a lifecycle without states is `{}`.
  void write_json(core::json::Writer& w) const;
  friend bool operator==(const TesmarAgentInterfaceSessionLifecycleConfig&,
                         const TesmarAgentInterfaceSessionLifecycleConfig&) = default;
};

struct TesmarAgentInterfaceSessionTimelineConfig {
  std::optional<std::string> projection;
  std::vector<std::string> activity_relations;

  // An absent projection is null; an empty `activity_relations` is left out.
  void write_json(core::json::Writer& w) const;
  friend bool operator==(const TesmarAgentInterfaceSessionTimelineConfig&,
                         const TesmarAgentInterfaceSessionTimelineConfig&) = default;
};

}  // namespace tesmar::shell::manifest
