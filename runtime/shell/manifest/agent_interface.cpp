#include "shell/manifest/agent_interface.hpp"

namespace tesmar::shell::manifest {

std::string_view label(TesmarAgentInterfaceType type) {
  return type == TesmarAgentInterfaceType::Chat ? "chat" : "review_handoff";
}

std::string_view label(TesmarAgentInterfaceLineagePolicy policy) {
  switch (policy) {
    case TesmarAgentInterfaceLineagePolicy::Shared:
      return "shared";
    case TesmarAgentInterfaceLineagePolicy::PerSession:
      return "per_session";
    case TesmarAgentInterfaceLineagePolicy::ForkFrom:
      return "fork_from";
  }
  return "shared";
}

std::string_view label(TesmarAgentInterfaceRunMode run) {
  return run == TesmarAgentInterfaceRunMode::UntilQuiescent ? "until_quiescent" : "manual";
}

std::string_view label(TesmarAgentInterfaceStreamingMode streaming) {
  return streaming == TesmarAgentInterfaceStreamingMode::StateEvents ? "state_events" : "state_events_and_raw_tokens";
}

void TesmarAgentInterfaceConfig::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("type", label(type));
  w.member("append_target", append_target);
  w.member("lineage_policy", label(lineage_policy));
  w.key("fork_source");
  if (fork_source)
    fork_source->write_json(w);
  else
    w.null();
  w.member("session_key", session_key);
  w.member("input_observation", input_observation);
  w.member("output_relation", output_relation);
  w.member("projection", projection);
  w.key("write_policy");
  if (write_policy)
    w.string(*write_policy);
  else
    w.null();
  if (terminal_predicate) w.member("terminal_predicate", *terminal_predicate);
  if (!terminal_key.empty()) {
    w.key("terminal_key");
    w.begin_array();
    for (const auto& k : terminal_key) w.string(k);
    w.end_array();
  }
  if (session_start) {
    w.key("session_start");
    session_start->write_json(w);
  }
  if (session_authentication) {
    w.key("session_authentication");
    session_authentication->write_json(w);
  }
  if (session_lifecycle) {
    w.key("session_lifecycle");
    session_lifecycle->write_json(w);
  }
  if (session_timeline) {
    w.key("session_timeline");
    session_timeline->write_json(w);
  }
  w.member("run", label(run));
  w.key("streaming");
  if (streaming)
    w.string(label(*streaming));
  else
    w.null();
  w.end_object();
}

std::string TesmarAgentInterfaceConfig::to_json(core::json::Layout layout) const {
  core::json::Writer w(layout);
  write_json(w);
  return w.take_text();
}

}  // namespace tesmar::shell::manifest
