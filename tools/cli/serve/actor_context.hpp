// The request actor context: who a request says it acts for (actor id and kind, session,
// tenant, scope labels), resolved from the "x-tesmar-*" headers, or the local Studio fixture
// user when the server's fixture switch is on, or anonymous. These headers are asserted by the
// caller and checked by nobody: they are labels that projection-scoped reads and write-policy
// checks use to decide what that actor would see or write, and that the audit records. They
// never grant access to the server; only the bearer token does.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/observe.hpp"
#include "cli/app/run_projection.hpp"
#include "cli/http/request.hpp"
#include "cli/serve/serve_error.hpp"
#include "core/json/json.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::serve {

using Headers = std::map<std::string, std::string, std::less<>>;

enum class ProjectionActorKind { Human, Agent, Model, System, EffectRunner, External };
std::string_view actor_kind_text(ProjectionActorKind kind);

enum class ActorContextSource { Headers, LocalAuthFixture, Anonymous };
std::string_view actor_source_text(ActorContextSource source);

struct ProjectionActorContext {
  std::optional<std::string> actor_id;
  std::optional<ProjectionActorKind> actor_kind;
  std::optional<std::string> session_id;
  std::optional<std::string> tenant_id;
  std::vector<std::string> scopes;
  ActorContextSource source = ActorContextSource::Anonymous;
  // Absent members and an empty scope list are left out; `source` is always written.
  void write_json(core::json::Writer& w) const;
};

std::expected<ProjectionActorContext, ServeError> resolve_projection_actor_context(const Headers& headers,
                                                                                   bool allow_local_auth_fixture);

app::ObserveWritePolicyContext observe_write_policy_from_actor_context(const std::string& write_policy,
                                                                       const ProjectionActorContext& actor);
// The write policy an observation request names ("write_policy", else the draft's), with the
// actor context of the request; nothing when it names none.
std::expected<std::optional<app::ObserveWritePolicyContext>, ServeError> observation_request_write_policy_context(
    const Headers& headers, bool allow_local_auth_fixture, const core::json::Value& body);
// null gives "", a string its text, anything else its compact JSON.
std::string write_policy_metadata_value(const core::json::Value& value);
app::RunModelContextProjection run_model_context_projection_from_actor_context(const std::string& projection,
                                                                               const ProjectionActorContext& actor);

}  // namespace tesmar::cli::serve
