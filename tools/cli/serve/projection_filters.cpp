#include "cli/serve/projection_filters.hpp"

#include <algorithm>
#include <numeric>

#include "cli/app/snapshot.hpp"
#include "cli/app/write_policy.hpp"
#include "cli/serve/store_access.hpp"
#include "shell/manifest/loaded_manifest.hpp"

namespace tesmar::cli::serve {
namespace {

using core::canonical::CanonicalValue;
using core::json::Object;
using core::json::Value;

ServeError projection_invalid(std::string message) {
  return ServeError{ServeError::ProjectionInvalid{std::move(message)}};
}

std::expected<RelationIndex, ServeError> relation_index_of_app(const std::filesystem::path& app_dir) {
  auto snapshot = app::AppSnapshot::load_with_redaction_mode(app_dir, app::RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(app_error(std::move(snapshot.error())));
  RelationIndex index;
  for (const auto& relation : snapshot->program.relations) {
    std::vector<std::string> fields;
    for (const auto& f : relation.fields) fields.push_back(f.name);
    index.emplace(relation.name, std::move(fields));
  }
  return index;
}

template <class Row, class Relation, class RowValue>
std::expected<std::vector<Row>, ServeError> filter_rows(const ProjectionPreparation& prepared,
                                                        const ProjectionActorContext& actor, const AccessKeys& keys,
                                                        std::vector<Row> rows, Relation relation, RowValue value) {
  std::vector<Row> kept;
  for (auto& row : rows) {
    auto visible = projection_relation_value_visible(prepared.config.relations, std::nullopt, actor, prepared.index,
                                                     keys, relation(row), value(row));
    if (!visible) return std::unexpected(visible.error());
    if (*visible) kept.push_back(std::move(row));
  }
  return kept;
}

Value member_or_null(const Value& payload, std::string_view key) {
  const Value* v = payload.find(key);
  return v ? *v : Value();
}

}  // namespace

std::expected<ProjectionPreparation, ServeError> prepare_projection(const std::filesystem::path& app_dir,
                                                                    const std::string& projection, PolicySet set) {
  auto loaded = shell::manifest::LoadedManifest::load(app_dir.string());
  if (!loaded) return std::unexpected(ServeError{ServeError::Manifest{std::move(loaded.error())}});
  const auto& projections = loaded->manifest().projections;
  auto it = projections.find(projection);
  if (it == projections.end())
    return std::unexpected(projection_invalid("projection '" + projection + "' is not declared"));
  auto index = relation_index_of_app(app_dir);
  if (!index) return std::unexpected(index.error());
  ProjectionPreparation prepared{it->second, std::move(*index)};
  if (auto valid = validate_projection_relation_policies(projection, chosen_policies(prepared, set), prepared.index);
      !valid) {
    return std::unexpected(valid.error());
  }
  return prepared;
}

const RelationPolicies& chosen_policies(const ProjectionPreparation& prepared, PolicySet set) {
  if (set == PolicySet::EventOverrides && !prepared.config.event_overrides.empty()) {
    return prepared.config.event_overrides;
  }
  return prepared.config.relations;
}

std::expected<void, ServeError> validate_projection_relation_policies(const std::string& projection,
                                                                      const RelationPolicies& policies,
                                                                      const RelationIndex& index) {
  for (const auto& p : policies) {
    if (!index.contains(p.relation)) {
      return std::unexpected(projection_invalid("projection '" + projection + "' relation '" + p.relation +
                                                "' is not declared by the ontology"));
    }
    if (p.allow && !index.contains(*p.allow)) {
      return std::unexpected(projection_invalid("projection '" + projection + "' access relation '" + *p.allow +
                                                "' is not declared by the ontology"));
    }
  }
  return {};
}

AccessKeys active_access_fact_keys(const std::vector<shell::ledger::FactPlaneEntryRecord>& rows) {
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (rows[a].committed_head != rows[b].committed_head) return rows[a].committed_head < rows[b].committed_head;
    return rows[a].recorded_at < rows[b].recorded_at;
  });
  AccessKeys keys;
  for (std::size_t i : order) {
    const auto& row = rows[i];
    if (!row.relation.starts_with("access.")) continue;
    auto key = app::projection_fact_key(row.relation, row.value);
    if (row.change == shell::ledger::AuditPlaneChange::Remove) {
      keys.erase(key);
    } else {
      keys.insert(std::move(key));
    }
  }
  return keys;
}

AccessKeys active_materialized_access_fact_keys_for_projection(
    const std::vector<std::pair<std::string, CanonicalValue>>& facts) {
  AccessKeys keys;
  for (const auto& [relation, value] : facts) {
    if (relation.starts_with("access.")) keys.insert(app::projection_fact_key(relation, value));
  }
  return keys;
}

std::expected<CanonicalValue, ServeError> projection_row_binding_value(const RelationIndex& index,
                                                                       const std::string& relation,
                                                                       const CanonicalValue& value,
                                                                       const std::string& field) {
  if (field.find('.') != std::string::npos) {
    return std::unexpected(projection_invalid("row binding '" + field + "' must name a relation field"));
  }
  auto it = index.find(relation);
  if (it == index.end()) {
    return std::unexpected(projection_invalid("relation '" + relation + "' is not declared by the ontology"));
  }
  const auto& fields = it->second;
  const auto pos = std::find(fields.begin(), fields.end(), field);
  if (pos == fields.end()) {
    return std::unexpected(projection_invalid("relation '" + relation + "' has no field '" + field + "'"));
  }
  if (value.kind() != CanonicalValue::Kind::Array) {
    return std::unexpected(projection_invalid("relation '" + relation + "' value is not a tuple"));
  }
  const auto ordinal = static_cast<std::size_t>(pos - fields.begin());
  if (ordinal >= value.as_array().size()) {
    return std::unexpected(projection_invalid("relation '" + relation + "' tuple is missing field '" + field +
                                              "' at ordinal " + std::to_string(ordinal)));
  }
  return value.as_array()[ordinal];
}

std::expected<CanonicalValue, ServeError> projection_actor_binding_value(const ProjectionActorContext& actor,
                                                                         const std::string& field) {
  std::optional<std::string> value;
  if (field == "actor_id") value = actor.actor_id;
  if (field == "actor_kind" && actor.actor_kind) value = std::string(actor_kind_text(*actor.actor_kind));
  if (field == "session_id") value = actor.session_id;
  if (field == "tenant_id") value = actor.tenant_id;
  if (field == "source") value = std::string(actor_source_text(actor.source));
  if (!value) return std::unexpected(projection_invalid("actor context field '" + field + "' is unavailable"));
  return CanonicalValue(std::move(*value));
}

std::expected<bool, ServeError> projection_relation_value_visible(
    const RelationPolicies& policies, const std::optional<std::string>& alias, const ProjectionActorContext& actor,
    const RelationIndex& index, const AccessKeys& keys, const std::string& relation, const CanonicalValue& value) {
  if (policies.empty()) return false;
  const shell::manifest::TesmarProjectionRelationConfig* policy = nullptr;
  for (const auto& p : policies) {
    if (p.relation != relation) continue;
    if (alias ? (p.from && *p.from == *alias) : !p.from) {
      policy = &p;
      break;
    }
  }
  if (!policy) return false;
  if (!policy->allow) return true;
  CanonicalValue::Array tuple;
  for (const auto& arg : policy->args) {
    const auto dot = arg.find('.');
    if (dot == std::string::npos) {
      return std::unexpected(projection_invalid("projection binding '" + arg + "' must start with actor. or row."));
    }
    const std::string scope = arg.substr(0, dot);
    const std::string field = arg.substr(dot + 1);
    std::expected<CanonicalValue, ServeError> bound;
    if (scope == "row") {
      bound = projection_row_binding_value(index, relation, value, field);
    } else if (scope == "actor") {
      bound = projection_actor_binding_value(actor, field);
    } else {
      return std::unexpected(
          projection_invalid("projection binding '" + arg + "' uses unsupported scope '" + scope + "'"));
    }
    if (!bound) return std::unexpected(bound.error());
    tuple.push_back(std::move(*bound));
  }
  return keys.contains(app::projection_fact_key(*policy->allow, CanonicalValue(std::move(tuple))));
}

std::expected<std::vector<shell::ledger::FactPlaneEntryRecord>, ServeError> apply_fact_projection(
    const std::filesystem::path& app_dir, const std::string& projection, const ProjectionActorContext& actor,
    std::vector<shell::ledger::FactPlaneEntryRecord> rows) {
  auto prepared = prepare_projection(app_dir, projection, PolicySet::Relations);
  if (!prepared) return std::unexpected(prepared.error());
  const AccessKeys keys = active_access_fact_keys(rows);
  return filter_rows(
      *prepared, actor, keys, std::move(rows), [](const auto& r) -> const std::string& { return r.relation; },
      [](const auto& r) -> const CanonicalValue& { return r.value; });
}

std::expected<std::vector<shell::ledger::IntentPlaneEntryRecord>, ServeError> apply_intent_projection(
    const std::filesystem::path& app_dir, const std::string& projection, const ProjectionActorContext& actor,
    const std::vector<shell::ledger::FactPlaneEntryRecord>& facts,
    std::vector<shell::ledger::IntentPlaneEntryRecord> rows) {
  auto prepared = prepare_projection(app_dir, projection, PolicySet::Relations);
  if (!prepared) return std::unexpected(prepared.error());
  const AccessKeys keys = active_access_fact_keys(facts);
  return filter_rows(
      *prepared, actor, keys, std::move(rows), [](const auto& r) -> const std::string& { return r.intent_relation; },
      [](const auto& r) -> const CanonicalValue& { return r.intent_value; });
}

std::expected<std::vector<shell::ledger::EffectRequestRecord>, ServeError> apply_effect_request_projection(
    const std::filesystem::path& app_dir, const std::string& projection, const ProjectionActorContext& actor,
    const std::vector<shell::ledger::FactPlaneEntryRecord>& facts,
    std::vector<shell::ledger::EffectRequestRecord> requests) {
  auto prepared = prepare_projection(app_dir, projection, PolicySet::Relations);
  if (!prepared) return std::unexpected(prepared.error());
  const AccessKeys keys = active_access_fact_keys(facts);
  return filter_rows(
      *prepared, actor, keys, std::move(requests),
      [](const auto& r) -> const std::string& { return r.intent_relation; },
      [](const auto& r) -> const CanonicalValue& { return r.intent_value; });
}

std::expected<std::vector<shell::store::LineageEventRecord>, ServeError> apply_event_projection(
    const std::filesystem::path& app_dir, const std::string& projection, const ProjectionActorContext& actor,
    std::vector<shell::store::LineageEventRecord> events) {
  auto prepared = prepare_projection(app_dir, projection, PolicySet::EventOverrides);
  if (!prepared) return std::unexpected(prepared.error());
  const RelationPolicies& policies = chosen_policies(*prepared, PolicySet::EventOverrides);
  auto store = open_app_store(app_dir);
  if (!store) return std::unexpected(store.error());
  std::map<std::pair<std::string, std::string>, AccessKeys> cache;

  std::vector<shell::store::LineageEventRecord> kept;
  for (auto& event : events) {
    const Value& payload = event.payload;
    Object reduced;
    if (event.event_type == "fact.delta") {
      const Value* fact_value = payload.find("fact");
      if (!fact_value) return std::unexpected(projection_invalid("fact.delta event is missing fact payload"));
      auto fact = shell::ledger::FactPlaneEntryRecord::from_json_value(*fact_value);
      if (!fact) return std::unexpected(ServeError{ServeError::InvalidJson{core::json::message(fact.error())}});
      const auto cache_key = std::make_pair(fact->lineage_id, fact->evaluator_digest);
      auto found = cache.find(cache_key);
      if (found == cache.end()) {
        auto rows =
            from_store(shell::ledger::list_fact_plane_entries(*store, fact->lineage_id, fact->evaluator_digest));
        if (!rows) return std::unexpected(rows.error());
        found = cache.emplace(cache_key, active_access_fact_keys(*rows)).first;
      }
      auto visible = projection_relation_value_visible(policies, std::nullopt, actor, prepared->index, found->second,
                                                       fact->relation, fact->value);
      if (!visible) return std::unexpected(visible.error());
      if (*visible) kept.push_back(std::move(event));
      continue;
    }
    reduced.emplace("lineage_id", member_or_null(payload, "lineage_id"));
    reduced.emplace("run_id", member_or_null(payload, "run_id"));
    if (event.event_type == "run.failed") {
      const Value* error = payload.find("error");
      Object error_object;
      error_object.emplace("code", error ? member_or_null(*error, "code") : Value());
      error_object.emplace("message", "[PROJECTION_REDACTED]");
      reduced.emplace("error", std::move(error_object));
    } else if (event.event_type == "run.warning") {
      reduced.emplace("warning", "[PROJECTION_REDACTED]");
    } else if (event.event_type == "run.completed") {
      reduced.emplace("status", member_or_null(payload, "status"));
      const Value* warnings = payload.find("warnings");
      reduced.emplace("warning_count",
                      static_cast<std::uint64_t>(warnings && warnings->is_array() ? warnings->as_array().size() : 0));
    } else if (event.event_type == "evaluation.completed") {
      for (const char* key : {"from_head", "to_head", "evaluator_digest", "world_digest", "status"}) {
        reduced.emplace(key, member_or_null(payload, key));
      }
    } else {
      continue;
    }
    event.payload = Value(std::move(reduced));
    kept.push_back(std::move(event));
  }
  return kept;
}

std::expected<RelationIndex, ServeError> studio_relation_field_index(const std::filesystem::path& app_dir) {
  return relation_index_of_app(app_dir);
}

std::expected<core::json::Value, ServeError> studio_relation_schema(const std::filesystem::path& app_dir) {
  auto snapshot = app::AppSnapshot::load_with_redaction_mode(app_dir, app::RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(app_error(std::move(snapshot.error())));
  Object schema;
  for (const auto& relation : snapshot->program.relations) {
    core::json::Array fields;
    std::uint64_t ordinal = 0;
    for (const auto& f : relation.fields) {
      Object field;
      field.emplace("name", f.name);
      field.emplace("type", std::string(lang::ir::word(f.ty)));
      field.emplace("ordinal", ordinal++);
      fields.push_back(Value(std::move(field)));
    }
    Object entry;
    entry.emplace("relation", relation.name);
    entry.emplace("fields", std::move(fields));
    schema.insert_or_assign(relation.name, Value(std::move(entry)));
  }
  return Value(std::move(schema));
}

std::optional<CanonicalValue> canonical_relation_field_value(const std::vector<std::string>& fields,
                                                             const CanonicalValue& value, const std::string& field) {
  if (value.kind() == CanonicalValue::Kind::Array) {
    const auto pos = std::find(fields.begin(), fields.end(), field);
    if (pos == fields.end()) return std::nullopt;
    const auto i = static_cast<std::size_t>(pos - fields.begin());
    if (i >= value.as_array().size()) return std::nullopt;
    return value.as_array()[i];
  }
  if (value.kind() == CanonicalValue::Kind::Object) {
    auto it = value.as_object().find(field);
    if (it == value.as_object().end()) return std::nullopt;
    return it->second;
  }
  return std::nullopt;
}

}  // namespace tesmar::cli::serve
