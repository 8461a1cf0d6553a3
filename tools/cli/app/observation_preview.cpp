#include "cli/app/observation_preview.hpp"

#include <set>

#include "core/json/reader.hpp"
#include "core/text/utf8.hpp"
#include "core/time/timestamp.hpp"
#include "shell/evaluator/records.hpp"
#include "shell/manifest/manifest.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::app {
namespace {

using core::json::Array;
using core::json::Object;
using core::json::Value;
namespace fs = std::filesystem;

const Value kEmptyObject = Value(Object{});

const Value* object_member(const Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

std::optional<std::string> string_member(const Value& v, std::string_view key) {
  const Value* m = object_member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->as_string();
}

struct Target {
  std::string kind = "local_lineage";
  std::string target_id = "local:default";
  std::string lineage_id = "default";
  std::optional<std::uint64_t> expected_head;
  bool create = false;
  std::uint64_t head = 0;
  std::vector<core::canonical::Observation> base;
  bool loaded = false;
};

template <class Record>
Value evaluator_record_json(const Record& r) {
  auto w = core::json::Writer::tree();
  shell::evaluator::write_json(w, r);
  return w.take_value();
}

// The draft as the preview normalises it.
struct Draft {
  bool kind_present = false;
  core::canonical::Observation observation;
};

std::expected<Draft, AppCommandError> read_draft(const Value& draft, const Target& target) {
  Draft out;
  if (auto kind = string_member(draft, "kind"); kind && !core::text::is_blank(*kind)) {
    out.kind_present = true;
    out.observation.kind = *kind;
  }
  const Value* payload = object_member(draft, "payload");
  out.observation.payload = !payload               ? "null"
                            : payload->is_string() ? payload->as_string()
                                                   : core::json::write_compact(*payload);
  const std::uint64_t provisional = target.head == UINT64_MAX ? UINT64_MAX : target.head + 1;
  const Value* ref = object_member(draft, "ref");
  if (!ref) ref = object_member(draft, "reference");
  out.observation.ref =
      ref && ref->is_string() ? ref->as_string() : "preview:" + target.lineage_id + ":" + std::to_string(provisional);
  const Value* at = object_member(draft, "observed_at");
  if (!at) at = object_member(draft, "timestamp");
  if (at && at->is_string()) {
    auto normalized = core::time::normalize_timestamp_utc_millis(at->as_string());
    if (!normalized) return std::unexpected(rejected(core::time::message(normalized.error())));
    out.observation.observed_at = *normalized;
  } else {
    out.observation.observed_at = core::time::system_timestamp_utc_millis();
  }
  const Value* metadata = object_member(draft, "metadata");
  std::optional<std::string> source = metadata ? string_member(*metadata, "source") : std::nullopt;
  if (!source) source = string_member(draft, "source");
  out.observation.source = source.value_or("studio:observation-preview");
  return out;
}

Value atom_json(const core::canonical::CanonicalAtom& atom) {
  Object out;
  out.emplace("relation", atom.relation);
  out.emplace("atom_id", atom.atom_id);
  {
    auto w = core::json::Writer::tree();
    atom.row_discriminator.write_json(w);
    out.emplace("row_discriminator", w.take_value());
  }
  Array fields;
  for (const auto& f : atom.fields) {
    auto w = core::json::Writer::tree();
    f.write_json(w);
    fields.push_back(w.take_value());
  }
  out.emplace("fields", std::move(fields));
  out.emplace("relay_namespace", atom.relay_namespace
                                     ? Value(std::string(core::canonical::relay_namespace_name(*atom.relay_namespace)))
                                     : Value());
  out.emplace("requires_relay", atom.relay_namespace.has_value());
  return out;
}

template <class Item, class Id>
void difference(const std::vector<Item>& from, const std::vector<Item>& other, Id id, Array& out) {
  std::set<std::string, std::less<>> ids;
  for (const auto& o : other) ids.insert(id(o));
  for (const auto& item : from) {
    if (!ids.contains(id(item))) out.push_back(evaluator_record_json(item));
  }
}

}  // namespace

Value preview_diagnostic(std::string_view code, std::string_view severity, std::string_view message) {
  Object d;
  d.emplace("code", std::string(code));
  d.emplace("severity", std::string(severity));
  d.emplace("message", std::string(message));
  return d;
}

bool privileged_observation_kind(std::string_view kind) {
  return kind.starts_with("effect.") || kind.starts_with("runtime.") || kind.starts_with("system.") ||
         kind.find(".receipt") != std::string_view::npos;
}

std::expected<Value, AppCommandError> observation_preview(const AppSnapshot& snapshot, const Value& request) {
  const std::string& app_dir = snapshot.manifest.app_dir();
  const Value* target_value = object_member(request, "target");
  const Value& target_json = target_value && target_value->is_object() ? *target_value : kEmptyObject;
  const Value* draft_container = object_member(request, "draft");
  const Value* draft_value = draft_container ? object_member(*draft_container, "observation") : nullptr;
  if (!draft_value) draft_value = object_member(request, "observation");
  const Value null_value;
  const Value& draft_json = draft_value ? *draft_value : null_value;
  const Value* preview_options = object_member(request, "preview");
  const std::string mode =
      (preview_options ? string_member(*preview_options, "mode") : std::nullopt).value_or("mapper_and_replay");

  Target target;
  target.kind = string_member(target_json, "target_kind").value_or("local_lineage");
  target.lineage_id = string_member(target_json, "lineage_id").value_or("default");
  if (const Value* h = target_json.find("current_observation_head")) {
    target.expected_head = h->as_u64();
  } else if (const Value* e = target_json.find("expected_head")) {
    target.expected_head = e->as_u64();
  }
  if (const Value* c = target_json.find("create_lineage")) {
    target.create = c->is_bool() && c->as_bool();
  } else if (const Value* a = target_json.find("allow_create_lineage")) {
    target.create = a->is_bool() && a->as_bool();
  }
  if (const Value* id = target_json.find("target_id"); id && id->is_string()) target.target_id = id->as_string();

  bool admitted = true;
  Array diagnostics;
  Array warnings;
  auto error = [&](std::string_view code, std::string message) {
    diagnostics.push_back(preview_diagnostic(code, "error", message));
    admitted = false;
  };

  const auto kind_text = string_member(draft_json, "kind");
  const bool kind_present = kind_text && !core::text::is_blank(*kind_text);
  if (!kind_present) error("observation.kind_missing", "Observation preview requires observation.kind.");

  if (target.kind == "local_lineage") {
    auto store = shell::store::ObservationStore::open_app(app_dir);
    if (!store) return std::unexpected(store_error(std::move(store.error())));
    auto lineage = store->lineage_optional(target.lineage_id);
    if (!lineage) return std::unexpected(store_error(std::move(lineage.error())));
    if (*lineage) {
      auto observations = store->read_lineage_since(target.lineage_id, 0);
      if (!observations) return std::unexpected(store_error(std::move(observations.error())));
      for (auto& o : *observations) target.base.push_back(std::move(o.observation));
      target.head = (*lineage)->head_observation_id;
      target.loaded = true;
    } else if (!target.create) {
      error("lineage.not_found", "Lineage '" + target.lineage_id + "' does not exist and create_lineage is false.");
    }
  } else if (target.kind == "scenario_file") {
    std::optional<std::string> path;
    for (const char* key : {"scenario_path", "fixture", "path"}) {
      if (const Value* p = target_json.find(key)) {
        if (p->is_string() && !core::text::is_blank(p->as_string())) path = p->as_string();
        break;
      }
    }
    if (!path) {
      if (auto id = string_member(target_json, "target_id");
          id && id->size() >= 9 && id->starts_with("scenario:") && !core::text::is_blank(id->substr(9))) {
        path = id->substr(9);
      }
    }
    if (!path) {
      error("observation_target.missing_scenario_path",
            "Scenario preview requires target.scenario_path, target.fixture, target.path, or a scenario:<path> "
            "target_id.");
    } else {
      const fs::path file = fs::path(*path).is_absolute() ? fs::path(*path) : fs::path(app_dir) / *path;
      std::error_code ec;
      if (!fs::is_regular_file(file, ec)) {
        error("scenario_file.not_found", "Scenario file '" + *path + "' does not exist.");
      } else {
        auto parsed = shell::store::parse_observation_jsonl(file);
        if (!parsed && parsed.error().kind == shell::store::ObservationStoreError::Kind::ReadJsonl) {
          error("scenario_file.not_found", "Scenario file '" + *path + "' does not exist.");
        } else if (!parsed) {
          error("scenario_file.invalid_jsonl",
                "Scenario file '" + *path + "' is not valid JSONL: " + shell::store::message(parsed.error()));
        } else {
          target.base = std::move(*parsed);
          target.head = target.base.size();
          target.loaded = true;
        }
      }
    }
  } else {
    warnings.push_back(preview_diagnostic("preview.mode_downgraded", "warning",
                                          "Only local_lineage targets support replay preview in this endpoint; "
                                          "mapper-only diagnostics were returned."));
    admitted = false;
  }

  if (target.expected_head && *target.expected_head != target.head) {
    error("observation_target.stale_head", "Target head is stale: request referenced " +
                                               std::to_string(*target.expected_head) + ", current head is " +
                                               std::to_string(target.head) + ".");
  }
  const std::string kind = kind_present ? *kind_text : std::string();
  const bool privileged = privileged_observation_kind(kind);
  if (privileged && target.kind == "local_lineage") {
    error("observation_target.live_receipt_denied",
          "Privileged receipt/system observations are denied on live local lineage targets.");
  }

  auto draft = read_draft(draft_json, target);
  if (!draft) return std::unexpected(draft.error());
  const core::canonical::Observation& observation = draft->observation;

  // Mappers.
  Array mapper_outputs;
  bool mapper_failed = false;
  std::set<std::string> ordinary, candidate, proposal;
  if (kind_present && mode != "schema_only") {
    for (const auto& mapper : snapshot.mappers) {
      Object mapper_ref;
      mapper_ref.emplace("name", mapper.name);
      mapper_ref.emplace("path", shell::manifest::render_relative_path(app_dir, mapper.path));
      mapper_ref.emplace("semantic_digest", mapper.semantic_digest);
      Object entry;
      entry.emplace("mapper", std::move(mapper_ref));
      auto result = mapper.runtime.invoke(observation);
      if (!result) {
        Value d = preview_diagnostic(
            "mapper.preview_failed", "error",
            "Mapper '" + mapper.name + "' rejected the draft: " + shell::mapper::message(result.error()));
        entry.emplace("mapper_output_digest", Value());
        entry.emplace("atoms", Array{});
        entry.emplace("diagnostics", Array{d});
        diagnostics.push_back(std::move(d));
        admitted = false;
        mapper_failed = true;
      } else {
        Array atoms;
        for (const auto& atom : result->mapper_export.atom_rows) {
          atoms.push_back(atom_json(atom));
          if (!atom.relay_namespace) {
            ordinary.insert(atom.relation);
          } else if (*atom.relay_namespace == core::canonical::MapperRelayNamespace::Candidate) {
            candidate.insert(atom.relation);
          } else {
            proposal.insert(atom.relation);
          }
        }
        entry.emplace("mapper_output_digest", result->mapper_output_digest);
        entry.emplace("atoms", std::move(atoms));
        entry.emplace("diagnostics", Array{});
      }
      mapper_outputs.push_back(Value(std::move(entry)));
    }
  }

  // Replay in memory: the base, then the base with the draft.
  Object deltas;
  std::string reported_mode = mode;
  bool replayed = false;
  Array facts_added, facts_removed, intents_added, intents_removed, contradictions_added, contradictions_removed,
      violations;
  Value summary;
  const bool can_replay = mode == "mapper_and_replay" &&
                          (target.kind == "local_lineage" || target.kind == "scenario_file") && kind_present &&
                          !mapper_failed && (target.loaded || target.create);
  if (mode == "mapper_and_replay" && !can_replay) reported_mode = "mapper_only";
  if (can_replay) {
    auto base = snapshot.replay_observations_result("observation-preview-base", target.lineage_id, target.base);
    std::expected<AppSnapshot::ObservationReplay, AppCommandError> candidate_replay = std::unexpected(rejected(""));
    if (base) {
      auto with_draft = target.base;
      with_draft.push_back(observation);
      candidate_replay =
          snapshot.replay_observations_result("observation-preview-candidate", target.lineage_id, with_draft);
    }
    const AppCommandError* failure = !base ? &base.error() : !candidate_replay ? &candidate_replay.error() : nullptr;
    if (failure) {
      error("preview.replay_failed", "Preview replay failed: " + message(*failure));
      reported_mode = "mapper_only";
    } else {
      replayed = true;
      const auto& b = base->result.state;
      const auto& c = candidate_replay->result.state;
      auto fact_id = [](const shell::evaluator::MaterializedFact& f) -> const std::string& { return f.fact_id; };
      auto contradiction_id = [](const shell::evaluator::MaterializedContradiction& x) -> const std::string& {
        return x.contradiction_id;
      };
      difference(c.facts, b.facts, fact_id, facts_added);
      difference(b.facts, c.facts, fact_id, facts_removed);
      difference(c.intents, b.intents, fact_id, intents_added);
      difference(b.intents, c.intents, fact_id, intents_removed);
      difference(c.contradictions, b.contradictions, contradiction_id, contradictions_added);
      difference(b.contradictions, c.contradictions, contradiction_id, contradictions_removed);
      for (const auto& v : c.invariant_violations) violations.push_back(evaluator_record_json(v));
      const auto& s = candidate_replay->result.summary;
      Object counts;
      counts.emplace("observation_count", s.observation_count);
      counts.emplace("mapper_run_count", s.mapper_run_count);
      counts.emplace("atom_count", s.atom_count);
      counts.emplace("fact_count", s.fact_count);
      counts.emplace("intent_count", s.intent_count);
      counts.emplace("contradiction_count", s.contradiction_count);
      counts.emplace("invariant_violation_count", s.invariant_violation_count);
      counts.emplace("fact_delta_count", static_cast<std::uint64_t>(facts_added.size() + facts_removed.size()));
      counts.emplace("intent_delta_count", static_cast<std::uint64_t>(intents_added.size() + intents_removed.size()));
      counts.emplace("contradiction_delta_count",
                     static_cast<std::uint64_t>(contradictions_added.size() + contradictions_removed.size()));
      counts.emplace("revision_digest", s.revision_digest);
      summary = Value(std::move(counts));
      reported_mode = "mapper_and_replay";
    }
  }
  if (!replayed) {
    for (Array* a : {&facts_added, &facts_removed, &intents_added, &intents_removed, &contradictions_added,
                     &contradictions_removed, &violations}) {
      a->clear();
    }
  }
  deltas.emplace("mode", reported_mode);
  deltas.emplace("replay_available", replayed);
  deltas.emplace("facts_added", std::move(facts_added));
  deltas.emplace("facts_removed", std::move(facts_removed));
  deltas.emplace("intents_added", std::move(intents_added));
  deltas.emplace("intents_removed", std::move(intents_removed));
  deltas.emplace("contradictions_added", std::move(contradictions_added));
  deltas.emplace("contradictions_removed", std::move(contradictions_removed));
  deltas.emplace("invariant_violations", std::move(violations));
  deltas.emplace("summary", std::move(summary));

  auto strings = [](const std::set<std::string>& s) { return Array(s.begin(), s.end()); };
  Object relay;
  relay.emplace("requires_relay", !candidate.empty() || !proposal.empty());
  relay.emplace("privileged_observation", privileged);
  relay.emplace("ordinary_atoms", strings(ordinary));
  relay.emplace("candidate_atoms", strings(candidate));
  relay.emplace("proposal_atoms", strings(proposal));

  Object target_out;
  target_out.emplace("target_id", target.target_id);
  target_out.emplace("target_kind", target.kind);
  target_out.emplace("lineage_id", target.lineage_id);
  target_out.emplace("evaluator_digest", snapshot.evaluator_digest);
  target_out.emplace("package_digest", snapshot.package_digest);
  target_out.emplace("current_observation_head", target.head);
  target_out.emplace("writability", admitted ? "writable" : "unavailable");
  target_out.emplace("create_lineage", target.create);

  Object normalized;
  normalized.emplace("lineage_id", target.lineage_id);
  normalized.emplace("provisional_observation_id", target.head == UINT64_MAX ? UINT64_MAX : target.head + 1);
  normalized.emplace("kind", kind);
  auto payload = core::json::parse(observation.payload, {.duplicates = core::json::DuplicateKeys::LaterWins});
  normalized.emplace("payload", payload ? std::move(*payload) : Value(observation.payload));
  normalized.emplace("ref", observation.ref);
  normalized.emplace("observed_at", observation.observed_at);
  normalized.emplace("source", observation.source);

  Object record;
  record.emplace("target", std::move(target_out));
  record.emplace("normalized_observation", std::move(normalized));
  record.emplace("mapper_outputs", std::move(mapper_outputs));
  record.emplace("relay_classification", std::move(relay));
  record.emplace("derived_deltas", std::move(deltas));
  record.emplace("append_allowed", admitted);
  record.emplace("policy_diagnostics", std::move(diagnostics));
  record.emplace("warnings", std::move(warnings));
  record.emplace("redactions", Array{});
  Value out(std::move(record));
  snapshot.redaction_policy.redact_json_value(out);
  return out;
}

}  // namespace tesmar::cli::app
