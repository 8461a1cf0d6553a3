// What a run's model calls are narrowed to: the projection named by the caller and the actor it is
// materialised for (the development server builds it from the request's actor context). This
// module holds the projection's digest, the digest of the actor context, the check of its relation
// policies against the rule program, and the per-fact visibility decision with its row and
// actor bindings (projection_visibility.hpp materialises what a projection shows). Every refusal
// is the coded error "projection.invalid".
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/app/app_command_error.hpp"
#include "cli/app/snapshot.hpp"
#include "core/canonical/canonical_value.hpp"
#include "shell/evaluator/records.hpp"
#include "shell/llm/request_records.hpp"
#include "shell/manifest/projections.hpp"
#include "shell/replay/replay.hpp"

namespace tesmar::cli::app {

struct RunModelContextProjection {
  std::string projection;
  std::optional<std::string> actor_id;
  std::optional<std::string> actor_kind;
  std::optional<std::string> session_id;
  std::optional<std::string> tenant_id;
  std::vector<std::string> scopes;
  std::string source;
};

// Relation name -> its field names in declaration order.
using DeclaredRelationFields = std::map<std::string, std::vector<std::string>, std::less<>>;
DeclaredRelationFields declared_relation_fields(const lang::ir::Program& program);

// "sha256:" over the framed tag "model_context_projection" and the compact JSON array of the
// name and the configuration in its declared member order.
std::expected<std::string, AppCommandError> run_projection_digest(
    const std::string& name, const shell::manifest::TesmarProjectionConfig& config);

// "sha256:" over the framed tag "projection_actor_context" and the compact JSON array of the actor
// id, kind, session id, tenant id (null when absent), the scopes in their order and the source.
std::expected<std::string, AppCommandError> run_projection_actor_context_digest(
    const RunModelContextProjection& projection);

// Each policy's `from` must name an import, its relation and its access relation must be declared.
std::expected<void, AppCommandError> validate_run_projection_relation_policies(
    const std::string& projection, const std::vector<shell::manifest::TesmarProjectionRelationConfig>& policies,
    const DeclaredRelationFields& relations, const std::optional<std::set<std::string>>& import_names);

// Whether `fact`, read from the projection's own source (no source name) or from the import
// `source`, is visible to the actor: the first policy of its relation and source decides; one with
// an access relation requires the access fact its bindings name among `access_fact_keys`.
std::expected<bool, AppCommandError> run_projection_fact_visible_for_source(
    const std::vector<shell::manifest::TesmarProjectionRelationConfig>& policies,
    const std::optional<std::string>& source, const RunModelContextProjection& projection,
    const DeclaredRelationFields& relations, const std::set<std::string>& access_fact_keys,
    const shell::evaluator::MaterializedFact& fact);

// The value of `row.<field>` in a fact of `relation`.
std::expected<core::canonical::CanonicalValue, AppCommandError> run_projection_row_binding_value(
    const DeclaredRelationFields& relations, const std::string& relation, const core::canonical::CanonicalValue& value,
    const std::string& field);
// The value of `actor.<field>`.
std::expected<std::string, AppCommandError> run_projection_actor_binding_value(
    const RunModelContextProjection& projection, const std::string& field);

}  // namespace tesmar::cli::app
