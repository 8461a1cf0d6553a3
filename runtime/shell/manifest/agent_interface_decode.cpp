#include "shell/manifest/agent_interface_decode.hpp"

#include <array>

#include "shell/manifest/manifest_decode.hpp"
#include "shell/manifest/record_fields.hpp"

namespace tesmar::shell::manifest {
namespace {

using namespace record_fields;

constexpr std::array<std::string_view, 2> kInterfaceTypes = {"chat", "review_handoff"};
constexpr std::array<std::string_view, 3> kLineagePolicies = {"shared", "per_session", "fork_from"};
constexpr std::array<std::string_view, 2> kRunModes = {"until_quiescent", "manual"};
constexpr std::array<std::string_view, 2> kStreamingModes = {"state_events", "state_events_and_raw_tokens"};
constexpr std::array<std::string_view, 3> kStartIdempotencyModes = {"none", "optional", "required"};
constexpr std::array<std::string_view, 4> kLifecycleStates = {"active", "paused", "revoked", "ended"};

// Every record here reads its array form field by field (a field with a default may be missing
// at the end, any other field may not) and refuses a date-time as an unknown key.
RecordShape positional_shape(std::string_view type_name) {
  RecordShape s = shape(type_name);
  s.positional_by_field = true;
  s.datetime_as_private_key = true;
  return s;
}

Read<TesmarAgentInterfaceSessionStartPayloadBindingConfig> read_payload_binding(const toml::node& n,
                                                                                const std::string& p) {
  TesmarAgentInterfaceSessionStartPayloadBindingConfig v;
  const std::array fields = {text("field", v.field), text("value", v.value), defaulted(flag("optional", v.optional))};
  if (auto r = toml_read::read_record(n, p, positional_shape("TesmarAgentInterfaceSessionStartPayloadBindingConfig"),
                                      fields);
      !r) {
    return std::unexpected(r.error());
  }
  return v;
}

Read<TesmarAgentInterfaceSessionStartIdempotencyConfig> read_start_idempotency(const toml::node& n,
                                                                               const std::string& p) {
  TesmarAgentInterfaceSessionStartIdempotencyConfig v;
  std::optional<TesmarAgentInterfaceSessionStartIdempotencyMode> mode;
  const std::array fields = {
      enumeration("mode", mode, "TesmarAgentInterfaceSessionStartIdempotencyMode", kStartIdempotencyModes, true),
      defaulted(texts("key_fields", v.key_fields))};
  if (auto r =
          toml_read::read_record(n, p, positional_shape("TesmarAgentInterfaceSessionStartIdempotencyConfig"), fields);
      !r) {
    return std::unexpected(r.error());
  }
  v.mode = *mode;
  return v;
}

Read<TesmarAgentInterfaceSessionStartConfig> read_session_start(const toml::node& n, const std::string& p) {
  TesmarAgentInterfaceSessionStartConfig v;
  Field create_lineage = flag("create_lineage", v.create_lineage);
  create_lineage.required = true;
  Field actor_context = texts("required_actor_context", v.required_actor_context);
  actor_context.required = true;
  Field bindings = list_of("payload_bindings", v.payload_bindings, &read_payload_binding);
  bindings.required = true;
  const std::array fields = {text("observation_kind", v.observation_kind),
                             text("append_target", v.append_target),
                             create_lineage,
                             text("source", v.source),
                             actor_context,
                             bindings,
                             optional_text("start_write_policy", v.start_write_policy),
                             optional_record("idempotency", v.idempotency, &read_start_idempotency)};
  if (auto r = toml_read::read_record(n, p, positional_shape("TesmarAgentInterfaceSessionStartConfig"), fields); !r) {
    return std::unexpected(r.error());
  }
  return v;
}

Read<TesmarAgentInterfaceSessionAuthenticationConfig> read_authentication(const toml::node& n, const std::string& p) {
  TesmarAgentInterfaceSessionAuthenticationConfig v;
  const std::array fields = {defaulted(flag("required", v.required)), optional_text("relation", v.relation),
                             defaulted(texts("args", v.args)), optional_text("projection", v.projection),
                             defaulted(flag("allow_unauthenticated_read", v.allow_unauthenticated_read))};
  if (auto r =
          toml_read::read_record(n, p, positional_shape("TesmarAgentInterfaceSessionAuthenticationConfig"), fields);
      !r) {
    return std::unexpected(r.error());
  }
  return v;
}

Read<TesmarAgentInterfaceSessionLifecycleStateConfig> read_lifecycle_state(const toml::node& n, const std::string& p) {
  TesmarAgentInterfaceSessionLifecycleStateConfig v;
  std::optional<TesmarAgentSessionLifecycleState> state;
  const std::array fields = {enumeration("state", state, "TesmarAgentSessionLifecycleState", kLifecycleStates, true),
                             text("relation", v.relation), defaulted(texts("args", v.args))};
  if (auto r =
          toml_read::read_record(n, p, positional_shape("TesmarAgentInterfaceSessionLifecycleStateConfig"), fields);
      !r) {
    return std::unexpected(r.error());
  }
  v.state = *state;
  return v;
}

Read<TesmarAgentInterfaceSessionLifecycleConfig> read_lifecycle(const toml::node& n, const std::string& p) {
  TesmarAgentInterfaceSessionLifecycleConfig v;
  const std::array fields = {defaulted(list_of("states", v.states, &read_lifecycle_state))};
  if (auto r = toml_read::read_record(n, p, positional_shape("TesmarAgentInterfaceSessionLifecycleConfig"), fields);
      !r) {
    return std::unexpected(r.error());
  }
  return v;
}

Read<TesmarAgentInterfaceSessionTimelineConfig> read_timeline(const toml::node& n, const std::string& p) {
  TesmarAgentInterfaceSessionTimelineConfig v;
  const std::array fields = {optional_text("projection", v.projection),
                             defaulted(texts("activity_relations", v.activity_relations))};
  if (auto r = toml_read::read_record(n, p, positional_shape("TesmarAgentInterfaceSessionTimelineConfig"), fields);
      !r) {
    return std::unexpected(r.error());
  }
  return v;
}

}  // namespace

toml_read::Read<TesmarAgentInterfaceConfig> read_agent_interface(const toml::node& n, const std::string& p) {
  TesmarAgentInterfaceConfig v;
  std::optional<TesmarAgentInterfaceType> type;
  std::optional<TesmarAgentInterfaceLineagePolicy> lineage_policy;
  std::optional<TesmarAgentInterfaceRunMode> run;
  const std::array fields = {
      enumeration("type", type, "TesmarAgentInterfaceType", kInterfaceTypes, true),
      text("append_target", v.append_target),
      enumeration("lineage_policy", lineage_policy, "TesmarAgentInterfaceLineagePolicy", kLineagePolicies, true),
      optional_record("fork_source", v.fork_source, &read_projection_source),
      text("session_key", v.session_key),
      text("input_observation", v.input_observation),
      text("output_relation", v.output_relation),
      text("projection", v.projection),
      optional_text("write_policy", v.write_policy),
      defaulted(optional_text("terminal_predicate", v.terminal_predicate)),
      defaulted(texts("terminal_key", v.terminal_key)),
      defaulted(optional_record("session_start", v.session_start, &read_session_start)),
      defaulted(optional_record("session_authentication", v.session_authentication, &read_authentication)),
      defaulted(optional_record("session_lifecycle", v.session_lifecycle, &read_lifecycle)),
      defaulted(optional_record("session_timeline", v.session_timeline, &read_timeline)),
      enumeration("run", run, "TesmarAgentInterfaceRunMode", kRunModes, true),
      enumeration("streaming", v.streaming, "TesmarAgentInterfaceStreamingMode", kStreamingModes)};
  if (auto r = toml_read::read_record(n, p, positional_shape("TesmarAgentInterfaceConfig"), fields); !r) {
    return std::unexpected(r.error());
  }
  v.type = *type;
  v.lineage_policy = *lineage_policy;
  v.run = *run;
  return v;
}

}  // namespace tesmar::shell::manifest
