#include "shell/manifest/write_policies.hpp"

#include <set>

#include "core/json/codec.hpp"

namespace tesmar::shell::manifest {
namespace {

std::unexpected<ManifestError> fail(std::string field, std::string message) {
  return std::unexpected(ManifestError::invalid_field(std::move(field), std::move(message)));
}

bool is_wildcard(std::string_view s) { return s.size() >= 2 && s.ends_with(".*"); }
std::string_view stem_of(std::string_view s) { return is_wildcard(s) ? s.substr(0, s.size() - 2) : s; }

// `wildcard` covers `other` when other's stem continues the wildcard's stem after a ".".
bool covers(std::string_view wildcard, std::string_view other) {
  const std::string_view w = stem_of(wildcard);
  const std::string_view o = stem_of(other);
  return o.size() > w.size() && o.starts_with(w) && o[w.size()] == '.';
}

}  // namespace

std::string_view writer_kind_name(TesmarWritePolicyWriterKind k) {
  switch (k) {
    case TesmarWritePolicyWriterKind::Client:
      return "client";
    case TesmarWritePolicyWriterKind::Agent:
      return "agent";
    case TesmarWritePolicyWriterKind::Sensor:
      return "sensor";
    case TesmarWritePolicyWriterKind::Proposer:
      return "proposer";
    case TesmarWritePolicyWriterKind::System:
      return "system";
  }
  return "";
}

std::string_view idempotency_mode_name(TesmarWritePolicyIdempotencyMode m) {
  switch (m) {
    case TesmarWritePolicyIdempotencyMode::None:
      return "none";
    case TesmarWritePolicyIdempotencyMode::Optional:
      return "optional";
    case TesmarWritePolicyIdempotencyMode::Required:
      return "required";
  }
  return "";
}

std::string_view denied_mode_name(TesmarWritePolicyDeniedMode) { return "reject_append"; }

void TesmarWritePolicyConfig::write_json(core::json::Writer& w) const {
  w.begin_object();
  core::json::write_member(w, "description", description);
  w.key("writer_kind");
  if (writer_kind)
    w.string(writer_kind_name(*writer_kind));
  else
    w.null();
  w.member("append_target", append_target);
  w.key("direct_observations");
  w.begin_array();
  for (const auto& o : direct_observations) {
    w.begin_object();
    w.member("kind", o.kind);
    core::json::write_member(w, "allow", o.allow);
    core::json::write_member(w, "args", o.args);
    w.end_object();
  }
  w.end_array();
  core::json::write_member(w, "writes", writes);
  core::json::write_member(w, "contributes_to", contributes_to);
  core::json::write_member(w, "required_metadata", required_metadata);
  w.key("idempotency");
  if (idempotency) {
    w.begin_object();
    w.member("mode", idempotency_mode_name(idempotency->mode));
    core::json::write_member(w, "key_field", idempotency->key_field);
    w.end_object();
  } else {
    w.null();
  }
  w.key("on_denied");
  if (on_denied)
    w.string(denied_mode_name(*on_denied));
  else
    w.null();
  w.end_object();
}

std::string TesmarWritePolicyConfig::to_json(core::json::Layout layout) const {
  core::json::Writer w(layout);
  write_json(w);
  return w.take_text();
}

bool relay_write_surfaces_overlap(std::string_view a, std::string_view b) {
  const bool wa = is_wildcard(a);
  const bool wb = is_wildcard(b);
  if (!wa && !wb) return a == b;
  if (wa && wb && stem_of(a) == stem_of(b)) return true;
  return (wa && covers(a, b)) || (wb && covers(b, a));
}

FieldResult validate_write_policy_configs(const TesmarWritePolicies& policies) {
  for (const auto& [id, policy] : policies) {
    const std::string p = "[write_policies." + id + "]";
    if (auto r = validate_identifier(p, id); !r) return r;
    if (policy.description) {
      if (auto r = validate_non_blank(p + ".description", *policy.description); !r) return r;
    }
    if (auto r = validate_non_blank(p + ".append_target", policy.append_target); !r) return r;
    std::set<std::string, std::less<>> kinds;
    for (std::size_t i = 0; i < policy.direct_observations.size(); ++i) {
      const auto& o = policy.direct_observations[i];
      const std::string d = p + ".direct_observations[" + std::to_string(i) + "]";
      if (auto r = validate_observation_kind(d + ".kind", o.kind); !r) return r;
      if (auto r = validate_optional_access_relation(d + ".allow", o.allow); !r) return r;
      if (o.allow.has_value() != !o.args.empty()) return fail(d, "allow and args must be declared together");
      for (const auto& arg : o.args) {
        if (auto r = validate_write_policy_binding_ref(d + ".args", arg); !r) return r;
      }
      if (!kinds.insert(o.kind).second) {
        return fail(d + ".kind", "observation kind '" + o.kind + "' is declared more than once in this write policy");
      }
    }
    for (std::size_t i = 0; i < policy.writes.size(); ++i) {
      const std::string w = p + ".writes[" + std::to_string(i) + "]";
      if (auto r = validate_relay_write_surface(w, policy.writes[i]); !r) return r;
      for (std::size_t j = 0; j < i; ++j) {
        if (relay_write_surfaces_overlap(policy.writes[i], policy.writes[j])) {
          return fail(w, "relay write surface '" + policy.writes[i] + "' overlaps existing surface '" +
                             policy.writes[j] + "' in this write policy");
        }
      }
    }
    for (std::size_t i = 0; i < policy.contributes_to.size(); ++i) {
      if (auto r = validate_relation_name(p + ".contributes_to[" + std::to_string(i) + "]", policy.contributes_to[i]);
          !r) {
        return r;
      }
    }
    for (const auto& name : policy.required_metadata) {
      if (auto r = validate_identifier(p + ".required_metadata", name); !r) return r;
    }
    if (policy.idempotency && policy.idempotency->key_field) {
      if (auto r = validate_write_policy_binding_ref(p + ".idempotency.key_field", *policy.idempotency->key_field);
          !r) {
        return r;
      }
    }
  }
  return {};
}

}  // namespace tesmar::shell::manifest
