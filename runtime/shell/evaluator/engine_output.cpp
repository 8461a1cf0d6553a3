// Turns the engine's compact derivations into the checkpoint state's records: facts, intents,
// rule justifications with their clause witnesses, provenance edges, mutations, contradictions
// and invariant violations. Every id is the digest of the same canonical text the reference
// writes; texts and ids that several records share (fact ids of witnessed tuples, helper and
// aggregate ids) are made once.
#include <algorithm>
#include <map>
#include <set>

#include "core/json/writer.hpp"
#include "shell/evaluator/engine.hpp"
#include "shell/evaluator/ids.hpp"
#include "shell/evaluator/materialize.hpp"
#include "shell/evaluator/planning.hpp"

namespace tesmar::shell::evaluator::engine {

class Output {
 public:
  explicit Output(Engine& e) : e_(e), fact_ids_(e.relations_.size()) {}

  Outcome run(EvaluatorCheckpointState& state);

 private:
  struct Justification {
    std::string id;
    std::uint32_t derivation = 0;
  };
  // A support's justifications by id, each id once (the same derivation found by two rules with
  // one rule id collapses as in the reference's map).
  std::vector<Justification> justifications(std::initializer_list<const Chain*> chains);
  const ProvenanceRuleJustification& justification(std::uint32_t derivation);
  const std::string& fact_id(std::uint32_t relation, TupleId tuple);
  Bindings bindings_of(const std::vector<std::uint32_t>& slots, const std::vector<std::string>& names,
                       std::span<const ValueId> values) const;
  ProvenanceClauseWitness witness(const RulePlan& rule, const Clause& clause, std::span<const ValueId> slots,
                                  std::uint32_t payload);
  const AggregateWitness& aggregate_witness(std::uint32_t group, const std::vector<std::string>& names);
  const HelperCallWitness& helper_witness(std::uint32_t result);
  std::vector<std::string> observation_refs(
      std::uint32_t relation, TupleId tuple,
      std::map<std::pair<std::uint32_t, TupleId>, std::vector<std::string>>& memo);
  std::vector<std::uint32_t> provenance_derivations(std::uint32_t relation, TupleId tuple);
  Outcome mutations(OntologyMutation kind, std::vector<MutationRecord>& out);

  Engine& e_;
  std::vector<std::unordered_map<TupleId, std::string>> fact_ids_;
  std::unordered_map<std::uint32_t, ProvenanceRuleJustification> built_;
  std::unordered_map<std::uint32_t, AggregateWitness> aggregates_;
  std::unordered_map<std::uint32_t, HelperCallWitness> helpers_;
  std::unordered_map<std::uint32_t, std::string> justification_ids_;
  // Per rule, per witnessing clause: its variables' slots in byte order of their names.
  std::unordered_map<const Clause*, std::vector<std::uint32_t>> clause_slots_;
};

namespace {

CanonicalValue array_of(const TuplePool& tuples, const ValuePool& values, TupleId t) { return tuples.array(t, values); }

std::string quoted_array(std::string_view relation, const std::string& tuple_key) {
  std::string text = "[";
  json::append_quoted(text, relation);
  text += ',';
  text += tuple_key;
  text += ']';
  return text;
}

}  // namespace

const std::string& Output::fact_id(std::uint32_t relation, TupleId tuple) {
  auto& cache = fact_ids_[relation];
  auto it = cache.find(tuple);
  if (it != cache.end()) return it->second;
  std::string id =
      hash_bytes(tag::kFact, quoted_array(e_.plan_.relations[relation].name, e_.tuples_.key(tuple, e_.values_)));
  return cache.emplace(tuple, std::move(id)).first->second;
}

Bindings Output::bindings_of(const std::vector<std::uint32_t>& slots, const std::vector<std::string>& names,
                             std::span<const ValueId> values) const {
  Bindings out;
  for (auto s : slots) {
    if (values[s] == kNone) continue;
    out.emplace_hint(out.end(), names[s], e_.values_.value(values[s]));
  }
  return out;
}

const HelperCallWitness& Output::helper_witness(std::uint32_t result) {
  auto it = helpers_.find(result);
  if (it != helpers_.end()) return it->second;
  const HelperResult& r = e_.helper_results_[result];
  HelperCallWitness w;
  w.helper = e_.helper_names_[r.name];
  for (ValueId v : r.arguments) w.arguments.push_back(e_.values_.value(v));
  w.output = e_.values_.value(r.output);
  json::Writer text(json::Layout::Compact);
  text.begin_array();
  text.string(w.helper);
  text.string(r.source_digest);
  text.begin_array();
  for (ValueId v : r.arguments) e_.values_.value(v).write_json(text);
  text.end_array();
  w.output.write_json(text);
  text.end_array();
  w.helper_id = hash_bytes(tag::kHelper, text.take_text());
  return helpers_.emplace(result, std::move(w)).first->second;
}

const AggregateWitness& Output::aggregate_witness(std::uint32_t group, const std::vector<std::string>& names) {
  auto it = aggregates_.find(group);
  if (it != aggregates_.end()) return it->second;
  const AggregateGroup& g = e_.groups_[group];
  const AggregatePlan& a = *g.plan;
  const RelationPlan& source = e_.plan_.relations[a.relation];
  AggregateWitness w;
  w.op = a.op;
  w.relation = source.name;
  for (std::size_t i = 0; i < a.group_slots.size(); ++i) {
    w.group_bindings.emplace(names[a.group_slots[i]], e_.values_.value(g.group_values[i]));
  }
  w.value = e_.values_.value(g.value);
  for (TupleId t : g.tuples) {
    w.contributing_tuples.push_back(array_of(e_.tuples_, e_.values_, t));
    if (source.atom) {
      w.contributing_fact_ids.push_back(e_.values_.value(e_.tuples_.cells(t)[0]).as_string());
    } else {
      w.contributing_fact_ids.push_back(fact_id(a.relation, t));
    }
  }
  for (ValueId v : g.values) w.contributing_values.push_back(e_.values_.value(v));
  json::Writer text(json::Layout::Compact);
  text.begin_array();
  text.string(word(w.op));
  text.string(w.relation);
  write_json(text, w.group_bindings);
  w.value.write_json(text);
  text.begin_array();
  for (const auto& id : w.contributing_fact_ids) text.string(id);
  text.end_array();
  text.begin_array();
  for (const auto& t : w.contributing_tuples) t.write_json(text);
  text.end_array();
  text.begin_array();
  for (const auto& v : w.contributing_values) v.write_json(text);
  text.end_array();
  text.end_array();
  w.aggregate_id = hash_bytes(tag::kAggregate, text.take_text());
  return aggregates_.emplace(group, std::move(w)).first->second;
}

ProvenanceClauseWitness Output::witness(const RulePlan& rule, const Clause& c, std::span<const ValueId> slots,
                                        std::uint32_t payload) {
  auto names = clause_slots_.find(&c);
  if (names == clause_slots_.end()) {
    BoundSet vars;
    for (const auto& t : c.terms)
      if (t.kind == Term::Kind::Variable) vars.insert(rule.slot_names[t.id]);
    std::vector<std::uint32_t> ordered;
    for (const auto& name : vars) {
      ordered.push_back(static_cast<std::uint32_t>(std::find(rule.slot_names.begin(), rule.slot_names.end(), name) -
                                                   rule.slot_names.begin()));
    }
    names = clause_slots_.emplace(&c, std::move(ordered)).first;
  }
  const ValuePool& values = e_.values_;
  auto pattern = [&](const Term& t) {
    if (t.kind == Term::Kind::Wildcard) return ProvenancePatternValue::any();
    const ValueId v = t.kind == Term::Kind::Variable ? slots[t.id] : e_.literal(t.id);
    return ProvenancePatternValue::exact(values.value(v));
  };
  switch (c.kind) {
    case Clause::Kind::Relation: {
      const RelationPlan& relation = e_.plan_.relations[c.relation];
      if (relation.atom) {
        const RelationStore& r = e_.relations_[c.relation];
        const AtomOccurrence& o = e_.occurrences_[r.atom[r.row_of.find(payload)]];
        const CanonicalAtom& atom = o.atom ? *o.atom : *o.observed_of;
        AtomRowWitness w;
        w.relation = relation.name;
        w.atom_id = atom.atom_id;
        w.observation_ref = atom.observation_ref;
        w.mapper = atom.mapper;
        w.mapper_output_digest = o.batch->mapper_output_digest;
        w.batch_id = o.batch->batch_id;
        w.tuple = array_of(e_.tuples_, values, o.tuple);
        if (o.atom) {
          for (const auto& field : atom.fields) w.field_cell_ids.push_back(field.field_cell_id);
        } else {
          w.field_cell_ids.push_back(atom.atom_id + ":observed_at");
        }
        w.bindings = bindings_of(names->second, rule.slot_names, slots);
        return {c.ordinal, std::move(w)};
      }
      RelationWitness w;
      w.relation = relation.name;
      w.tuple = array_of(e_.tuples_, values, payload);
      w.fact_id = fact_id(c.relation, payload);
      w.bindings = bindings_of(names->second, rule.slot_names, slots);
      return {c.ordinal, std::move(w)};
    }
    case Clause::Kind::Atom: {
      const PredicateOccurrence& o = e_.predicate_occurrences_[c.predicate][payload];
      AtomWitness w;
      w.predicate = e_.plan_.predicates[c.predicate];
      w.observation_ref = values.value(o.observation).as_string();
      w.value = values.value(o.value);
      w.batch_id = o.batch->batch_id;
      w.bindings = bindings_of(names->second, rule.slot_names, slots);
      return {c.ordinal, std::move(w)};
    }
    case Clause::Kind::NegatedRelation: {
      NegatedRelationWitness w;
      w.relation = e_.plan_.relations[c.relation].name;
      json::Writer text(json::Layout::Compact);
      text.begin_array();
      text.string(w.relation);
      text.begin_array();
      for (const auto& t : c.terms) {
        w.pattern.push_back(pattern(t));
        write_json(text, w.pattern.back());
      }
      text.end_array();
      text.end_array();
      w.negation_id = hash_bytes(tag::kNegation, text.take_text());
      return {c.ordinal, std::move(w)};
    }
    case Clause::Kind::NegatedAtom: {
      NegatedAtomWitness w;
      w.predicate = e_.plan_.predicates[c.predicate];
      w.observation_pattern = pattern(c.terms[0]);
      w.value_pattern = pattern(c.terms[1]);
      json::Writer text(json::Layout::Compact);
      text.begin_array();
      text.string(w.predicate);
      write_json(text, w.observation_pattern);
      write_json(text, w.value_pattern);
      text.end_array();
      w.negation_id = hash_bytes(tag::kNegatedAtom, text.take_text());
      return {c.ordinal, std::move(w)};
    }
    case Clause::Kind::AssignHelper:
      return {c.ordinal, helper_witness(payload)};
    case Clause::Kind::AssignAggregate:
    case Clause::Kind::AggregateCompare:
      return {c.ordinal, aggregate_witness(payload, rule.slot_names)};
    default:
      break;
  }
  return {};
}

const ProvenanceRuleJustification& Output::justification(std::uint32_t derivation) {
  auto it = built_.find(derivation);
  if (it != built_.end()) return it->second;
  const Derivation& d = e_.derivations_[derivation];
  const RulePlan& rule = e_.plan_.rules[d.rule];
  const std::size_t slot_count = rule.slot_names.size();
  std::span<const ValueId> slots(e_.data_.data() + d.data, slot_count);
  std::span<const std::uint32_t> payload(e_.data_.data() + d.data + slot_count, rule.witness_count);
  ProvenanceRuleJustification j;
  j.rule_id = rule.rule_id;
  j.stratum = rule.stratum;
  j.bindings = bindings_of(rule.slots_by_name, rule.slot_names, slots);
  j.head_relation = e_.plan_.relations[rule.head_relation].name;
  CanonicalValue::Array head;
  for (const auto& t : rule.head) {
    head.push_back(e_.values_.value(t.kind == Term::Kind::Variable ? slots[t.id] : e_.literal(t.id)));
  }
  j.head_tuple = CanonicalValue(std::move(head));
  for (auto ordinal : rule.witness_order) {
    const Clause& c = rule.clauses[ordinal];
    j.clause_witnesses.push_back(witness(rule, c, slots, payload[c.witness]));
  }
  json::Writer w(json::Layout::Compact);
  w.begin_array();
  w.string(j.rule_id);
  w.unsigned_integer(j.stratum);
  w.string(j.head_relation);
  j.head_tuple.write_json(w);
  write_json(w, j.bindings);
  w.begin_array();
  for (const auto& witness : j.clause_witnesses) write_json(w, witness);
  w.end_array();
  w.end_array();
  j.justification_id = hash_bytes(tag::kJustification, w.take_text());
  return built_.emplace(derivation, std::move(j)).first->second;
}

std::vector<Output::Justification> Output::justifications(std::initializer_list<const Chain*> chains) {
  std::vector<Justification> out;
  for (const Chain* chain : chains) {
    if (!chain) continue;
    for (std::uint32_t d = chain->first; d != kNone; d = e_.derivations_[d].next) {
      out.push_back({justification(d).justification_id, d});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  // A later derivation with the same id replaces the earlier one; they are equal.
  out.erase(std::unique(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id == b.id; }), out.end());
  return out;
}

// The derivations of the merged provenance supports: visible ones, then asserted, then retracted.
std::vector<std::uint32_t> Output::provenance_derivations(std::uint32_t relation, TupleId tuple) {
  const RelationStore& r = e_.relations_[relation];
  std::vector<const Chain*> chains;
  const std::uint32_t row = r.row_of.find(tuple);
  if (row != kNone && !r.retracted.contains(tuple)) {
    chains.push_back(&r.derived[row]);
    if (auto a = r.asserted.find(tuple); a != r.asserted.end()) chains.push_back(&a->second);
  }
  if (auto a = r.asserted.find(tuple); a != r.asserted.end()) chains.push_back(&a->second);
  if (auto t = r.retracted.find(tuple); t != r.retracted.end()) chains.push_back(&t->second);
  std::vector<Justification> all;
  for (const Chain* chain : chains) {
    for (std::uint32_t d = chain->first; d != kNone; d = e_.derivations_[d].next) {
      all.push_back({justification(d).justification_id, d});
    }
  }
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  all.erase(std::unique(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.id == b.id; }), all.end());
  std::vector<std::uint32_t> out;
  for (const auto& j : all) out.push_back(j.derivation);
  return out;
}

// The observation references behind a support, followed through relation and aggregate
// witnesses depth first with an explicit stack, exactly as the reference walks its supports
// (a support on the current path is skipped; finished supports are remembered).
std::vector<std::string> Output::observation_refs(
    std::uint32_t relation, TupleId tuple,
    std::map<std::pair<std::uint32_t, TupleId>, std::vector<std::string>>& memo) {
  using Node = std::pair<std::uint32_t, TupleId>;
  struct Reach {
    std::vector<Node> children;
    std::set<std::string> refs;
  };
  auto reach_of = [&](const Node& node) {
    Reach reach;
    for (std::uint32_t d : provenance_derivations(node.first, node.second)) {
      const Derivation& derivation = e_.derivations_[d];
      const RulePlan& rule = e_.plan_.rules[derivation.rule];
      const std::uint32_t* payload = e_.data_.data() + derivation.data + rule.slot_names.size();
      for (auto ordinal : rule.witness_order) {
        const Clause& c = rule.clauses[ordinal];
        const std::uint32_t p = payload[c.witness];
        if (c.kind == Clause::Kind::Relation) {
          if (!e_.plan_.relations[c.relation].atom) {
            reach.children.emplace_back(c.relation, p);
            continue;
          }
          const RelationStore& r = e_.relations_[c.relation];
          const AtomOccurrence& o = e_.occurrences_[r.atom[r.row_of.find(p)]];
          reach.refs.insert((o.atom ? o.atom : o.observed_of)->observation_ref);
        } else if (c.kind == Clause::Kind::Atom) {
          const PredicateOccurrence& o = e_.predicate_occurrences_[c.predicate][p];
          reach.refs.insert(e_.values_.value(o.observation).as_string());
        } else if (c.kind == Clause::Kind::AssignAggregate || c.kind == Clause::Kind::AggregateCompare) {
          const AggregateGroup& g = e_.groups_[p];
          for (TupleId t : g.tuples) reach.children.emplace_back(g.plan->relation, t);
        }
      }
    }
    return reach;
  };
  struct Frame {
    Node node;
    Reach reach;
    std::size_t next = 0;
  };
  const Node root{relation, tuple};
  if (auto it = memo.find(root); it != memo.end()) return it->second;
  std::set<Node> visiting{root};
  std::vector<Frame> stack;
  stack.push_back({root, reach_of(root)});
  std::vector<std::string> result;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next < frame.reach.children.size()) {
      const Node child = frame.reach.children[frame.next++];
      if (auto it = memo.find(child); it != memo.end()) {
        frame.reach.refs.insert(it->second.begin(), it->second.end());
        continue;
      }
      if (!visiting.insert(child).second) continue;
      Reach reach = reach_of(child);
      stack.push_back({child, std::move(reach)});
      continue;
    }
    std::vector<std::string> refs(frame.reach.refs.begin(), frame.reach.refs.end());
    visiting.erase(frame.node);
    memo[frame.node] = refs;
    stack.pop_back();
    if (stack.empty()) {
      result = std::move(refs);
    } else {
      stack.back().reach.refs.insert(refs.begin(), refs.end());
    }
  }
  return result;
}

Outcome Output::mutations(OntologyMutation kind, std::vector<MutationRecord>& out) {
  std::map<std::pair<std::uint32_t, TupleId>, std::vector<std::string>> memo;
  for (std::uint32_t relation = 0; relation < e_.relations_.size(); ++relation) {
    const RelationStore& r = e_.relations_[relation];
    const auto& map = kind == OntologyMutation::Assert ? r.asserted : r.retracted;
    if (map.empty()) continue;
    const std::string& name = e_.plan_.relations[relation].name;
    std::vector<TupleId> tuples;
    for (const auto& [tuple, chain] : map) tuples.push_back(tuple);
    std::sort(tuples.begin(), tuples.end(),
              [&](auto a, auto b) { return e_.tuples_.key(a, e_.values_) < e_.tuples_.key(b, e_.values_); });
    for (TupleId tuple : tuples) {
      const Chain& chain = map.at(tuple);
      MutationRecord record;
      record.value = array_of(e_.tuples_, e_.values_, tuple);
      std::vector<std::string> rule_ids;
      for (const auto& j : justifications({&chain})) rule_ids.push_back(justification(j.derivation).rule_id);
      std::sort(rule_ids.begin(), rule_ids.end());
      rule_ids.erase(std::unique(rule_ids.begin(), rule_ids.end()), rule_ids.end());
      record.rule_ids = std::move(rule_ids);
      std::string text = "[";
      text += json::quote(word(kind));
      text += ',';
      json::append_quoted(text, name);
      text += ',';
      text += e_.tuples_.key(tuple, e_.values_);
      text += ']';
      record.mutation_id = hash_bytes(tag::kMutation, text);
      record.relation = name;
      record.mutation = kind;
      record.observation_refs = observation_refs(relation, tuple, memo);
      out.push_back(std::move(record));
    }
  }
  return Outcome::Done;
}

Outcome Output::run(EvaluatorCheckpointState& state) {
  // Mutations first: their walks read justifications that the edges below then take over.
  std::vector<MutationRecord> assertions;
  std::vector<MutationRecord> retractions;
  mutations(OntologyMutation::Assert, assertions);
  mutations(OntologyMutation::Retract, retractions);
  std::vector<MaterializedFact> facts;
  std::vector<MaterializedFact> intents;
  std::vector<ProvenanceEdge> edges;
  for (std::uint32_t relation = 0; relation < e_.relations_.size(); ++relation) {
    const RelationPlan& plan = e_.plan_.relations[relation];
    if (plan.atom) continue;
    const RelationStore& r = e_.relations_[relation];
    for (std::size_t row = 0; row < r.rows.size(); ++row) {
      const TupleId tuple = r.rows[row];
      const std::string& id = fact_id(relation, tuple);
      (plan.intent ? intents : facts).push_back({id, plan.name, array_of(e_.tuples_, e_.values_, tuple)});
      const Chain* asserted = nullptr;
      if (auto a = r.asserted.find(tuple); a != r.asserted.end()) asserted = &a->second;
      for (const auto& j : justifications({&r.derived[row], asserted})) {
        justification(j.derivation);
        ProvenanceRuleJustification full = std::move(built_.at(j.derivation));
        for (const auto& w : full.clause_witnesses) {
          std::string_view kind;
          const std::string* source = nullptr;
          switch (w.detail.index()) {
            case 0:
              kind = "fact";
              source = &std::get<RelationWitness>(w.detail).fact_id;
              break;
            case 1:
              kind = "atom_row";
              source = &std::get<AtomRowWitness>(w.detail).atom_id;
              break;
            case 2:
              kind = "atom_batch";
              source = &std::get<AtomWitness>(w.detail).batch_id;
              break;
            case 3:
              kind = "negation";
              source = &std::get<NegatedRelationWitness>(w.detail).negation_id;
              break;
            case 4:
              kind = "negation";
              source = &std::get<NegatedAtomWitness>(w.detail).negation_id;
              break;
            case 5:
              kind = "helper";
              source = &std::get<HelperCallWitness>(w.detail).helper_id;
              break;
            default:
              kind = "aggregate";
              source = &std::get<AggregateWitness>(w.detail).aggregate_id;
          }
          edges.push_back({id, 0, std::string(kind), *source, j.id, std::nullopt});
        }
        std::string rule_id = full.rule_id;
        edges.push_back({id, 0, "rule", std::move(rule_id), j.id, std::move(full)});
      }
    }
  }
  auto contradictions = materialize_contradictions(assertions, retractions);
  if (!contradictions) return Outcome::HandOver;
  {
    auto key = [](const std::string& relation, const CanonicalValue& value) {
      json::Writer w(json::Layout::Compact);
      w.begin_array();
      w.string(relation);
      value.write_json(w);
      w.end_array();
      return w.take_text();
    };
    std::map<std::string, std::string> asserted;
    for (const auto& a : assertions) asserted[key(a.relation, a.value)] = a.mutation_id;
    std::map<std::string, std::string> retracted;
    for (const auto& r : retractions) retracted[key(r.relation, r.value)] = r.mutation_id;
    for (const auto& c : *contradictions) {
      const std::string k = key(c.relation, c.value);
      if (auto it = asserted.find(k); it != asserted.end())
        edges.push_back({c.contradiction_id, 0, "assertion", it->second, std::nullopt, std::nullopt});
      if (auto it = retracted.find(k); it != retracted.end())
        edges.push_back({c.contradiction_id, 0, "retraction", it->second, std::nullopt, std::nullopt});
    }
  }
  std::vector<InvariantViolation> violations;
  if (e_.evaluate_invariants(violations) == Outcome::HandOver) return Outcome::HandOver;
  if (e_.values_.exotic()) return Outcome::HandOver;
  state.facts = std::move(facts);
  state.intents = std::move(intents);
  state.assertions = std::move(assertions);
  state.retractions = std::move(retractions);
  state.contradictions = std::move(*contradictions);
  state.invariant_violations = std::move(violations);
  state.provenance_edges = std::move(edges);
  state.canonicalize();
  return Outcome::Done;
}

Outcome Engine::materialize(EvaluatorCheckpointState& state, EvaluatorRuntimeDiagnostics& diagnostics) {
  Output output(*this);
  const Outcome outcome = output.run(state);
  if (outcome != Outcome::Done) return outcome;
  diagnostics = diagnostics_;
  return Outcome::Done;
}

}  // namespace tesmar::shell::evaluator::engine
