#include "shell/manifest/agent_interface_checks.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <utility>

#include "shell/manifest/session_start_checks.hpp"

namespace tesmar::shell::manifest {
namespace {

constexpr std::array<std::string_view, 5> kTrustedActorContext = {"actor_id", "actor_kind", "tenant_id", "session_id",
                                                                  "scopes"};

FieldResult fail(std::string path, std::string message) {
  return std::unexpected(ManifestError::invalid_field(std::move(path), std::move(message)));
}

std::string at(std::string_view path, std::size_t index) {
  return std::string(path) + "[" + std::to_string(index) + "]";
}

FieldResult check_write_policy(const std::string& path, const std::optional<std::string>& value,
                               const TesmarWritePolicies& write_policies) {
  if (!value) return {};
  return validate_declared_ref(path, *value, write_policies, "write policy");
}

FieldResult check_session_start(const std::string& interface_path, const TesmarAgentInterfaceConfig& interface,
                                const TesmarAgentInterfaceSessionStartConfig& start,
                                const TesmarWritePolicies& write_policies) {
  const std::string s = interface_path + ".session_start";
  if (auto r = validate_observation_kind(s + ".observation_kind", start.observation_kind); !r) return r;
  if (auto r = validate_append_target_template(s + ".append_target", start.append_target); !r) return r;
  if (auto r = validate_non_blank(s + ".source", start.source); !r) return r;

  const std::string context_path = s + ".required_actor_context";
  if (start.required_actor_context.empty()) {
    return fail(context_path, "session_start requires at least one trusted actor context field");
  }
  std::set<std::string_view> seen_context;
  for (std::size_t i = 0; i < start.required_actor_context.size(); ++i) {
    const std::string& field = start.required_actor_context[i];
    const std::string path = at(context_path, i);
    if (auto r = validate_identifier(path, field); !r) return r;
    if (std::find(kTrustedActorContext.begin(), kTrustedActorContext.end(), field) == kTrustedActorContext.end()) {
      return fail(path, "'" + field + "' is not a supported trusted actor context field for session_start");
    }
    if (!seen_context.insert(field).second)
      return fail(path, "actor context field '" + field + "' is declared more than once");
  }

  const std::string bindings_path = s + ".payload_bindings";
  if (start.payload_bindings.empty()) return fail(bindings_path, "session_start requires at least one payload binding");
  std::set<std::string_view> seen_fields;
  for (std::size_t i = 0; i < start.payload_bindings.size(); ++i) {
    const auto& binding = start.payload_bindings[i];
    const std::string b = at(bindings_path, i);
    if (auto r = validate_identifier(b + ".field", binding.field); !r) return r;
    if (!seen_fields.insert(binding.field).second) {
      return fail(b + ".field", "payload field '" + binding.field + "' is declared more than once");
    }
    if (auto r = validate_session_start_binding_ref(b + ".value", binding.value); !r) return r;
  }

  if (auto r = check_write_policy(s + ".start_write_policy", start.start_write_policy, write_policies); !r) return r;
  if (start.idempotency) {
    if (auto r = validate_session_start_idempotency(s, *start.idempotency); !r) return r;
  }
  return validate_session_start_append_target_policy(interface_path, interface.lineage_policy, start.append_target);
}

FieldResult check_authentication(const std::string& interface_path,
                                 const TesmarAgentInterfaceSessionAuthenticationConfig& auth,
                                 const TesmarProjections& projections) {
  const std::string u = interface_path + ".session_authentication";
  if (!auth.relation && !auth.projection) return fail(u, "session_authentication requires relation or projection");
  if (!auth.relation && auth.projection && !auth.args.empty()) {
    return fail(u + ".args", "session_authentication args require relation");
  }
  if (auth.relation) {
    if (auto r = validate_relation_name(u + ".relation", *auth.relation); !r) return r;
    if (auto r = validate_session_contract_args(u, auth.args); !r) return r;
  }
  if (auth.projection) return validate_declared_ref(u + ".projection", *auth.projection, projections, "projection");
  return {};
}

FieldResult check_lifecycle(const std::string& interface_path,
                            const TesmarAgentInterfaceSessionLifecycleConfig& lifecycle) {
  const std::string l = interface_path + ".session_lifecycle";
  if (lifecycle.states.empty()) return fail(l, "session_lifecycle requires at least one state mapping");
  std::set<std::pair<TesmarAgentSessionLifecycleState, std::string_view>> seen;
  for (std::size_t i = 0; i < lifecycle.states.size(); ++i) {
    const auto& mapping = lifecycle.states[i];
    const std::string t = l + ".states[" + std::to_string(i) + "]";
    if (auto r = validate_relation_name(t + ".relation", mapping.relation); !r) return r;
    if (auto r = validate_session_contract_args(t, mapping.args); !r) return r;
    if (!seen.emplace(mapping.state, mapping.relation).second) {
      return fail(t + ".relation", "session_lifecycle state '" + std::string(label(mapping.state)) +
                                       "' maps relation '" + mapping.relation + "' more than once");
    }
  }
  return {};
}

FieldResult check_timeline(const std::string& interface_path, const TesmarAgentInterfaceSessionTimelineConfig& timeline,
                           const TesmarProjections& projections) {
  const std::string m = interface_path + ".session_timeline";
  if (timeline.projection) {
    if (auto r = validate_declared_ref(m + ".projection", *timeline.projection, projections, "projection"); !r)
      return r;
  }
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < timeline.activity_relations.size(); ++i) {
    const std::string& relation = timeline.activity_relations[i];
    const std::string path = at(m + ".activity_relations", i);
    if (auto r = validate_relation_name(path, relation); !r) return r;
    if (!seen.insert(relation).second)
      return fail(path, "activity relation '" + relation + "' is declared more than once");
  }
  return {};
}

}  // namespace

FieldResult validate_agent_interface(std::string_view agent_path, std::string_view name,
                                     const TesmarAgentInterfaceConfig& interface, const TesmarProjections& projections,
                                     const TesmarWritePolicies& write_policies) {
  const std::string i = std::string(agent_path) + ".interfaces." + std::string(name);
  if (auto r = validate_identifier(i, name); !r) return r;
  if (auto r = validate_append_target_template(i + ".append_target", interface.append_target); !r) return r;
  if (auto r = validate_identifier(i + ".session_key", interface.session_key); !r) return r;
  if (auto r = validate_observation_kind(i + ".input_observation", interface.input_observation); !r) return r;
  if (auto r = validate_relation_name(i + ".output_relation", interface.output_relation); !r) return r;
  if (interface.terminal_predicate) {
    if (auto r = validate_relation_name(i + ".terminal_predicate", *interface.terminal_predicate); !r) return r;
    for (std::size_t k = 0; k < interface.terminal_key.size(); ++k) {
      if (auto r = validate_identifier(at(i + ".terminal_key", k), interface.terminal_key[k]); !r) return r;
    }
  } else if (!interface.terminal_key.empty()) {
    return fail(i + ".terminal_key", "terminal_key requires terminal_predicate");
  }
  if (auto r = validate_declared_ref(i + ".projection", interface.projection, projections, "projection"); !r) return r;
  if (auto r = check_write_policy(i + ".write_policy", interface.write_policy, write_policies); !r) return r;
  if (interface.session_start) {
    if (auto r = check_session_start(i, interface, *interface.session_start, write_policies); !r) return r;
  }
  if (interface.session_authentication) {
    if (auto r = check_authentication(i, *interface.session_authentication, projections); !r) return r;
  }
  if (interface.session_lifecycle) {
    if (auto r = check_lifecycle(i, *interface.session_lifecycle); !r) return r;
  }
  if (interface.session_timeline) {
    if (auto r = check_timeline(i, *interface.session_timeline, projections); !r) return r;
  }
  const bool fork_from = interface.lineage_policy == TesmarAgentInterfaceLineagePolicy::ForkFrom;
  if (fork_from && !interface.fork_source)
    return fail(i + ".fork_source", "fork_from lineage_policy requires fork_source");
  if (!fork_from && interface.fork_source) {
    return fail(i + ".fork_source", "fork_source is only valid when lineage_policy is fork_from");
  }
  return {};
}

}  // namespace tesmar::shell::manifest
