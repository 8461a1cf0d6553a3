#include "shell/manifest/session_sections.hpp"

#include "core/json/codec.hpp"

namespace tesmar::shell::manifest {
std::string_view label(TesmarAgentSessionLifecycleState state) {
  switch (state) {
    case TesmarAgentSessionLifecycleState::Active:
      return "active";
    case TesmarAgentSessionLifecycleState::Paused:
      return "paused";
    case TesmarAgentSessionLifecycleState::Revoked:
      return "revoked";
    case TesmarAgentSessionLifecycleState::Ended:
      return "ended";
  }
  return "active";
}

void TesmarAgentInterfaceSessionAuthenticationConfig::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.key("required");
  w.boolean(required);
  core::json::write_member(w, "relation", relation);
  core::json::write_unless_empty(w, "args", args);
  core::json::write_member(w, "projection", projection);
  w.key("allow_unauthenticated_read");
  w.boolean(allow_unauthenticated_read);
  w.end_object();
}

void TesmarAgentInterfaceSessionLifecycleStateConfig::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("state", label(state));
  w.member("relation", relation);
  core::json::write_unless_empty(w, "args", args);
  w.end_object();
}

void TesmarAgentInterfaceSessionLifecycleConfig::write_json(core::json::Writer& w) const {
  w.begin_object();
  if (!states.empty()) {
    w.key("states");
    w.begin_array();
    for (const auto& s : states) s.write_json(w);
    w.end_array();
  }
  w.end_object();
}

void TesmarAgentInterfaceSessionTimelineConfig::write_json(core::json::Writer& w) const {
  w.begin_object();
  core::json::write_member(w, "projection", projection);
  core::json::write_unless_empty(w, "activity_relations", activity_relations);
  w.end_object();
}

}  // namespace tesmar::shell::manifest
