// Agent interfaces: the named entry points (`[agents.<id>.interfaces.<name>]`) through which
// outside actors hold chat or review hand-off sessions with an agent, with their enumerations,
// nested session sections and JSON form. The JSON form is folded into the interface
// declaration digest of the inspection commands, so its key order and null/omission rules are
// fixed. Read by the manifest decoder, checked by agent_interface_checks, used by the session API.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/writer.hpp"
#include "shell/manifest/projections.hpp"
#include "shell/manifest/session_sections.hpp"
#include "shell/manifest/session_start.hpp"

namespace tesmar::shell::manifest {

enum class TesmarAgentInterfaceType { Chat, ReviewHandoff };
enum class TesmarAgentInterfaceLineagePolicy { Shared, PerSession, ForkFrom };
enum class TesmarAgentInterfaceRunMode { UntilQuiescent, Manual };
enum class TesmarAgentInterfaceStreamingMode { StateEvents, StateEventsAndRawTokens };

// The strings the manifest and the JSON form use, also the labels of reports.
std::string_view label(TesmarAgentInterfaceType type);                // "chat", "review_handoff"
std::string_view label(TesmarAgentInterfaceLineagePolicy policy);     // "shared", "per_session", "fork_from"
std::string_view label(TesmarAgentInterfaceRunMode run);              // "until_quiescent", "manual"
std::string_view label(TesmarAgentInterfaceStreamingMode streaming);  // "state_events", "state_events_and_raw_tokens"

struct TesmarAgentInterfaceConfig {
  TesmarAgentInterfaceType type = TesmarAgentInterfaceType::Chat;
  std::string append_target;
  TesmarAgentInterfaceLineagePolicy lineage_policy = TesmarAgentInterfaceLineagePolicy::Shared;
  std::optional<TesmarProjectionSourceConfig> fork_source;
  std::string session_key;
  std::string input_observation;
  std::string output_relation;
  std::string projection;
  std::optional<std::string> write_policy;
  std::optional<std::string> terminal_predicate;
  std::vector<std::string> terminal_key;
  std::optional<TesmarAgentInterfaceSessionStartConfig> session_start;
  std::optional<TesmarAgentInterfaceSessionAuthenticationConfig> session_authentication;
  std::optional<TesmarAgentInterfaceSessionLifecycleConfig> session_lifecycle;
  std::optional<TesmarAgentInterfaceSessionTimelineConfig> session_timeline;
  TesmarAgentInterfaceRunMode run = TesmarAgentInterfaceRunMode::UntilQuiescent;
  std::optional<TesmarAgentInterfaceStreamingMode> streaming;

  // Keys in declaration order. `fork_source`, `write_policy` and `streaming` are null when
  // absent; `terminal_predicate`, an empty `terminal_key` and absent session sections are left out.
  void write_json(core::json::Writer& w) const;
  std::string to_json(core::json::Layout layout = core::json::Layout::Compact) const;
  friend bool operator==(const TesmarAgentInterfaceConfig&, const TesmarAgentInterfaceConfig&) = default;
};

}  // namespace tesmar::shell::manifest
