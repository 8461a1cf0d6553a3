#include "shell/capabilities/capability.hpp"

#include <algorithm>
#include <set>

#include "core/json/record.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::shell::capabilities {
namespace {

using Kind = CapabilityConfigError::Kind;
using Req = IntentCapabilityRequirement::Kind;

CapabilityConfigError error(Kind kind) {
  CapabilityConfigError e;
  e.kind = kind;
  return e;
}

std::unexpected<CapabilityConfigError> invalid_binding(std::string_view path, std::string message) {
  CapabilityConfigError e = error(Kind::InvalidBinding);
  e.path = std::string(path);
  e.message = std::move(message);
  return std::unexpected(std::move(e));
}

bool listed(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The concrete capability namespaces: a relation named after one is bound without an entry.
struct Namespace {
  TesmarEffectCapability capability;
  Req requirement;
  std::optional<std::string_view> resource;
};

bool in_namespace(std::string_view relation, std::string_view base) {
  return relation == base ||
         (relation.starts_with(base) && relation.size() > base.size() && relation[base.size()] == '.');
}

std::optional<Namespace> namespace_of(std::string_view relation) {
  constexpr std::string_view kHttp = "intent.http.fetch.";
  if (relation.starts_with(kHttp) && relation.size() > kHttp.size()) {
    return Namespace{TesmarEffectCapability::HttpFetch, Req::HttpClient, relation.substr(kHttp.size())};
  }
  struct Row {
    std::string_view base;
    TesmarEffectCapability capability;
    Req requirement;
  };
  constexpr Row kRows[] = {{"intent.blob.put", TesmarEffectCapability::BlobPut, Req::BlobStore},
                           {"intent.blob.get", TesmarEffectCapability::BlobGet, Req::BlobStore},
                           {"intent.timer.schedule", TesmarEffectCapability::TimerSchedule, Req::Timers},
                           {"intent.log.dev", TesmarEffectCapability::LogDev, Req::DevLog}};
  for (const auto& row : kRows) {
    if (in_namespace(relation, row.base)) return Namespace{row.capability, row.requirement, std::nullopt};
  }
  return std::nullopt;
}

}  // namespace

std::string binding_path(std::string_view relation) {
  return "[capabilities.intents.\"" + std::string(relation) + "\"]";
}

std::string message(const CapabilityConfigError& e) {
  const std::string list(e.list);
  switch (e.kind) {
    case Kind::BlankCapabilityName:
      return list + " entries must not be blank";
    case Kind::DuplicateCapabilityName:
      return list + " declares '" + e.name + "' more than once";
    case Kind::UndeclaredResource:
      return e.path + " is configured but '" + e.name + "' is not declared in " + list;
    case Kind::BlankIdentityKey:
      return e.path + ".identity_keys entries must not be blank";
    case Kind::DuplicateIdentityKey:
      return e.path + ".identity_keys declares '" + e.name + "' more than once";
    case Kind::MissingIntentBinding:
      return "intent relation '" + e.relation +
             "' must declare a capability binding in [capabilities].intents or use a concrete V1 capability intent "
             "namespace";
    case Kind::MissingCapability:
      return "intent relation '" + e.relation + "' requires " + list;
    case Kind::MissingResource:
      return "intent relation '" + e.relation + "' requires '" + e.name + "' in " + list;
    case Kind::InvalidBinding:
      return e.path + ": " + e.message;
    case Kind::BlankCredentialRef:
      return e.path + ".credential_ref must not be blank";
    case Kind::LiteralCredentialRef:
      return e.path + ".credential_ref must be a credential reference name, not a literal secret";
    case Kind::RetryPolicy:
      return capabilities::message(e.retry_policy);
  }
  return e.message;
}

std::string_view text(TesmarEffectCapability c) { return kEffectCapabilityNames[static_cast<std::size_t>(c)]; }

std::optional<TesmarEffectCapability> parse_effect_capability(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kEffectCapabilityNames); ++i) {
    if (kEffectCapabilityNames[i] == name) return static_cast<TesmarEffectCapability>(i);
  }
  return std::nullopt;
}

bool IntentCapabilityRequirement::is_satisfied_by(const TesmarCapabilityConfig& config) const {
  switch (kind) {
    case Req::HttpClient:
      return listed(config.http_clients, name);
    case Req::Model:
      return listed(config.models, name);
    case Req::BlobStore:
      return config.blob_store;
    case Req::Timers:
      return config.timers;
    case Req::DevLog:
      return config.dev_log;
  }
  return false;
}

CapabilityConfigError IntentCapabilityRequirement::into_error(std::string relation) const {
  CapabilityConfigError e;
  e.relation = std::move(relation);
  switch (kind) {
    case Req::HttpClient:
    case Req::Model:
      e.kind = CapabilityConfigError::Kind::MissingResource;
      e.list = kind == Req::HttpClient ? kHttpClientsList : kModelsList;
      e.name = std::string(name);
      break;
    case Req::BlobStore:
      e.kind = CapabilityConfigError::Kind::MissingCapability;
      e.list = "[capabilities].blob_store = true";
      break;
    case Req::Timers:
      e.kind = CapabilityConfigError::Kind::MissingCapability;
      e.list = "[capabilities].timers = true";
      break;
    case Req::DevLog:
      e.kind = CapabilityConfigError::Kind::MissingCapability;
      e.list = "[capabilities].dev_log = true";
      break;
  }
  return e;
}

std::expected<IntentCapabilityRequirement, CapabilityConfigError> requirement(
    const TesmarIntentCapabilityBinding& binding, std::string_view context) {
  std::set<std::string_view> keys;
  for (const auto& key : binding.identity_keys) {
    const std::string_view k = core::text::trim(key);
    if (k.empty()) {
      CapabilityConfigError e = error(Kind::BlankIdentityKey);
      e.path = std::string(context);
      return std::unexpected(std::move(e));
    }
    if (!keys.insert(k).second) {
      CapabilityConfigError e = error(Kind::DuplicateIdentityKey);
      e.path = std::string(context);
      e.name = std::string(k);
      return std::unexpected(std::move(e));
    }
  }
  std::optional<std::string_view> resource;
  if (binding.resource) {
    resource = core::text::trim(*binding.resource);
    if (resource->empty()) return invalid_binding(context, "resource must not be blank");
  }
  if (binding.result_kind && core::text::is_blank(*binding.result_kind))
    return invalid_binding(context, "result_kind must not be blank");

  const std::string name(text(binding.capability));
  switch (binding.capability) {
    case TesmarEffectCapability::HttpFetch:
      if (binding.result_kind) return invalid_binding(context, "capability 'http.fetch' does not accept result_kind");
      if (!resource) return invalid_binding(context, "capability 'http.fetch' requires resource = \"<http client>\"");
      return IntentCapabilityRequirement{Req::HttpClient, *resource};
    case TesmarEffectCapability::LlmComplete:
      if (!resource) return invalid_binding(context, "capability 'llm.complete' requires resource = \"<model>\"");
      if (!binding.result_kind)
        return invalid_binding(context, "capability 'llm.complete' requires result_kind = \"<observation kind>\"");
      return IntentCapabilityRequirement{Req::Model, *resource};
    case TesmarEffectCapability::BlobPut:
    case TesmarEffectCapability::BlobGet:
    case TesmarEffectCapability::TimerSchedule:
    case TesmarEffectCapability::LogDev:
      if (binding.result_kind) return invalid_binding(context, "capability '" + name + "' does not accept result_kind");
      if (resource) return invalid_binding(context, "capability '" + name + "' does not accept a resource");
      if (binding.capability == TesmarEffectCapability::TimerSchedule)
        return IntentCapabilityRequirement{Req::Timers, {}};
      if (binding.capability == TesmarEffectCapability::LogDev) return IntentCapabilityRequirement{Req::DevLog, {}};
      return IntentCapabilityRequirement{Req::BlobStore, {}};
  }
  return invalid_binding(context, "unknown capability");
}

std::expected<void, CapabilityConfigError> validate_named_capabilities(std::string_view list_path,
                                                                       const std::vector<std::string>& names) {
  std::set<std::string_view> seen;
  for (const auto& name : names) {
    if (core::text::is_blank(name)) {
      CapabilityConfigError e = error(Kind::BlankCapabilityName);
      e.list = list_path == kModelsList ? kModelsList : kHttpClientsList;
      return std::unexpected(std::move(e));
    }
    if (!seen.insert(name).second) {
      CapabilityConfigError e = error(Kind::DuplicateCapabilityName);
      e.list = list_path == kModelsList ? kModelsList : kHttpClientsList;
      e.name = name;
      return std::unexpected(std::move(e));
    }
  }
  return {};
}

std::expected<void, CapabilityConfigError> validate_credential_ref(std::string_view resource_path,
                                                                   const std::optional<std::string>& value) {
  if (!value) return {};
  const std::string_view t = core::text::trim(*value);
  CapabilityConfigError e;
  e.path = std::string(resource_path);
  if (t.empty()) {
    e.kind = Kind::BlankCredentialRef;
    return std::unexpected(std::move(e));
  }
  e.kind = Kind::LiteralCredentialRef;
  for (char c : t) {
    if (!core::text::is_ascii_alphanumeric(c) && c != '.' && c != '_' && c != '-') return std::unexpected(std::move(e));
  }
  if (core::text::to_ascii_lowercase(t).starts_with("sk-")) return std::unexpected(std::move(e));
  return {};
}

std::expected<void, CapabilityConfigError> validate(const TesmarCapabilityConfig& config,
                                                    const TesmarResourceConfig& resources) {
  if (auto r = validate_named_capabilities(kHttpClientsList, config.http_clients); !r) return r;
  if (auto r = validate_named_capabilities(kModelsList, config.models); !r) return r;
  for (const auto& [name, http] : resources.http) {
    if (auto r = validate_credential_ref("[resources.http." + name + "]", http.credential_ref); !r) return r;
  }
  for (const auto& [name, model] : resources.model) {
    if (auto r = validate_credential_ref("[resources.model." + name + "]", model.credential_ref); !r) return r;
  }
  const auto undeclared = [](std::string_view list, std::string path, const std::string& name) {
    CapabilityConfigError e = error(Kind::UndeclaredResource);
    e.list = list;
    e.path = std::move(path);
    e.name = name;
    return std::unexpected(std::move(e));
  };
  for (const auto& [name, http] : resources.http) {
    if (!listed(config.http_clients, name)) return undeclared(kHttpClientsList, "[resources.http." + name + "]", name);
  }
  for (const auto& [name, model] : resources.model) {
    if (!listed(config.models, name)) return undeclared(kModelsList, "[resources.model." + name + "]", name);
  }
  for (const auto& [relation, binding] : config.intents) {
    const std::string path = binding_path(relation);
    if (core::text::is_blank(relation)) return invalid_binding(path, "intent name must not be blank");
    if (!relation.starts_with("intent."))
      return invalid_binding(path, "intent bindings must target an 'intent.' relation");
    auto req = requirement(binding, path);
    if (!req) return std::unexpected(std::move(req.error()));
    if (!req->is_satisfied_by(config)) return std::unexpected(req->into_error(relation));
  }
  return {};
}

std::expected<void, CapabilityConfigError> validate_with_retry_policies(const TesmarCapabilityConfig& config,
                                                                        const TesmarResourceConfig& resources,
                                                                        const EffectRetryPolicies& policies) {
  if (auto r = validate(config, resources); !r) return r;
  for (const auto& [relation, binding] : config.intents) {
    auto policy = resolve_retry_policy(policies, binding.retry_policy, binding_path(relation));
    if (!policy) {
      CapabilityConfigError e = error(Kind::RetryPolicy);
      e.retry_policy = std::move(policy.error());
      return std::unexpected(std::move(e));
    }
  }
  return {};
}

void ResolvedIntentCapabilityBinding::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("capability", text(capability));
  if (resource) w.member("resource", *resource);
  if (result_kind) w.member("result_kind", *result_kind);
  if (!identity_keys.empty()) {
    w.key("identity_keys");
    w.begin_array();
    for (const auto& k : identity_keys) w.string(k);
    w.end_array();
  }
  if (review_routing) {
    w.key("review_routing");
    w.boolean(true);
  }
  w.key("retry_policy");
  retry_policy.write_json(w);
  w.end_object();
}

std::string ResolvedIntentCapabilityBinding::to_json() const {
  core::json::Writer w;
  write_json(w);
  return w.take_text();
}

core::json::Value ResolvedIntentCapabilityBinding::to_json_value() const {
  core::json::Writer w = core::json::Writer::tree();
  write_json(w);
  return w.take_value();
}

std::expected<ResolvedIntentCapabilityBinding, core::json::Error> ResolvedIntentCapabilityBinding::from_json_value(
    const core::json::Value& v) {
  using core::json::Error;
  ResolvedIntentCapabilityBinding b;
  // The array form lists the fields in declaration order.
  const core::json::Value* fields[6] = {};
  if (v.is_array()) {
    const auto& a = v.as_array();
    if (a.empty())
      return std::unexpected(core::json::invalid_value(v, "struct ResolvedIntentCapabilityBinding with 6 elements"));
    for (std::size_t i = 0; i < a.size() && i < 6; ++i) fields[i] = &a[i];
  } else {
    auto r = core::json::RecordReader::open(v, "struct ResolvedIntentCapabilityBinding");
    if (!r) return std::unexpected(r.error());
    fields[0] = r->find("capability");
    fields[1] = r->find("resource");
    fields[2] = r->find("result_kind");
    fields[3] = r->find("identity_keys");
    fields[4] = r->find("review_routing");
    fields[5] = r->find("retry_policy");
  }
  if (fields[0] == nullptr) return std::unexpected(core::json::missing_field("capability"));
  if (!fields[0]->is_string())
    return std::unexpected(core::json::invalid_type(*fields[0], "enum TesmarEffectCapability"));
  const auto capability = parse_effect_capability(fields[0]->as_string());
  if (!capability) {
    return std::unexpected(core::json::unknown_variant(
        fields[0]->as_string(), {"http.fetch", "llm.complete", "blob.put", "blob.get", "timer.schedule", "log.dev"}));
  }
  b.capability = *capability;
  for (int i : {1, 2}) {
    const core::json::Value* f = fields[i];
    if (f == nullptr || f->is_null()) continue;
    auto s = core::json::read_string(*f);
    if (!s) return std::unexpected(s.error());
    (i == 1 ? b.resource : b.result_kind) = std::move(*s);
  }
  if (fields[3] != nullptr) {
    if (!fields[3]->is_array()) return std::unexpected(core::json::invalid_type(*fields[3], "a sequence"));
    for (const auto& k : fields[3]->as_array()) {
      auto s = core::json::read_string(k);
      if (!s) return std::unexpected(s.error());
      b.identity_keys.push_back(std::move(*s));
    }
  }
  if (fields[4] != nullptr) {
    if (!fields[4]->is_bool()) return std::unexpected(core::json::invalid_type(*fields[4], "a boolean"));
    b.review_routing = fields[4]->as_bool();
  }
  if (fields[5] != nullptr) {
    auto p = ResolvedEffectRetryPolicy::from_json_value(*fields[5]);
    if (!p) return std::unexpected(p.error());
    b.retry_policy = std::move(*p);
  }
  return b;
}

std::expected<ResolvedIntentCapabilityBinding, CapabilityConfigError>
resolve_intent_capability_binding_with_retry_policies(const TesmarCapabilityConfig& config,
                                                      const EffectRetryPolicies& policies, std::string_view relation) {
  ResolvedIntentCapabilityBinding out;
  if (const auto it = config.intents.find(relation); it != config.intents.end()) {
    const TesmarIntentCapabilityBinding& entry = it->second;
    const std::string context = binding_path(relation);
    auto req = requirement(entry, context);
    if (!req) return std::unexpected(std::move(req.error()));
    if (!req->is_satisfied_by(config)) return std::unexpected(req->into_error(std::string(relation)));
    auto policy = resolve_retry_policy(policies, entry.retry_policy, context);
    if (!policy) {
      CapabilityConfigError e = error(Kind::RetryPolicy);
      e.retry_policy = std::move(policy.error());
      return std::unexpected(std::move(e));
    }
    out.capability = entry.capability;
    if (entry.resource) out.resource = std::string(core::text::trim(*entry.resource));
    if (entry.result_kind) out.result_kind = std::string(core::text::trim(*entry.result_kind));
    for (const auto& k : entry.identity_keys) out.identity_keys.emplace_back(core::text::trim(k));
    out.review_routing = entry.review_routing;
    out.retry_policy = std::move(*policy);
    return out;
  }
  const auto ns = namespace_of(relation);
  if (!ns) {
    CapabilityConfigError e = error(Kind::MissingIntentBinding);
    e.relation = std::string(relation);
    return std::unexpected(std::move(e));
  }
  const IntentCapabilityRequirement req{ns->requirement, ns->resource.value_or(std::string_view())};
  if (!req.is_satisfied_by(config)) return std::unexpected(req.into_error(std::string(relation)));
  out.capability = ns->capability;
  if (ns->resource) out.resource = std::string(*ns->resource);
  return out;
}

std::expected<void, CapabilityConfigError> validate_guest_capability_use(const TesmarCapabilityConfig& config,
                                                                         std::span<const std::string> rule_heads) {
  for (const std::string& relation : rule_heads) {
    if (!relation.starts_with("intent.")) continue;
    IntentCapabilityRequirement req;
    if (const auto it = config.intents.find(relation); it != config.intents.end()) {
      auto r = requirement(it->second, binding_path(relation));
      if (!r) return std::unexpected(std::move(r.error()));
      req = *r;
    } else if (const auto ns = namespace_of(relation)) {
      req = IntentCapabilityRequirement{ns->requirement, ns->resource.value_or(std::string_view())};
    } else {
      CapabilityConfigError e = error(Kind::MissingIntentBinding);
      e.relation = relation;
      return std::unexpected(std::move(e));
    }
    if (!req.is_satisfied_by(config)) return std::unexpected(req.into_error(relation));
  }
  return {};
}

}  // namespace tesmar::shell::capabilities
