#include "cli/app/agent_trace.hpp"

#include <algorithm>
#include <set>
#include <tuple>

#include "cli/app/artifact_files.hpp"
#include "cli/app/report_json.hpp"
#include "core/json/reader.hpp"
#include "core/text/utf8.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::app {
namespace {

namespace evaluator = shell::evaluator;
namespace manifest = shell::manifest;
using core::canonical::CanonicalAtom;
using core::canonical::CanonicalValue;
using core::canonical::Observation;
using ObservationMap = std::map<std::string, Observation, std::less<>>;
using report_json::optional_text;
using report_json::records;
using report_json::texts;

bool in_relay_namespace(std::string_view relation) {
  return relation.starts_with("candidate.") || relation.starts_with("proposal.");
}

// Unlike the relay-coverage test, "x.*" matches only relations strictly below x.
bool pattern_matches(const std::string& pattern, std::string_view relation) {
  if (pattern.size() >= 2 && pattern.ends_with(".*")) {
    const std::string_view stem(pattern.data(), pattern.size() - 1);  // keeps the "."
    return relation.starts_with(stem);
  }
  return pattern == relation;
}

bool any_pattern_matches(const std::vector<std::string>& patterns, std::string_view relation) {
  return std::ranges::any_of(patterns, [&](const auto& p) { return pattern_matches(p, relation); });
}

bool relay_namespace_selects(const std::string& filter, std::string_view relation) {
  const std::string_view x = core::text::trim(filter);
  if (x == "candidate" || x == "candidate." || x == "candidate.*") return relation.starts_with("candidate.");
  if (x == "proposal" || x == "proposal." || x == "proposal.*") return relation.starts_with("proposal.");
  std::string_view stem = x;
  if (stem.size() >= 2 && stem.ends_with(".*")) stem.remove_suffix(2);
  return relation == stem ||
         (relation.size() > stem.size() && relation.starts_with(stem) && relation[stem.size()] == '.');
}

// The first string of actor_kind, actor_class, actor.kind, actor.class in the payload.
std::optional<std::string> actor_kind_of(const std::string& payload) {
  auto parsed = core::json::parse(payload);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto string_member = [](const core::json::Value& v, std::string_view key) -> std::optional<std::string> {
    const auto* m = v.find(key);
    if (m && m->is_string()) return m->as_string();
    return std::nullopt;
  };
  if (auto k = string_member(*parsed, "actor_kind")) return k;
  if (auto k = string_member(*parsed, "actor_class")) return k;
  const auto* actor = parsed->find("actor");
  if (actor && actor->is_object()) {
    if (auto k = string_member(*actor, "kind")) return k;
    if (auto k = string_member(*actor, "class")) return k;
  }
  return std::nullopt;
}

struct Indexes {
  ProvenanceEdgesByTarget edges;
  std::map<std::string, const CanonicalAtom*, std::less<>> atoms;
  std::map<std::string, const evaluator::CheckpointAtomBatch*, std::less<>> batches;
};

Indexes index_state(const evaluator::EvaluatorCheckpointState& state) {
  Indexes ix;
  for (const auto& e : state.provenance_edges) ix.edges[e.derived_id].push_back(&e);
  for (const auto& b : state.atom_batches) {
    ix.batches[b.batch_id] = &b;
    for (const auto& a : b.atoms) ix.atoms[a.atom_id] = &a;
  }
  return ix;
}

bool followed_kind(std::string_view kind) { return kind == "fact" || kind == "assertion" || kind == "retraction"; }

std::set<std::string> source_observation_refs(const std::vector<std::string>& starts, const Indexes& ix) {
  std::set<std::string> refs;
  std::vector<std::string> work(starts);
  std::set<std::string> visited;
  while (!work.empty()) {
    std::string id = std::move(work.back());
    work.pop_back();
    if (!visited.insert(id).second) continue;
    if (auto a = ix.atoms.find(id); a != ix.atoms.end()) refs.insert(a->second->observation_ref);
    const auto edges = ix.edges.find(id);
    if (edges == ix.edges.end()) continue;
    for (const auto* e : edges->second) {
      if (followed_kind(e->source_kind)) {
        work.push_back(e->source_id);
      } else if (e->source_kind == "atom_row") {
        if (auto a = ix.atoms.find(e->source_id); a != ix.atoms.end()) refs.insert(a->second->observation_ref);
      } else if (e->source_kind == "atom_batch") {
        if (auto b = ix.batches.find(e->source_id); b != ix.batches.end()) refs.insert(b->second->observation_ref);
      }
    }
  }
  return refs;
}

CanonicalValue relay_value_of(const CanonicalAtom& atom) {
  std::vector<const core::canonical::CanonicalAtomField*> fields;
  for (const auto& f : atom.fields) fields.push_back(&f);
  std::ranges::stable_sort(fields, {}, [](const auto* f) { return f->ordinal; });
  CanonicalValue::Array values{CanonicalValue(atom.atom_id)};
  for (const auto* f : fields) values.push_back(f->value);
  return CanonicalValue(std::move(values));
}

AgentTraceDerivedFact derived(const evaluator::MaterializedFact& f) {
  return AgentTraceDerivedFact{f.fact_id, f.relation, f.value};
}

std::string status_of(bool proposer, bool accepted, bool intents) {
  if (!proposer) return accepted ? "accepted" : "rejected_or_pending";
  if (!accepted) return "unratified";
  return intents ? "admitted" : "ratified_no_intent";
}

struct Tool {
  bool proposer = false;
  const std::string* id = nullptr;
  const manifest::TesmarAgentConfig* agent = nullptr;
  const manifest::TesmarAgentToolConfig* config = nullptr;
};

std::vector<Tool> traced_tools(const manifest::TesmarManifest& m, const AgentTraceCommand& c) {
  std::vector<Tool> tools;
  for (const auto& [proposer, table] : {std::pair{false, &m.sensors}, std::pair{true, &m.proposers}}) {
    for (const auto& [id, tool] : *table) {
      const auto agent = m.agents.find(tool.agent);
      if (agent == m.agents.end()) continue;
      if (c.agent && *c.agent != tool.agent) continue;
      if (c.sensor || c.proposer) {
        const auto& filter = proposer ? c.proposer : c.sensor;
        if (!filter || *filter != id) continue;
      }
      if (c.projection) {
        const auto& reads = tool.reads ? tool.reads : agent->second.reads;
        if (!reads || *reads != *c.projection) continue;
      }
      tools.push_back(Tool{proposer, &id, &agent->second, &tool});
    }
  }
  return tools;
}

AgentTraceSummary summarize(const std::vector<AgentTraceEntry>& entries) {
  AgentTraceSummary s;
  s.entry_count = entries.size();
  for (const auto& e : entries) {
    if (e.status == "accepted") ++s.accepted_count;
    if (e.status == "rejected_or_pending") ++s.rejected_or_pending_count;
    if (e.status == "admitted") ++s.admitted_count;
    if (e.status == "ratified_no_intent") ++s.ratified_no_intent_count;
    if (e.status == "unratified") ++s.unratified_count;
  }
  return s;
}

std::expected<void, AppCommandError> check_filters(const manifest::TesmarManifest& m, const AgentTraceCommand& c) {
  if (c.agent && !m.agents.contains(*c.agent)) {
    return std::unexpected(coded(CommandErrorCode::AgentInvalid, "agent '" + *c.agent + "' is not declared"));
  }
  if (c.projection && !m.projections.contains(*c.projection)) {
    return std::unexpected(
        coded(CommandErrorCode::ProjectionInvalid, "projection '" + *c.projection + "' is not declared"));
  }
  if (c.sensor && !m.sensors.contains(*c.sensor)) {
    return std::unexpected(coded(CommandErrorCode::AgentInvalid, "sensor '" + *c.sensor + "' is not declared"));
  }
  if (c.proposer && !m.proposers.contains(*c.proposer)) {
    return std::unexpected(coded(CommandErrorCode::AgentInvalid, "proposer '" + *c.proposer + "' is not declared"));
  }
  return {};
}

}  // namespace

void AgentTraceDerivedFact::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("fact_id", fact_id);
  w.member("relation", relation);
  w.key("value");
  value.write_json(w);
  w.end_object();
}

void AgentTraceObservation::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("observation_ref", observation_ref);
  if (observation_kind) w.member("observation_kind", *observation_kind);
  if (source) w.member("source", *source);
  if (timestamp) w.member("timestamp", *timestamp);
  w.end_object();
}

void AgentTraceEntry::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("agent_id", agent_id);
  w.member("tool_id", tool_id);
  w.member("tool_type", tool_type);
  optional_text(w, "reads_projection", reads_projection);
  w.member("relay_relation", relay_relation);
  w.member("relay_fact_id", relay_fact_id);
  w.key("relay_value");
  relay_value.write_json(w);
  w.member("status", status);
  texts(w, "writes", writes);
  texts(w, "contributes_to", contributes_to);
  records(w, "accepted", accepted);
  records(w, "intents", intents);
  records(w, "source_observations", source_observations);
  texts(w, "actor_kinds", actor_kinds);
  w.end_object();
}

void AgentTraceSummary::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.key("entry_count");
  w.unsigned_integer(entry_count);
  w.key("accepted_count");
  w.unsigned_integer(accepted_count);
  w.key("rejected_or_pending_count");
  w.unsigned_integer(rejected_or_pending_count);
  w.key("admitted_count");
  w.unsigned_integer(admitted_count);
  w.key("ratified_no_intent_count");
  w.unsigned_integer(ratified_no_intent_count);
  w.key("unratified_count");
  w.unsigned_integer(unratified_count);
  w.end_object();
}

void AgentTraceReport::write_json(core::json::Writer& w) const {
  w.begin_object();
  w.member("app_id", app_id);
  w.member("app_version", app_version);
  w.member("evaluator_digest", evaluator_digest);
  w.member("package_digest", package_digest);
  w.member("lineage_id", lineage_id);
  if (fixture) w.member("fixture", *fixture);
  w.key("filters");
  w.begin_object();
  optional_text(w, "agent_id", filters.agent);
  optional_text(w, "projection_id", filters.projection);
  optional_text(w, "sensor_id", filters.sensor);
  optional_text(w, "proposer_id", filters.proposer);
  optional_text(w, "actor_kind", filters.actor_kind);
  optional_text(w, "relay_namespace", filters.relay_namespace);
  w.end_object();
  w.key("summary");
  summary.write_json(w);
  records(w, "entries", entries);
  w.end_object();
}

bool has_provenance_path(const std::string& start, const std::string& goal, const ProvenanceEdgesByTarget& edges) {
  std::vector<std::string> stack{start};
  std::set<std::string> visited;
  while (!stack.empty()) {
    std::string id = std::move(stack.back());
    stack.pop_back();
    if (id == goal) return true;
    if (!visited.insert(id).second) continue;
    const auto found = edges.find(id);
    if (found == edges.end()) continue;
    for (const auto* e : found->second) {
      if (e->source_id == goal) return true;
      if (followed_kind(e->source_kind)) stack.push_back(e->source_id);
    }
  }
  return false;
}

std::vector<AgentTraceEntry> build_agent_trace_entries(const AppSnapshot& snapshot, const AgentTraceCommand& command,
                                                       const evaluator::EvaluatorCheckpointState& state,
                                                       const ObservationMap& observations) {
  const Indexes ix = index_state(state);
  std::vector<AgentTraceEntry> entries;
  for (const auto& tool : traced_tools(snapshot.manifest.manifest(), command)) {
    const auto& config = *tool.config;
    for (const auto& batch : state.atom_batches) {
      for (const auto& atom : batch.atoms) {
        if (!in_relay_namespace(atom.relation) || !any_pattern_matches(config.writes, atom.relation)) continue;
        if (command.relay_namespace && !relay_namespace_selects(*command.relay_namespace, atom.relation)) continue;
        AgentTraceEntry e;
        e.agent_id = config.agent;
        e.tool_id = *tool.id;
        e.tool_type = tool.proposer ? "proposer" : "sensor";
        e.reads_projection = config.reads ? config.reads : tool.agent->reads;
        e.relay_relation = atom.relation;
        e.relay_fact_id = atom.atom_id;
        e.relay_value = relay_value_of(atom);
        e.writes = config.writes;
        e.contributes_to = config.contributes_to;

        std::map<std::string, const evaluator::MaterializedFact*> accepted;
        for (const auto& f : state.facts) {
          if (in_relay_namespace(f.relation) || !any_pattern_matches(config.contributes_to, f.relation)) continue;
          if (has_provenance_path(f.fact_id, atom.atom_id, ix.edges)) accepted.try_emplace(f.fact_id, &f);
        }
        std::map<std::string, const evaluator::MaterializedFact*> intents;
        for (const auto& intent : state.intents) {
          bool reached = false;
          for (const auto& [fact_id, fact] : accepted) {
            if (has_provenance_path(intent.fact_id, fact_id, ix.edges)) {
              reached = true;
              break;
            }
          }
          if (!reached) reached = has_provenance_path(intent.fact_id, atom.atom_id, ix.edges);
          if (reached) intents.try_emplace(intent.fact_id, &intent);
        }
        std::vector<std::string> starts{atom.atom_id};
        for (const auto& [id, fact] : accepted) {
          starts.push_back(id);
          e.accepted.push_back(derived(*fact));
        }
        for (const auto& [id, intent] : intents) {
          starts.push_back(id);
          e.intents.push_back(derived(*intent));
        }
        std::set<std::string> kinds;
        for (const auto& ref : source_observation_refs(starts, ix)) {
          AgentTraceObservation o{ref, std::nullopt, std::nullopt, std::nullopt};
          if (const auto found = observations.find(ref); found != observations.end()) {
            o.observation_kind = found->second.kind;
            o.source = found->second.source;
            o.timestamp = found->second.observed_at;
            if (auto kind = actor_kind_of(found->second.payload)) kinds.insert(std::move(*kind));
          }
          e.source_observations.push_back(std::move(o));
        }
        e.actor_kinds.assign(kinds.begin(), kinds.end());
        e.status = status_of(tool.proposer, !e.accepted.empty(), !e.intents.empty());
        if (command.actor_kind && !kinds.contains(*command.actor_kind)) continue;
        entries.push_back(std::move(e));
      }
    }
  }
  std::ranges::stable_sort(entries, {}, [](const AgentTraceEntry& e) {
    return std::tie(e.agent_id, e.tool_type, e.tool_id, e.relay_relation, e.relay_fact_id);
  });
  return entries;
}

std::expected<AgentTraceReport, AppCommandError> execute_agent_trace_command(const std::filesystem::path& start,
                                                                             const AgentTraceCommand& command) {
  auto snapshot = AppSnapshot::load_with_redaction_mode(start, RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  const auto& m = snapshot->manifest.manifest();
  if (auto checked = check_filters(m, command); !checked) return std::unexpected(std::move(checked.error()));

  AgentTraceReport report;
  evaluator::EvaluatorCheckpointState state;
  ObservationMap observations;
  if (command.fixture) {
    const std::filesystem::path& app_dir = snapshot->manifest.app_dir();
    const auto file = command.fixture->is_absolute() ? *command.fixture : app_dir / *command.fixture;
    report.fixture = render_relative_path(app_dir, file);
    auto replayed = snapshot->replay_scenario_result(file, command.lineage);
    if (!replayed) return std::unexpected(std::move(replayed.error()));
    state = std::move(replayed->result.state);
    for (auto& stored : replayed->observations) {
      observations.insert_or_assign(stored.observation.ref, std::move(stored.observation));
    }
  } else {
    auto replayed = snapshot->replay_lineage_result(command.lineage, command.lineage);
    if (!replayed) return std::unexpected(std::move(replayed.error()));
    state = std::move(replayed->state);
    auto store = shell::store::ObservationStore::open_app(snapshot->manifest.app_dir());
    if (!store) return std::unexpected(store_error(std::move(store.error())));
    auto stored = store->read_lineage(command.lineage);
    if (!stored) return std::unexpected(store_error(std::move(stored.error())));
    for (auto& s : *stored) observations.insert_or_assign(s.observation.ref, std::move(s.observation));
  }

  report.app_id = m.app_id;
  report.app_version = m.app_version;
  report.evaluator_digest = snapshot->evaluator_digest;
  report.package_digest = snapshot->package_digest;
  report.lineage_id = command.lineage;
  report.filters = command;
  report.entries = build_agent_trace_entries(*snapshot, command, state, observations);
  report.summary = summarize(report.entries);
  return report;
}

}  // namespace tesmar::cli::app
