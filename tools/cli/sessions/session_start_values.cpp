#include "cli/sessions/session_start_values.hpp"

#include "cli/serve/request_params.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::sessions {
namespace {

using core::json::Object;
using core::json::Value;
using shell::manifest::TesmarAgentInterfaceSessionStartIdempotencyMode;

std::optional<Value> present(Value v) {
  if (v.is_null()) return std::nullopt;
  return v;
}

std::optional<Value> optional_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return Value(*text);
}

Value nullable(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

Value scopes_array(const ProjectionActorContext& actor) {
  core::json::Array scopes;
  for (const auto& s : actor.scopes) scopes.emplace_back(s);
  return Value(std::move(scopes));
}

}  // namespace

std::optional<Value> session_start_binding_value(std::string_view reference, const ProjectionActorContext& actor,
                                                 const SessionValues& ids, const Object& metadata) {
  const auto dot = reference.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view prefix = reference.substr(0, dot);
  const std::string_view name = reference.substr(dot + 1);
  if (prefix == "session") {
    if (name == "agent_id") return Value(ids.agent_id);
    if (name == "interface_id") return Value(ids.interface_id);
    if (name == "session_id") return Value(ids.session_id);
    if (name == "lineage_id") return Value(ids.lineage_id);
    return std::nullopt;
  }
  if (prefix == "actor") {
    if (name == "actor_id") return optional_text(actor.actor_id);
    if (name == "actor_kind") {
      if (!actor.actor_kind) return std::nullopt;
      return Value(std::string(serve::actor_kind_text(*actor.actor_kind)));
    }
    if (name == "session_id") return optional_text(actor.session_id);
    if (name == "tenant_id") return optional_text(actor.tenant_id);
    if (name == "scopes") return scopes_array(actor);
    if (name == "source") return Value(std::string(serve::actor_source_text(actor.source)));
    return std::nullopt;
  }
  if (prefix == "metadata") {
    const Object* object = &metadata;
    const Value* found = nullptr;
    std::size_t start = 0;
    while (true) {
      const auto next = name.find('.', start);
      const std::string_view key = name.substr(start, next == std::string_view::npos ? next : next - start);
      if (!object) return std::nullopt;
      const auto it = object->find(key);
      if (it == object->end()) return std::nullopt;
      found = &it->second;
      if (next == std::string_view::npos) break;
      object = found->is_object() ? &found->as_object() : nullptr;
      start = next + 1;
    }
    return present(*found);
  }
  return std::nullopt;
}

std::expected<Value, ServeError> session_start_payload(
    const std::vector<shell::manifest::TesmarAgentInterfaceSessionStartPayloadBindingConfig>& bindings,
    const ProjectionActorContext& actor, const SessionValues& ids, const Object& metadata) {
  Object payload;
  for (const auto& binding : bindings) {
    auto value = session_start_binding_value(binding.value, actor, ids, metadata);
    if (value) {
      payload.insert_or_assign(binding.field, std::move(*value));
    } else if (!binding.optional) {
      return std::unexpected(agent_interface_invalid("session_start payload binding '" + binding.field +
                                                     "' references unavailable value '" + binding.value + "'"));
    }
  }
  return Value(std::move(payload));
}

std::expected<SessionStartIdempotency, ServeError> session_start_idempotency(
    const shell::manifest::TesmarAgentInterfaceSessionStartConfig& start, const SessionValues& ids,
    const ProjectionActorContext& actor, const Object& metadata, const Value& payload,
    const std::optional<std::string>& client_key, const std::string& actor_context_digest) {
  if (!start.idempotency || start.idempotency->mode == TesmarAgentInterfaceSessionStartIdempotencyMode::None) {
    return SessionStartIdempotency{};
  }
  Object key_fields;
  for (const auto& field : start.idempotency->key_fields) {
    std::optional<Value> value;
    if (field == "agent_id") {
      value = Value(ids.agent_id);
    } else if (field == "interface_id") {
      value = Value(ids.interface_id);
    } else {
      value = session_start_binding_value(field, actor, ids, metadata);
    }
    if (!value) {
      return std::unexpected(
          agent_interface_invalid("session_start idempotency key field '" + field + "' is unavailable"));
    }
    key_fields.insert_or_assign(field, std::move(*value));
  }
  if (start.idempotency->mode == TesmarAgentInterfaceSessionStartIdempotencyMode::Optional && !client_key &&
      start.idempotency->key_fields.empty()) {
    return SessionStartIdempotency{};
  }
  Object identity;
  identity.emplace("schema", "tesmar.session_start_idempotency_identity.v1");
  identity.emplace("agent_id", ids.agent_id);
  identity.emplace("interface_id", ids.interface_id);
  identity.emplace("session_id", ids.session_id);
  identity.emplace("lineage_id", ids.lineage_id);
  identity.emplace("key_fields", Value(std::move(key_fields)));
  identity.emplace("client_idempotency_key", nullable(client_key));
  const std::string identity_text = core::json::write_compact(Value(identity));
  Object digest;
  digest.emplace("schema", "tesmar.session_start_idempotency_digest.v1");
  digest.emplace("identity", Value(std::move(identity)));
  digest.emplace("actor_context_digest", actor_context_digest);
  digest.emplace("observation_kind", start.observation_kind);
  digest.emplace("append_target", start.append_target);
  digest.emplace("payload", payload);
  SessionStartIdempotency out;
  out.idempotency_key = "session-start:" + serve::sha256_prefixed(identity_text).substr(7);
  out.idempotency_digest = serve::sha256_prefixed(core::json::write_compact(Value(std::move(digest))));
  out.idempotency_algorithm = "sha256";
  return out;
}

app::ObserveWritePolicyContext session_start_write_policy_context(const std::string& policy,
                                                                  const ProjectionActorContext& actor,
                                                                  const SessionValues& ids, const Object& metadata) {
  auto context = serve::observe_write_policy_from_actor_context(policy, actor);
  for (const auto& [key, value] : metadata) {
    context.write_metadata.insert_or_assign(key, serve::write_policy_metadata_value(value));
  }
  context.write_metadata.insert_or_assign("agent_id", ids.agent_id);
  context.write_metadata.insert_or_assign("interface_id", ids.interface_id);
  context.write_metadata.insert_or_assign("session_id", ids.session_id);
  return context;
}

std::string agent_session_actor_context_digest(const ProjectionActorContext& actor) {
  Object fields;
  fields.emplace("actor_id", nullable(actor.actor_id));
  fields.emplace("actor_kind",
                 actor.actor_kind ? Value(std::string(serve::actor_kind_text(*actor.actor_kind))) : Value());
  fields.emplace("scopes", scopes_array(actor));
  fields.emplace("session_id", nullable(actor.session_id));
  fields.emplace("source", std::string(serve::actor_source_text(actor.source)));
  fields.emplace("tenant_id", nullable(actor.tenant_id));
  return serve::sha256_prefixed("tesmar-session-actor-context:v1" +
                                core::json::write_compact(Value(std::move(fields))));
}

}  // namespace tesmar::cli::sessions
