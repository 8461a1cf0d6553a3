#include "cli/serve/actor_context.hpp"

#include <set>

#include "core/json/writer.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::cli::serve {
namespace {

constexpr std::string_view kKindExpectation = "one of human, agent, model, system, effect_runner, external";
constexpr std::string_view kPairExpectation = "both x-tesmar-actor-id and x-tesmar-actor-kind, or neither";
constexpr std::string_view kScopeExpectation = "comma or whitespace separated scope labels";

ServeError invalid(std::string field, std::string value, std::string_view expectation) {
  return ServeError{ServeError::InvalidActorContext{std::move(field), std::move(value), std::string(expectation)}};
}

std::optional<std::string> header_value(const Headers& headers, std::string_view name) {
  auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  const std::string_view v = core::text::trim(it->second);
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

std::optional<ProjectionActorKind> parse_kind(std::string_view text) {
  static constexpr std::pair<std::string_view, ProjectionActorKind> kKinds[] = {
      {"human", ProjectionActorKind::Human},
      {"agent", ProjectionActorKind::Agent},
      {"model", ProjectionActorKind::Model},
      {"system", ProjectionActorKind::System},
      {"effect_runner", ProjectionActorKind::EffectRunner},
      {"external", ProjectionActorKind::External}};
  for (const auto& [name, kind] : kKinds) {
    if (name == text) return kind;
  }
  return std::nullopt;
}

// Splits at commas and Unicode white space; a label with a control character is refused.
std::expected<void, ServeError> collect_scopes(const Headers& headers, std::string_view name,
                                               std::set<std::string>& scopes) {
  auto it = headers.find(name);
  if (it == headers.end()) return {};
  std::string_view rest = it->second;
  std::string piece;
  auto flush = [&]() -> std::expected<void, ServeError> {
    const std::string_view label = core::text::trim(piece);
    for (std::size_t i = 0; i < label.size();) {
      std::size_t len = 0;
      const auto c = core::text::decode_utf8(label.substr(i), &len);
      if (len == 0) len = 1;
      if (c && (*c < 32 || (*c >= 127 && *c <= 159))) {
        return std::unexpected(invalid(std::string(name), "[control-character]", kScopeExpectation));
      }
      i += len;
    }
    if (!label.empty()) scopes.insert(std::string(label));
    piece.clear();
    return {};
  };
  while (!rest.empty()) {
    std::size_t len = 0;
    const auto c = core::text::decode_utf8(rest, &len);
    if (len == 0) len = 1;
    if ((c && *c == ',') || (c && core::text::is_unicode_whitespace(*c))) {
      if (auto f = flush(); !f) return f;
    } else {
      piece.append(rest.substr(0, len));
    }
    rest.remove_prefix(len);
  }
  return flush();
}

}  // namespace

std::string_view actor_kind_text(ProjectionActorKind kind) {
  switch (kind) {
    case ProjectionActorKind::Human:
      return "human";
    case ProjectionActorKind::Agent:
      return "agent";
    case ProjectionActorKind::Model:
      return "model";
    case ProjectionActorKind::System:
      return "system";
    case ProjectionActorKind::EffectRunner:
      return "effect_runner";
    case ProjectionActorKind::External:
      return "external";
  }
  return "human";
}

std::string_view actor_source_text(ActorContextSource source) {
  switch (source) {
    case ActorContextSource::Headers:
      return "headers";
    case ActorContextSource::LocalAuthFixture:
      return "local_auth_fixture";
    case ActorContextSource::Anonymous:
      return "anonymous";
  }
  return "anonymous";
}

void ProjectionActorContext::write_json(core::json::Writer& w) const {
  w.begin_object();
  if (actor_id) w.member("actor_id", *actor_id);
  if (actor_kind) w.member("actor_kind", actor_kind_text(*actor_kind));
  if (session_id) w.member("session_id", *session_id);
  if (tenant_id) w.member("tenant_id", *tenant_id);
  if (!scopes.empty()) {
    w.key("scopes");
    w.begin_array();
    for (const auto& s : scopes) w.string(s);
    w.end_array();
  }
  w.member("source", actor_source_text(source));
  w.end_object();
}

std::expected<ProjectionActorContext, ServeError> resolve_projection_actor_context(const Headers& headers,
                                                                                   bool allow_local_auth_fixture) {
  // Every value here is whatever the caller chose to send. It names the actor whose view a
  // projection computes and whose write a write policy judges; it is never a credential.
  ProjectionActorContext context;
  context.actor_id = header_value(headers, "x-tesmar-actor-id");
  const auto kind_text = header_value(headers, "x-tesmar-actor-kind");
  if (kind_text) {
    context.actor_kind = parse_kind(*kind_text);
    if (!context.actor_kind) return std::unexpected(invalid("x-tesmar-actor-kind", *kind_text, kKindExpectation));
  }
  if (kind_text && !context.actor_id) return std::unexpected(invalid("actor", *kind_text, kPairExpectation));
  if (context.actor_id && !kind_text) return std::unexpected(invalid("actor", *context.actor_id, kPairExpectation));
  context.session_id = header_value(headers, "x-tesmar-session-id");
  context.tenant_id = header_value(headers, "x-tesmar-tenant-id");
  std::set<std::string> scopes;
  if (auto s = collect_scopes(headers, "x-tesmar-scope", scopes); !s) return std::unexpected(s.error());
  if (auto s = collect_scopes(headers, "x-tesmar-scopes", scopes); !s) return std::unexpected(s.error());
  context.scopes.assign(scopes.begin(), scopes.end());
  if (context.actor_id || context.session_id || context.tenant_id || !context.scopes.empty()) {
    context.source = ActorContextSource::Headers;
    return context;
  }
  if (allow_local_auth_fixture) {
    ProjectionActorContext fixture;
    fixture.actor_id = "local-studio-user";
    fixture.actor_kind = ProjectionActorKind::Human;
    fixture.tenant_id = "tesmar-local";
    fixture.scopes = {"studio.local",           "cloud.publish",          "hosted.lineage.read",
                      "hosted.provenance.read", "hosted.evidence.export", "telemetry.write"};
    fixture.source = ActorContextSource::LocalAuthFixture;
    return fixture;
  }
  return ProjectionActorContext{};
}

app::ObserveWritePolicyContext observe_write_policy_from_actor_context(const std::string& write_policy,
                                                                       const ProjectionActorContext& actor) {
  app::ObserveWritePolicyContext context;
  context.write_policy = write_policy;
  context.scopes = actor.scopes;
  context.source = std::string(actor_source_text(actor.source));
  context.actor_id = actor.actor_id;
  if (actor.actor_kind) context.actor_kind = std::string(actor_kind_text(*actor.actor_kind));
  context.session_id = actor.session_id;
  context.tenant_id = actor.tenant_id;
  return context;
}

std::expected<std::optional<app::ObserveWritePolicyContext>, ServeError> observation_request_write_policy_context(
    const Headers& headers, bool allow_local_auth_fixture, const core::json::Value& body) {
  const core::json::Value* policy = body.find("write_policy");
  if (!policy) {
    if (const auto* draft = body.find("draft")) policy = draft->find("write_policy");
  }
  if (!policy || !policy->is_string() || core::text::is_blank(policy->as_string())) {
    return std::optional<app::ObserveWritePolicyContext>{};
  }
  auto actor = resolve_projection_actor_context(headers, allow_local_auth_fixture);
  if (!actor) return std::unexpected(actor.error());
  return std::optional<app::ObserveWritePolicyContext>{
      observe_write_policy_from_actor_context(policy->as_string(), *actor)};
}

std::string write_policy_metadata_value(const core::json::Value& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.as_string();
  return core::json::write_compact(value);
}

app::RunModelContextProjection run_model_context_projection_from_actor_context(const std::string& projection,
                                                                               const ProjectionActorContext& actor) {
  app::RunModelContextProjection p;
  p.projection = projection;
  p.scopes = actor.scopes;
  p.source = std::string(actor_source_text(actor.source));
  p.actor_id = actor.actor_id;
  if (actor.actor_kind) p.actor_kind = std::string(actor_kind_text(*actor.actor_kind));
  p.session_id = actor.session_id;
  p.tenant_id = actor.tenant_id;
  return p;
}

}  // namespace tesmar::cli::serve
