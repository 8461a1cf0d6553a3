#include "cli/app/write_policy.hpp"

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/text/utf8.hpp"
#include "core/time/timestamp.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::app {
namespace {

namespace store = shell::store;
using core::canonical::CanonicalValue;
using Kind = CanonicalValue::Kind;

AppCommandError denied(const std::string& message) { return coded(CommandErrorCode::WritePolicyDenied, message); }

std::string quoted(const std::string& policy_id) { return "write policy '" + policy_id + "'"; }

bool blank(const std::optional<std::string>& s) { return !s || core::text::trim(*s).empty(); }

// The key rendered as text: strings as they are, numbers in plain decimal.
std::string key_text(const CanonicalValue& v) {
  switch (v.kind()) {
    case Kind::String:
      return v.as_string();
    case Kind::Bool:
      return v.as_bool() ? "true" : "false";
    case Kind::Integer:
      return std::to_string(v.as_integer());
    case Kind::Float: {
      std::string text = core::json::float_text(v.as_float());
      if (text.size() > 2 && text.ends_with(".0")) text.resize(text.size() - 2);
      return text;
    }
    default:
      return v.to_json();
  }
}

struct LineageView {
  bool exists = false;
  std::uint64_t head = 0;
};

// The request's lineage: missing is fine when the append will create it.
std::expected<LineageView, AppCommandError> read_lineage(const AppSnapshot& snapshot, const ObserveCommand& command) {
  auto s = store::ObservationStore::open_app(snapshot.manifest.app_dir());
  if (!s) return std::unexpected(store_error(std::move(s.error())));
  auto record = s->lineage_optional(command.lineage);
  if (!record) return std::unexpected(store_error(std::move(record.error())));
  if (*record) return LineageView{true, (*record)->head_observation_id};
  if (command.create_lineage || command.lineage == store::kDefaultLineage) return LineageView{};
  auto missing = s->lineage(command.lineage);
  return std::unexpected(store_error(missing ? store::ObservationStoreError::unknown_lineage(command.lineage)
                                             : std::move(missing.error())));
}

// Relay atoms keyed "{relation}:{atom_id}".
std::set<std::string> relay_atom_keys(const shell::evaluator::EvaluatorCheckpointState& state) {
  std::set<std::string> keys;
  for (const auto& batch : state.atom_batches) {
    for (const auto& atom : batch.atoms) {
      if (atom.relation.starts_with("candidate.") || atom.relation.starts_with("proposal.")) {
        keys.insert(atom.relation + ":" + atom.atom_id);
      }
    }
  }
  return keys;
}

bool write_covers(const std::string& pattern, const std::string& relation) {
  if (pattern.size() >= 2 && pattern.ends_with(".*")) {
    const std::string prefix = pattern.substr(0, pattern.size() - 1);  // keeps the "."
    return relation.size() > prefix.size() && relation.starts_with(prefix);
  }
  return pattern == relation;
}

}  // namespace

std::string projection_fact_key(const std::string& relation, const CanonicalValue& value) {
  core::json::Writer w;
  w.begin_array();
  w.string(relation);
  value.write_json(w);
  w.end_array();
  return w.take_text();
}

bool canonical_value_matches_scalar(const CanonicalValue& value, lang::ir::ScalarType type) {
  using lang::ir::ScalarType;
  switch (value.kind()) {
    case Kind::Bool:
      return type == ScalarType::Bool;
    case Kind::Integer:
      return type == ScalarType::Int;
    case Kind::Float:
      return type == ScalarType::Float;
    case Kind::String:
      return type == ScalarType::Text ||
             (type == ScalarType::Timestamp && core::time::is_canonical_timestamp(value.as_string()));
    default:
      return false;
  }
}

std::expected<CanonicalValue, AppCommandError> write_policy_payload(const std::string& payload,
                                                                    const std::string& policy_id) {
  auto parsed = core::json::parse(payload, {.duplicates = core::json::DuplicateKeys::LaterWins});
  if (!parsed) return std::unexpected(denied(quoted(policy_id) + " requires a JSON observation payload"));
  auto value = core::canonical::canonicalize_json_value(*parsed);
  if (!value) {
    return std::unexpected(
        denied(quoted(policy_id) + " could not canonicalize payload: " + core::canonical::message(value.error())));
  }
  return std::move(*value);
}

std::expected<CanonicalValue, AppCommandError> resolve_write_policy_binding(const ObserveWritePolicyContext& context,
                                                                            const CanonicalValue* payload,
                                                                            const std::string& policy_id,
                                                                            const std::string& kind,
                                                                            const std::string& binding) {
  const std::string where = quoted(policy_id) + " observation '" + kind + "' binding '" + binding + "'";
  const auto dot = binding.find('.');
  if (dot == std::string::npos) return std::unexpected(denied(where + " must start with actor. or payload."));
  const std::string scope = binding.substr(0, dot);
  const std::string rest = binding.substr(dot + 1);
  if (scope == "actor") {
    const std::optional<std::string>* field = nullptr;
    if (rest == "source") return CanonicalValue(context.source);
    if (rest == "actor_id") field = &context.actor_id;
    if (rest == "actor_kind") field = &context.actor_kind;
    if (rest == "session_id") field = &context.session_id;
    if (rest == "tenant_id") field = &context.tenant_id;
    if (field == nullptr || !field->has_value()) {
      return std::unexpected(denied(where + " references unavailable actor field '" + rest + "'"));
    }
    return CanonicalValue(**field);
  }
  if (scope == "payload") {
    if (payload == nullptr) return std::unexpected(denied(where + " requires a JSON payload"));
    const CanonicalValue* at = payload;
    std::size_t begin = 0;
    while (true) {
      const auto end = rest.find('.', begin);
      const std::string segment = rest.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
      if (at->kind() != Kind::Object) return std::unexpected(denied(where + " traversed a non-object value"));
      const auto found = at->as_object().find(segment);
      if (found == at->as_object().end()) return std::unexpected(denied(where + " is missing field '" + segment + "'"));
      at = &found->second;
      if (end == std::string::npos) break;
      begin = end + 1;
    }
    switch (at->kind()) {
      case Kind::Bool:
      case Kind::Integer:
      case Kind::Float:
      case Kind::String:
        return *at;
      default:
        return std::unexpected(denied(where + " did not resolve to a scalar"));
    }
  }
  return std::unexpected(denied(where + " uses unsupported scope '" + scope + "'"));
}

std::expected<void, AppCommandError> enforce_observe_relay_write_policy(const AppSnapshot& snapshot,
                                                                        const ObserveCommand& command,
                                                                        const std::vector<std::string>& writes,
                                                                        const std::string& policy_id) {
  auto lineage = read_lineage(snapshot, command);
  if (!lineage) return std::unexpected(lineage.error());
  std::vector<core::canonical::Observation> observations;
  std::set<std::string> prior;
  if (lineage->exists) {
    auto replayed = snapshot.replay_lineage_result(command.lineage, command.lineage);
    if (!replayed) return std::unexpected(replayed.error());
    prior = relay_atom_keys(replayed->state);
    auto s = store::ObservationStore::open_app(snapshot.manifest.app_dir());
    if (!s) return std::unexpected(store_error(std::move(s.error())));
    auto stored = s->read_lineage(command.lineage);
    if (!stored) return std::unexpected(store_error(std::move(stored.error())));
    for (auto& o : *stored) observations.push_back(std::move(o.observation));
  }
  observations.push_back(observe_command_observation(command, lineage->head));
  auto candidate = shell::replay::replay_evaluator_observations("write-policy-candidate-append", observations,
                                                                snapshot.mapper_list(), snapshot.evaluator);
  if (!candidate) {
    return std::unexpected(denied(quoted(policy_id) +
                                  " could not evaluate relay write boundaries for observation kind '" + command.kind +
                                  "': " + shell::replay::message(candidate.error())));
  }
  const std::set<std::string> after = relay_atom_keys(candidate->state);
  std::set<std::string> relations;
  const auto relation_of = [](const std::string& key) { return key.substr(0, key.find(':')); };
  for (const auto& k : after) {
    if (!prior.contains(k)) relations.insert(relation_of(k));
  }
  for (const auto& k : prior) {
    if (!after.contains(k)) relations.insert(relation_of(k));
  }
  for (const auto& relation : relations) {
    bool covered = false;
    for (const auto& pattern : writes) covered = covered || write_covers(pattern, relation);
    if (!covered) {
      return std::unexpected(denied(quoted(policy_id) + " does not allow relay write surface '" + relation +
                                    "' for observation kind '" + command.kind + "'"));
    }
  }
  return {};
}

std::expected<std::optional<std::string>, AppCommandError> enforce_observe_write_policy_with_access_facts(
    const AppSnapshot& snapshot, const ObserveCommand& command, const ObserveWritePolicyContext& context,
    const AccessFactKeys& access_facts) {
  const std::string& id = context.write_policy;
  const auto& policies = snapshot.manifest.manifest().write_policies;
  const auto found = policies.find(id);
  if (found == policies.end()) return std::unexpected(denied(quoted(id) + " is not declared"));
  const auto& policy = found->second;

  // 1. The target lineage, with the actor's ids put in.
  std::string target = policy.append_target;
  const std::pair<const char*, const std::optional<std::string>*> placeholders[] = {
      {"session_id", &context.session_id}, {"actor_id", &context.actor_id}, {"tenant_id", &context.tenant_id}};
  for (const auto& [name, value] : placeholders) {
    const std::string token = std::string("{") + name + "}";
    if (target.find(token) == std::string::npos) continue;
    if (blank(*value)) {
      return std::unexpected(denied(quoted(id) + " append_target references unavailable actor field '" + name + "'"));
    }
    for (auto at = target.find(token); at != std::string::npos; at = target.find(token, at + (*value)->size())) {
      target.replace(at, token.size(), **value);
    }
  }
  if (target.find_first_of("{}") != std::string::npos) {
    return std::unexpected(denied(quoted(id) + " append_target contains an unsupported placeholder"));
  }
  if (core::text::trim(target).empty()) {
    return std::unexpected(denied(quoted(id) + " append_target resolved to an empty lineage"));
  }
  if (target != command.lineage) {
    return std::unexpected(
        denied(quoted(id) + " targets lineage '" + target + "' but append requested '" + command.lineage + "'"));
  }

  // 2. Required metadata; the actor fields are never read from the metadata map.
  for (const auto& key : policy.required_metadata) {
    bool satisfied = false;
    if (key == "scopes") {
      satisfied = !context.scopes.empty();
    } else if (key == "actor_id") {
      satisfied = !blank(context.actor_id);
    } else if (key == "actor_kind") {
      satisfied = !blank(context.actor_kind);
    } else if (key == "session_id") {
      satisfied = !blank(context.session_id);
    } else if (key == "tenant_id") {
      satisfied = !blank(context.tenant_id);
    } else {
      const auto m = context.write_metadata.find(key);
      satisfied = m != context.write_metadata.end() && !core::text::trim(m->second).empty();
    }
    if (!satisfied) return std::unexpected(denied(quoted(id) + " requires metadata '" + key + "'"));
  }

  // 3. Idempotency.
  std::optional<std::string> derived;
  if (policy.idempotency) {
    using Mode = shell::manifest::TesmarWritePolicyIdempotencyMode;
    const auto& idem = *policy.idempotency;
    if (!idem.key_field) {
      if (idem.mode == Mode::Required && blank(command.idempotency_key)) {
        return std::unexpected(denied(quoted(id) + " requires an idempotency key"));
      }
    } else {
      std::optional<CanonicalValue> payload;
      if (idem.key_field->starts_with("payload.")) {
        auto p = write_policy_payload(command.payload, id);
        if (!p) return std::unexpected(p.error());
        payload = std::move(*p);
      }
      auto value =
          resolve_write_policy_binding(context, payload ? &*payload : nullptr, id, command.kind, *idem.key_field);
      if (!value) return std::unexpected(value.error());
      std::string key = key_text(*value);
      if (command.idempotency_key && *command.idempotency_key != key) {
        return std::unexpected(denied(quoted(id) + " idempotency key does not match key_field"));
      }
      if (idem.mode != Mode::None) derived = std::move(key);
    }
  }

  // 4. The kind, and the access relation that gates it.
  const shell::manifest::TesmarWriteObservationConfig* entry = nullptr;
  for (const auto& e : policy.direct_observations) {
    if (e.kind == command.kind) {
      entry = &e;
      break;
    }
  }
  if (entry == nullptr) {
    return std::unexpected(denied(quoted(id) + " does not allow observation kind '" + command.kind + "'"));
  }
  if (entry->allow) {
    std::optional<CanonicalValue> payload;
    for (const auto& binding : entry->args) {
      if (binding.starts_with("payload.")) {
        auto p = write_policy_payload(command.payload, id);
        if (!p) return std::unexpected(p.error());
        payload = std::move(*p);
        break;
      }
    }
    const lang::ir::RelationDecl* relation = nullptr;
    for (const auto& r : snapshot.program.relations) {
      if (r.name == *entry->allow) relation = &r;
    }
    if (relation == nullptr) {
      return std::unexpected(
          denied(quoted(id) + " access relation '" + *entry->allow + "' is not declared by the ontology"));
    }
    CanonicalValue::Array values;
    for (const auto& binding : entry->args) {
      auto v = resolve_write_policy_binding(context, payload ? &*payload : nullptr, id, command.kind, binding);
      if (!v) return std::unexpected(v.error());
      values.push_back(std::move(*v));
    }
    if (values.size() != relation->fields.size()) {
      return std::unexpected(denied(quoted(id) + " access relation '" + *entry->allow + "' expects " +
                                    std::to_string(relation->fields.size()) + " args but policy resolved " +
                                    std::to_string(values.size())));
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (!canonical_value_matches_scalar(values[i], relation->fields[i].ty)) {
        return std::unexpected(denied(quoted(id) + " access relation '" + *entry->allow + "' arg " + std::to_string(i) +
                                      " from binding '" + entry->args[i] + "' has the wrong scalar type"));
      }
    }
    if (!access_facts.contains(projection_fact_key(*entry->allow, CanonicalValue(std::move(values))))) {
      return std::unexpected(denied(quoted(id) + " denied observation kind '" + command.kind + "'"));
    }
  }
  if (auto relay = enforce_observe_relay_write_policy(snapshot, command, policy.writes, id); !relay) {
    return std::unexpected(relay.error());
  }
  return derived;
}

std::expected<std::optional<std::string>, AppCommandError> enforce_observe_write_policy(
    const AppSnapshot& snapshot, const ObserveCommand& command, const ObserveWritePolicyContext& context) {
  auto lineage = read_lineage(snapshot, command);
  if (!lineage) return std::unexpected(lineage.error());
  AccessFactKeys keys;
  if (lineage->exists) {
    auto replayed = snapshot.replay_lineage_result(command.lineage, command.lineage);
    if (!replayed) return std::unexpected(replayed.error());
    for (const auto& fact : replayed->state.facts) {
      if (fact.relation.starts_with("access.")) keys.insert(projection_fact_key(fact.relation, fact.value));
    }
  }
  return enforce_observe_write_policy_with_access_facts(snapshot, command, context, keys);
}

}  // namespace tesmar::cli::app
