#include "shell/manifest/session_sections.hpp"

namespace tesmar::shell::manifest {
namespace {

void write_optional(core::json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  w.key(key);
  if (v)
    w.string(*v);
  else
    w.null();
}

void write_strings_unless_empty(core::json::Writer& w, std::string_view key, const std::vector<std::string>& items) {
  if (items.empty()) return;
  w.key(key);
  w.begin_array();
  for (const auto& s : items) w.string(s);
  w.end_array();
}

}  // namespace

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
  write_optional(w, "relation", relation);
  write_strings_unless_empty(w, "args", args);
  write_optional(w, "projection", projection);
  w.key("allow_unauthenticated_read");
  w.boolean(allow_unauthenticated_read);
  w.end_object();
}

void TesmarAgentInterfaceSessionLifecycleStateConfig::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("state", label(state));
  w.member("relation", relation);
  write_strings_unless_empty(w, "args", args);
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
  write_optional(w, "projection", projection);
  write_strings_unless_empty(w, "activity_relations", activity_relations);
  w.end_object();
}

}  // namespace tesmar::shell::manifest
