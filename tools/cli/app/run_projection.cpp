#include "cli/app/run_projection.hpp"

#include "cli/app/write_policy.hpp"
#include "core/digest/sha256.hpp"
#include "core/json/writer.hpp"
#include "shell/store/observation_store.hpp"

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

std::string head_text(const shell::manifest::TesmarProjectionHeadConfig& head) {
  if (const auto* name = std::get_if<std::string>(&head.value)) return *name;
  return std::to_string(std::get<std::uint64_t>(head.value));
}

// The lineage as the projection declares it: its latest worldview for a named head, the worldview
// at the given head otherwise.
std::expected<shell::replay::EvaluatorReplayResult, AppCommandError> replay_at(
    const AppSnapshot& snapshot, const std::string& lineage, const shell::manifest::TesmarProjectionHeadConfig& head) {
  if (head.is_named()) return snapshot.replay_lineage_result(lineage, lineage);
  return snapshot.replay_lineage_result_at_head(lineage, lineage, std::get<std::uint64_t>(head.value));
}

std::expected<std::uint64_t, AppCommandError> lineage_head(const AppSnapshot& snapshot, const std::string& lineage) {
  auto s = shell::store::ObservationStore::open_app(snapshot.manifest.app_dir());
  if (!s) return std::unexpected(store_error(std::move(s.error())));
  auto record = s->lineage(lineage);
  if (!record) return std::unexpected(store_error(std::move(record.error())));
  return record->head_observation_id;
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

std::expected<ProjectionVisibility, AppCommandError> materialize_projection_visibility(
    const AppSnapshot& snapshot, const std::string& lineage, const shell::replay::EvaluatorReplayResult& current,
    const RunModelContextProjection& projection) {
  const auto& projections = snapshot.manifest.manifest().projections;
  const auto found = projections.find(projection.projection);
  if (found == projections.end()) return invalid("projection '" + projection.projection + "' is not declared");
  const auto& config = found->second;
  const auto relations = declared_relation_fields(snapshot.program);
  std::set<std::string> import_names;
  for (const auto& import : config.imports) import_names.insert(import.name);
  if (auto ok =
          validate_run_projection_relation_policies(projection.projection, config.relations, relations, import_names);
      !ok)
    return std::unexpected(std::move(ok.error()));

  // The source: the run's own worldview when the projection reads the run's lineage as it stands.
  std::optional<shell::replay::EvaluatorReplayResult> replayed;
  const shell::replay::EvaluatorReplayResult* source = &current;
  if (config.source.lineage != lineage || !config.source.head.is_named()) {
    auto r = replay_at(snapshot, config.source.lineage, config.source.head);
    if (!r) return std::unexpected(std::move(r.error()));
    replayed = std::move(*r);
    source = &*replayed;
  }
  std::set<std::string> access;
  for (const auto& fact : source->state.facts)
    if (fact.relation.starts_with("access.")) access.insert(projection_fact_key(fact.relation, fact.value));

  ProjectionVisibility out;
  for (const auto& fact : source->state.facts) {
    auto visible =
        run_projection_fact_visible_for_source(config.relations, std::nullopt, projection, relations, access, fact);
    if (!visible) return std::unexpected(std::move(visible.error()));
    if (*visible) out.visible_facts.push_back(fact);
  }

  auto& receipt = out.receipt;
  receipt.projection_id = projection.projection;
  auto digest = run_projection_digest(projection.projection, config);
  if (!digest) return std::unexpected(std::move(digest.error()));
  receipt.projection_digest = std::move(*digest);
  receipt.lineage_id = config.source.lineage;
  receipt.evaluator_digest = snapshot.evaluator_digest;
  receipt.committed_head = source->state.observation_head;
  receipt.effect_admission =
      config.freshness && config.freshness->block_effects_on_stale ? "block_on_stale" : std::string("warn");
  for (const auto& import : config.imports) {
    auto imported = replay_at(snapshot, import.lineage, import.head);
    if (!imported) return std::unexpected(std::move(imported.error()));
    for (const auto& fact : imported->state.facts) {
      auto visible =
          run_projection_fact_visible_for_source(config.relations, import.name, projection, relations, access, fact);
      if (!visible) return std::unexpected(std::move(visible.error()));
      if (*visible) out.visible_facts.push_back(fact);
    }
    auto available = lineage_head(snapshot, import.lineage);
    if (!available) return std::unexpected(std::move(available.error()));
    shell::llm::LlmContextProjectionImportReceipt entry;
    entry.name = import.name;
    entry.projection_id = import.projection;
    if (const auto imported_config = projections.find(import.projection); imported_config != projections.end()) {
      auto d = run_projection_digest(import.projection, imported_config->second);
      if (!d) return std::unexpected(std::move(d.error()));
      entry.projection_digest = std::move(*d);
    }
    entry.lineage_id = import.lineage;
    entry.evaluator_digest = snapshot.evaluator_digest;
    entry.committed_head = imported->state.observation_head;
    entry.dependency_mode = import.head.is_named() ? "live" : "pinned";
    entry.declared_head = head_text(import.head);
    entry.source_available_head = *available;
    entry.lag_observations = *available > entry.committed_head ? *available - entry.committed_head : 0;
    entry.freshness_status = entry.lag_observations == 0 ? "fresh" : "stale_warning";
    receipt.imports.push_back(std::move(entry));
  }
  auto actor = run_projection_actor_context_digest(projection);
  if (!actor) return std::unexpected(std::move(actor.error()));
  receipt.actor_context_digest = std::move(*actor);
  return out;
}

}  // namespace tesmar::cli::app
