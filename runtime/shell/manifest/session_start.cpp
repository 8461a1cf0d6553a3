#include "shell/manifest/session_start.hpp"

#include "core/json/codec.hpp"

namespace tesmar::shell::manifest {

std::string_view label(TesmarAgentInterfaceSessionStartIdempotencyMode mode) {
  switch (mode) {
    case TesmarAgentInterfaceSessionStartIdempotencyMode::None:
      return "none";
    case TesmarAgentInterfaceSessionStartIdempotencyMode::Optional:
      return "optional";
    case TesmarAgentInterfaceSessionStartIdempotencyMode::Required:
      return "required";
  }
  return "none";
}

void TesmarAgentInterfaceSessionStartPayloadBindingConfig::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("field", field);
  w.member("value", value);
  w.key("optional");
  w.boolean(optional);
  w.end_object();
}

void TesmarAgentInterfaceSessionStartIdempotencyConfig::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("mode", label(mode));
  core::json::write_member(w, "key_fields", key_fields);
  w.end_object();
}

void TesmarAgentInterfaceSessionStartConfig::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("observation_kind", observation_kind);
  w.member("append_target", append_target);
  w.key("create_lineage");
  w.boolean(create_lineage);
  w.member("source", source);
  core::json::write_member(w, "required_actor_context", required_actor_context);
  w.key("payload_bindings");
  w.begin_array();
  for (const auto& b : payload_bindings) b.write_json(w);
  w.end_array();
  w.key("start_write_policy");
  if (start_write_policy)
    w.string(*start_write_policy);
  else
    w.null();
  w.key("idempotency");
  if (idempotency)
    idempotency->write_json(w);
  else
    w.null();
  w.end_object();
}

std::string TesmarAgentInterfaceSessionStartConfig::to_json(core::json::Layout layout) const {
  core::json::Writer w(layout);
  write_json(w);
  return w.take_text();
}

core::json::Value TesmarAgentInterfaceSessionStartConfig::to_json_value() const {
  core::json::Writer w = core::json::Writer::tree();
  write_json(w);
  return w.take_value();
}

}  // namespace tesmar::shell::manifest
