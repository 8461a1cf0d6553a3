#include "cli/sessions/session_access.hpp"

#include "cli/serve/evaluator_digest.hpp"
#include "cli/serve/store_access.hpp"
#include "cli/sessions/json_fields.hpp"
#include "cli/workbench/checkpoint_state.hpp"
#include "core/json/reader.hpp"
#include "shell/manifest/loaded_manifest.hpp"

namespace tesmar::cli::sessions {
namespace {

using core::canonical::CanonicalValue;
using core::json::Value;

std::expected<shell::manifest::TesmarProjectionConfig, ServeError> interface_projection(
    const std::filesystem::path& app_dir, const TesmarAgentInterfaceConfig& interface) {
  auto loaded = shell::manifest::LoadedManifest::load(app_dir.string());
  if (!loaded) return std::unexpected(ServeError{ServeError::Manifest{std::move(loaded.error())}});
  const auto& projections = loaded->manifest().projections;
  const auto found = projections.find(interface.projection);
  if (found == projections.end()) {
    return std::unexpected(
        ServeError{ServeError::ProjectionInvalid{"projection '" + interface.projection + "' is not declared"}});
  }
  return found->second;
}

// A binding's value: a text, or the scopes array; nothing when the actor lacks the field or the
// field is unknown.
std::optional<CanonicalValue> contract_binding_value(std::string_view scope, std::string_view field,
                                                     const ProjectionActorContext& actor, const SessionValues& ids) {
  auto text = [](const std::optional<std::string>& t) -> std::optional<CanonicalValue> {
    if (!t) return std::nullopt;
    return CanonicalValue(*t);
  };
  if (scope == "actor") {
    if (field == "actor_id") return text(actor.actor_id);
    if (field == "tenant_id") return text(actor.tenant_id);
    if (field == "session_id") return text(actor.session_id);
    if (field == "actor_kind") {
      if (!actor.actor_kind) return std::nullopt;
      return CanonicalValue(std::string(serve::actor_kind_text(*actor.actor_kind)));
    }
    if (field == "source") return CanonicalValue(std::string(serve::actor_source_text(actor.source)));
    if (field == "scopes") {
      CanonicalValue::Array scopes;
      for (const auto& s : actor.scopes) scopes.emplace_back(s);
      return CanonicalValue(std::move(scopes));
    }
    return std::nullopt;
  }
  if (field == "agent_id") return CanonicalValue(ids.agent_id);
  if (field == "interface_id") return CanonicalValue(ids.interface_id);
  if (field == "session_id") return CanonicalValue(ids.session_id);
  if (field == "lineage_id") return CanonicalValue(ids.lineage_id);
  return std::nullopt;
}

bool binding_matches(const CanonicalValue& binding, const CanonicalValue& element) {
  if (is_text(binding)) return is_text(element) && element.as_string() == binding.as_string();
  if (is_list(binding)) {
    if (!is_list(element) || element.as_array().size() != binding.as_array().size()) return false;
    for (std::size_t i = 0; i < binding.as_array().size(); ++i) {
      const auto& a = binding.as_array()[i];
      const auto& b = element.as_array()[i];
      if (!is_text(a) || !is_text(b) || a.as_string() != b.as_string()) return false;
    }
    return true;
  }
  return false;
}

AgentSessionStartEvidenceReceipt empty_evidence() { return AgentSessionStartEvidenceReceipt{}; }

}  // namespace

void AgentSessionProvenancePointerReceipt::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("source", source);
  nullable_member(w, "observation_address", observation_address);
  nullable_member(w, "observation_ref", observation_ref);
  nullable_member(w, "fact_id", fact_id);
  nullable_member(w, "relation", relation);
  nullable_member(w, "url", url);
  w.end_object();
}

void AgentSessionStartEvidenceReceipt::write_json(core::json::Writer& w) const {
  w.begin_object();
  bool_member(w, "required", required);
  bool_member(w, "present", present);
  nullable_member(w, "observation_kind", observation_kind);
  nullable_member(w, "observation_address", observation_address);
  nullable_member(w, "observation_id", observation_id);
  nullable_member(w, "observation_ref", observation_ref);
  nullable_member(w, "append_target", append_target);
  nullable_member(w, "start_url", start_url);
  w.key("provenance");
  if (provenance) {
    provenance->write_json(w);
  } else {
    w.null();
  }
  w.end_object();
}

std::expected<bool, ServeError> agent_chat_session_visible_from_access_facts(
    const std::filesystem::path& app_dir, const TesmarAgentInterfaceConfig& interface,
    const ProjectionActorContext& actor, const std::string& session_id, const serve::AccessKeys& keys) {
  auto projection = interface_projection(app_dir, interface);
  if (!projection) return std::unexpected(projection.error());
  auto index = serve::studio_relation_field_index(app_dir);
  if (!index) return std::unexpected(index.error());
  const auto fields = index->find(interface.output_relation);
  if (fields == index->end()) return false;
  CanonicalValue::Array tuple;
  for (const auto& field : fields->second) {
    tuple.emplace_back(field == interface.session_key || field == "session_id" ? session_id : std::string());
  }
  return serve::projection_relation_value_visible(projection->relations, std::nullopt, actor, *index, keys,
                                                  interface.output_relation, CanonicalValue(std::move(tuple)));
}

std::expected<bool, ServeError> agent_chat_session_visible_with_evaluator(
    const std::filesystem::path& app_dir, const std::string& lineage_id, const std::string& evaluator_digest,
    const TesmarAgentInterfaceConfig& interface, const ProjectionActorContext& actor, const std::string& session_id,
    std::uint64_t head) {
  auto store = serve::open_app_store(app_dir);
  if (!store) return std::unexpected(store.error());
  auto state = workbench::current_checkpoint_state_for_lineage(app_dir, *store, lineage_id, evaluator_digest, head);
  if (!state) return std::unexpected(state.error());
  std::vector<std::pair<std::string, CanonicalValue>> facts;
  for (const auto& f : state->facts) facts.emplace_back(f.relation, f.value);
  const auto keys = serve::active_materialized_access_fact_keys_for_projection(facts);
  return agent_chat_session_visible_from_access_facts(app_dir, interface, actor, session_id, keys);
}

std::expected<bool, ServeError> agent_chat_session_visible(const std::filesystem::path& app_dir,
                                                           const std::string& lineage_id,
                                                           const TesmarAgentInterfaceConfig& interface,
                                                           const ProjectionActorContext& actor,
                                                           const std::string& session_id) {
  std::uint64_t head = 0;
  std::optional<std::string> digest;
  {
    auto store = serve::open_app_store(app_dir);
    if (!store) return std::unexpected(store.error());
    auto record = serve::from_store(store->lineage(lineage_id));
    if (!record) return std::unexpected(record.error());
    head = record->head_observation_id;
    auto found = serve::evaluator_digest_for_lineage(*store, lineage_id);
    if (!found) return std::unexpected(found.error());
    digest = std::move(*found);
  }
  if (!digest) return false;
  return agent_chat_session_visible_with_evaluator(app_dir, lineage_id, *digest, interface, actor, session_id, head);
}

std::expected<std::optional<std::string>, ServeError> agent_session_access_relation(
    const std::filesystem::path& app_dir, const TesmarAgentInterfaceConfig& interface) {
  auto projection = interface_projection(app_dir, interface);
  if (!projection) return std::unexpected(projection.error());
  for (const auto& policy : projection->relations) {
    if (policy.relation == interface.output_relation && !policy.from) return policy.allow;
  }
  return std::optional<std::string>{};
}

std::expected<bool, ServeError> session_contract_relation_present(
    const std::string& relation, const std::vector<std::string>& args, const ProjectionActorContext& actor,
    const SessionValues& ids, const std::vector<shell::evaluator::MaterializedFact>& facts) {
  if (facts.empty()) return false;
  if (args.empty()) {
    for (const auto& f : facts) {
      if (f.relation == relation && is_list(f.value)) return true;
    }
    return false;
  }
  for (const auto& f : facts) {
    if (f.relation != relation || !is_list(f.value) || f.value.as_array().size() < args.size()) continue;
    bool all = true;
    for (std::size_t k = 0; k < args.size() && all; ++k) {
      const std::string& binding = args[k];
      const auto dot = binding.find('.');
      if (dot == std::string::npos) {
        return std::unexpected(
            agent_interface_invalid("session contract binding '" + binding + "' is missing a scope"));
      }
      const std::string_view scope = std::string_view(binding).substr(0, dot);
      if (scope != "actor" && scope != "session") {
        return std::unexpected(
            agent_interface_invalid("session contract binding '" + binding + "' uses unsupported scope"));
      }
      auto value = contract_binding_value(scope, std::string_view(binding).substr(dot + 1), actor, ids);
      all = value && binding_matches(*value, f.value.as_array()[k]);
    }
    if (all) return true;
  }
  return false;
}

std::expected<AgentSessionStartEvidenceReceipt, ServeError> agent_chat_session_start_evidence_for_lineage(
    const std::filesystem::path& app_dir, const std::string& lineage_id, const std::optional<std::string>& base_path,
    const TesmarAgentInterfaceConfig& interface, const ProjectionActorContext& actor, const std::string& session_id) {
  if (!interface.session_start) return empty_evidence();
  auto store = serve::open_app_store(app_dir);
  if (!store) return std::unexpected(store.error());
  std::vector<shell::store::StoredObservation> observations;
  auto read = store->read_lineage(lineage_id);
  if (read) {
    observations = std::move(*read);
  } else if (read.error().kind != shell::store::ObservationStoreError::Kind::UnknownLineage) {
    return std::unexpected(serve::store_error(std::move(read.error())));
  }
  return agent_session_start_evidence_from_records(lineage_id, base_path, interface, actor, session_id, observations);
}

AgentSessionStartEvidenceReceipt agent_session_start_evidence_from_records(
    const std::string& lineage_id, const std::optional<std::string>& base_path,
    const TesmarAgentInterfaceConfig& interface, const ProjectionActorContext& actor, const std::string& session_id,
    const std::vector<shell::store::StoredObservation>& observations) {
  if (!interface.session_start) return empty_evidence();
  const auto& start = *interface.session_start;
  AgentSessionStartEvidenceReceipt receipt;
  receipt.required = true;
  receipt.observation_kind = start.observation_kind;
  receipt.append_target = lineage_id;
  if (base_path) receipt.start_url = *base_path + "/start";
  const std::string* actor_key = nullptr;
  const std::string* session_key = nullptr;
  const std::string* actor_session_key = nullptr;
  for (const auto& b : start.payload_bindings) {
    if (!actor_key && b.value == "actor.actor_id") actor_key = &b.field;
    if (!session_key && b.value == "session.session_id") session_key = &b.field;
    if (!actor_session_key && b.value == "actor.session_id") actor_session_key = &b.field;
  }
  if (!session_key) session_key = actor_session_key;
  if (!actor.actor_id || !actor_key || !session_key) return receipt;
  for (const auto& stored : observations) {
    const auto& o = stored.observation;
    if (o.kind != start.observation_kind) continue;
    auto payload = core::json::parse(o.payload);
    if (!payload || !payload->is_object()) continue;
    if (string_member(*payload, *actor_key) != actor.actor_id) continue;
    if (string_member(*payload, *session_key) != session_id) continue;
    receipt.present = true;
    receipt.observation_kind = o.kind;
    receipt.observation_address = stored.lineage_id + "#" + std::to_string(stored.observation_id);
    receipt.observation_id = stored.observation_id;
    receipt.observation_ref = o.ref;
    AgentSessionProvenancePointerReceipt pointer;
    pointer.source = "session_start_observation";
    pointer.observation_address = receipt.observation_address;
    pointer.observation_ref = o.ref;
    if (base_path) pointer.url = *base_path + "/provenance";
    receipt.provenance = std::move(pointer);
    break;
  }
  return receipt;
}

}  // namespace tesmar::cli::sessions
