#include "cli/app/run_projection.hpp"

#include "cli/app/write_policy.hpp"
#include "core/digest/sha256.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::app {
namespace {

using core::canonical::CanonicalValue;

std::unexpected<AppCommandError> invalid(std::string message) {
  return std::unexpected(coded(CommandErrorCode::ProjectionInvalid, std::move(message)));
}

void optional_string(core::json::Writer& w, const std::optional<std::string>& v) {
  if (v) {
    w.string(*v);
  } else {
    w.null();
  }
}

}  // namespace

DeclaredRelationFields declared_relation_fields(const lang::ir::Program& program) {
  DeclaredRelationFields out;
  for (const auto& relation : program.relations) {
    std::vector<std::string> names;
    names.reserve(relation.fields.size());
    for (const auto& field : relation.fields) names.push_back(field.name);
    out.emplace(relation.name, std::move(names));
  }
  return out;
}

std::expected<std::string, AppCommandError> run_projection_digest(
    const std::string& name, const shell::manifest::TesmarProjectionConfig& config) {
  core::json::Writer w;
  w.begin_array();
  w.string(name);
  config.write_json(w);
  w.end_array();
  return core::digest::framed_domain_digest("model_context_projection", w.take_text());
}

std::expected<std::string, AppCommandError> run_projection_actor_context_digest(
    const RunModelContextProjection& projection) {
  core::json::Writer w;
  w.begin_array();
  optional_string(w, projection.actor_id);
  optional_string(w, projection.actor_kind);
  optional_string(w, projection.session_id);
  optional_string(w, projection.tenant_id);
  w.begin_array();
  for (const auto& scope : projection.scopes) w.string(scope);
  w.end_array();
  w.string(projection.source);
  w.end_array();
  return core::digest::framed_domain_digest("projection_actor_context", w.take_text());
}

std::expected<void, AppCommandError> validate_run_projection_relation_policies(
    const std::string& projection, const std::vector<shell::manifest::TesmarProjectionRelationConfig>& policies,
    const DeclaredRelationFields& relations, const std::optional<std::set<std::string>>& import_names) {
  for (const auto& policy : policies) {
    if (policy.from && (!import_names || !import_names->contains(*policy.from)))
      return invalid("projection '" + projection + "' relation '" + policy.relation +
                     "' references unknown import source '" + *policy.from + "'");
    if (!relations.contains(policy.relation))
      return invalid("projection '" + projection + "' relation '" + policy.relation +
                     "' is not declared by the ontology");
    if (policy.allow && !relations.contains(*policy.allow))
      return invalid("projection '" + projection + "' access relation '" + *policy.allow +
                     "' is not declared by the ontology");
  }
  return {};
}

std::expected<CanonicalValue, AppCommandError> run_projection_row_binding_value(const DeclaredRelationFields& relations,
                                                                                const std::string& relation,
                                                                                const CanonicalValue& value,
                                                                                const std::string& field) {
  if (field.find('.') != std::string::npos) return invalid("row binding '" + field + "' must name a relation field");
  const auto declared = relations.find(relation);
  if (declared == relations.end()) return invalid("relation '" + relation + "' is not declared by the ontology");
  const auto& fields = declared->second;
  std::size_t ordinal = 0;
  while (ordinal < fields.size() && fields[ordinal] != field) ++ordinal;
  if (ordinal == fields.size()) return invalid("relation '" + relation + "' has no field '" + field + "'");
  switch (value.kind()) {
    case CanonicalValue::Kind::Array:
      if (ordinal >= value.as_array().size())
        return invalid("relation '" + relation + "' tuple is missing field '" + field + "' at ordinal " +
                       std::to_string(ordinal));
      return value.as_array()[ordinal];
    case CanonicalValue::Kind::Object: {
      const auto member = value.as_object().find(field);
      if (member == value.as_object().end())
        return invalid("relation '" + relation + "' tuple has no field '" + field + "'");
      return member->second;
    }
    default:
      return invalid("relation '" + relation + "' value is not a tuple");
  }
}

std::expected<std::string, AppCommandError> run_projection_actor_binding_value(
    const RunModelContextProjection& projection, const std::string& field) {
  if (field == "source") return projection.source;
  const std::optional<std::string>* value = nullptr;
  if (field == "actor_id") value = &projection.actor_id;
  if (field == "actor_kind") value = &projection.actor_kind;
  if (field == "session_id") value = &projection.session_id;
  if (field == "tenant_id") value = &projection.tenant_id;
  if (value == nullptr || !*value) return invalid("actor context field '" + field + "' is unavailable");
  return **value;
}

std::expected<bool, AppCommandError> run_projection_fact_visible_for_source(
    const std::vector<shell::manifest::TesmarProjectionRelationConfig>& policies,
    const std::optional<std::string>& source, const RunModelContextProjection& projection,
    const DeclaredRelationFields& relations, const std::set<std::string>& access_fact_keys,
    const shell::evaluator::MaterializedFact& fact) {
  // A projection shows only what its policies name; the first policy of a relation and source decides.
  const shell::manifest::TesmarProjectionRelationConfig* policy = nullptr;
  for (const auto& p : policies) {
    if (p.relation == fact.relation && p.from == source) {
      policy = &p;
      break;
    }
  }
  if (policy == nullptr) return false;
  if (!policy->allow) return true;
  CanonicalValue::Array values;
  for (const auto& binding : policy->args) {
    const auto dot = binding.find('.');
    if (dot == std::string::npos) return invalid("projection binding '" + binding + "' must start with actor. or row.");
    const std::string scope = binding.substr(0, dot);
    const std::string field = binding.substr(dot + 1);
    if (scope == "row") {
      auto v = run_projection_row_binding_value(relations, fact.relation, fact.value, field);
      if (!v) return std::unexpected(std::move(v.error()));
      values.push_back(std::move(*v));
    } else if (scope == "actor") {
      auto v = run_projection_actor_binding_value(projection, field);
      if (!v) return std::unexpected(std::move(v.error()));
      values.emplace_back(std::move(*v));
    } else {
      return invalid("projection binding '" + binding + "' uses unsupported scope '" + scope + "'");
    }
  }
  return access_fact_keys.contains(projection_fact_key(*policy->allow, CanonicalValue(std::move(values))));
}

}  // namespace tesmar::cli::app
