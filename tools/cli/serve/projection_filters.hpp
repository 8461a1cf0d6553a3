// Projection filters over the server's reads. A projection declared in the manifest is the read
// boundary of an app: a relation value is visible to an actor when the projection has a policy
// for the relation and either the policy asks for nothing or the actor holds the access fact
// that the policy's bindings compute from the row and the actor. Access facts are the facts of
// relations named "access.…" that are currently asserted in the lineage's fact plane. A read is
// narrowed only when it names a projection; actor headers alone change nothing. The manifest
// and the app snapshot are loaded anew on every call.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/serve/actor_context.hpp"
#include "cli/serve/serve_error.hpp"
#include "core/canonical/canonical_value.hpp"
#include "core/json/json.hpp"
#include "shell/ledger/fact_plane.hpp"
#include "shell/ledger/intent_plane.hpp"
#include "shell/ledger/records.hpp"
#include "shell/manifest/projections.hpp"
#include "shell/store/types.hpp"

namespace tesmar::cli::serve {

// Relation name to its field names in declaration order.
using RelationIndex = std::map<std::string, std::vector<std::string>, std::less<>>;
using AccessKeys = std::set<std::string, std::less<>>;
using RelationPolicies = std::vector<shell::manifest::TesmarProjectionRelationConfig>;

std::expected<std::vector<shell::ledger::FactPlaneEntryRecord>, ServeError> apply_fact_projection(
    const std::filesystem::path& app_dir, const std::string& projection, const ProjectionActorContext& actor,
    std::vector<shell::ledger::FactPlaneEntryRecord> rows);
std::expected<std::vector<shell::ledger::IntentPlaneEntryRecord>, ServeError> apply_intent_projection(
    const std::filesystem::path& app_dir, const std::string& projection, const ProjectionActorContext& actor,
    const std::vector<shell::ledger::FactPlaneEntryRecord>& facts,
    std::vector<shell::ledger::IntentPlaneEntryRecord> rows);
std::expected<std::vector<shell::ledger::EffectRequestRecord>, ServeError> apply_effect_request_projection(
    const std::filesystem::path& app_dir, const std::string& projection, const ProjectionActorContext& actor,
    const std::vector<shell::ledger::FactPlaneEntryRecord>& facts,
    std::vector<shell::ledger::EffectRequestRecord> requests);
// Drops the events the actor may not see and reduces the payloads of run events.
std::expected<std::vector<shell::store::LineageEventRecord>, ServeError> apply_event_projection(
    const std::filesystem::path& app_dir, const std::string& projection, const ProjectionActorContext& actor,
    std::vector<shell::store::LineageEventRecord> events);

std::expected<bool, ServeError> projection_relation_value_visible(const RelationPolicies& policies,
                                                                  const std::optional<std::string>& alias,
                                                                  const ProjectionActorContext& actor,
                                                                  const RelationIndex& index, const AccessKeys& keys,
                                                                  const std::string& relation,
                                                                  const core::canonical::CanonicalValue& value);
std::expected<core::canonical::CanonicalValue, ServeError> projection_row_binding_value(
    const RelationIndex& index, const std::string& relation, const core::canonical::CanonicalValue& value,
    const std::string& field);
std::expected<core::canonical::CanonicalValue, ServeError> projection_actor_binding_value(
    const ProjectionActorContext& actor, const std::string& field);
// The access facts asserted and not since retracted, by committed head then recording time.
AccessKeys active_access_fact_keys(const std::vector<shell::ledger::FactPlaneEntryRecord>& rows);
AccessKeys active_materialized_access_fact_keys_for_projection(
    const std::vector<std::pair<std::string, core::canonical::CanonicalValue>>& facts);
std::expected<void, ServeError> validate_projection_relation_policies(const std::string& projection,
                                                                      const RelationPolicies& policies,
                                                                      const RelationIndex& index);

std::expected<RelationIndex, ServeError> studio_relation_field_index(const std::filesystem::path& app_dir);
// {relation: {"relation", "fields": [{"name", "type", "ordinal"}]}} for every declared relation.
std::expected<core::json::Value, ServeError> studio_relation_schema(const std::filesystem::path& app_dir);
// The field of a tuple (array by position, object by name); nothing when absent.
std::optional<core::canonical::CanonicalValue> canonical_relation_field_value(
    const std::vector<std::string>& fields, const core::canonical::CanonicalValue& value, const std::string& field);

// What every filter prepares: the projection's configuration and the app's relation index,
// with the relation policies validated.
struct ProjectionPreparation {
  shell::manifest::TesmarProjectionConfig config;
  RelationIndex index;
};
enum class PolicySet { Relations, EventOverrides };
std::expected<ProjectionPreparation, ServeError> prepare_projection(const std::filesystem::path& app_dir,
                                                                    const std::string& projection, PolicySet set);
const RelationPolicies& chosen_policies(const ProjectionPreparation& prepared, PolicySet set);

}  // namespace tesmar::cli::serve
