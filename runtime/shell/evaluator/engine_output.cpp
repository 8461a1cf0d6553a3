// Turns the engine's compact derivations into the checkpoint state's records: facts, intents,
// rule justifications with their clause witnesses, provenance edges, mutations, contradictions
// and invariant violations. Every id is the digest of the same canonical text the reference
// writes; texts and ids that several records share (fact ids of witnessed tuples, helper and
// aggregate ids) are made once.
#include <algorithm>
#include <deque>
#include <map>
#include <set>

#include "core/json/writer.hpp"
#include "shell/evaluator/content_hasher.hpp"
#include "shell/evaluator/engine.hpp"
#include "shell/evaluator/ids.hpp"
#include "shell/evaluator/materialize.hpp"
#include "shell/evaluator/planning.hpp"

namespace tesmar::shell::evaluator::engine {

class Output {
 public:
  explicit Output(Engine& e) : e_(e), fact_ids_(e.carry_.fact_ids), helpers_(e.carry_.helper_witnesses) {}

  Outcome run(EvaluatorCheckpointState& state, Revision* revision);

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
  struct CachedWitness {
    ProvenanceClauseWitness witness;
    std::string json;
    const Clause* clause = nullptr;
    std::uint32_t payload = 0;
  };
  // The witness of a clause and its JSON, made once for equal content: a join's witness follows
  // from the tuple it matched, a computing clause's from its result, a negation's from the
  // values its terms read.
  const CachedWitness& cached_witness(const RulePlan& rule, const Clause& clause, std::span<const ValueId> slots,
                                      std::uint32_t payload);
  const AggregateWitness& aggregate_witness(std::uint32_t group, const std::vector<std::string>& names);
  const HelperCallWitness& helper_witness(std::uint32_t result);
  std::vector<std::string> observation_refs(
      std::uint32_t relation, TupleId tuple,
      std::map<std::pair<std::uint32_t, TupleId>, std::vector<std::string>>& memo);
  std::vector<std::uint32_t> provenance_derivations(std::uint32_t relation, TupleId tuple);
  Outcome mutations(OntologyMutation kind, std::vector<MutationRecord>& out);

  // The derivation's key in the carry: its rule, slot values and a stable name for each witness;
  // false when a witness has none (an aggregate's group is numbered per evaluation).
  bool derivation_key(std::uint32_t derivation, std::string& key);

  Engine& e_;
  std::vector<std::unordered_map<TupleId, std::string>>& fact_ids_;
  using Built = Carry::Built;
  // Per derivation: its record, in the carry or (without a stable key) in `unkeyed_`.
  std::unordered_map<std::uint32_t, const Built*> built_;
  std::deque<Built> unkeyed_;
  std::unordered_map<std::uint32_t, AggregateWitness> aggregates_;
  std::unordered_map<std::uint32_t, HelperCallWitness>& helpers_;
  // Per rule, per witnessing clause: its variables' slots in byte order of their names.
  std::unordered_map<const Clause*, std::vector<std::uint32_t>> clause_slots_;
  // Witnesses of joins and computing clauses by (clause, payload); of negations by their values.
  std::deque<CachedWitness> witness_store_;
  std::unordered_map<std::uint64_t, std::uint32_t> witness_by_payload_;
  std::unordered_map<std::string, std::uint32_t> witness_by_values_;
  // Per rule: `"name":` of each slot, for the bindings object.
  std::unordered_map<const RulePlan*, std::vector<std::string>> binding_keys_;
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

const Output::CachedWitness& Output::cached_witness(const RulePlan& rule, const Clause& c,
                                                    std::span<const ValueId> slots, std::uint32_t payload) {
  std::uint32_t* slot = nullptr;
  if (c.kind == Clause::Kind::NegatedRelation || c.kind == Clause::Kind::NegatedAtom) {
    const Clause* clause = &c;
    std::string key(reinterpret_cast<const char*>(&clause), sizeof clause);
    for (const auto& t : c.terms) {
      const ValueId v = t.kind == Term::Kind::Variable ? slots[t.id] : kNone;
      key.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    slot = &witness_by_values_.try_emplace(std::move(key), kNone).first->second;
  } else {
    // Keyed by the clause and the payload; a key that two pairs share is told apart below.
    const std::uint64_t key = (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&c)) << 24) ^
                              (static_cast<std::uint64_t>(payload) * 0x9e3779b97f4a7c15ULL);
    auto [it, fresh] = witness_by_payload_.try_emplace(key, kNone);
    slot = &it->second;
    if (!fresh && (witness_store_[*slot].clause != &c || witness_store_[*slot].payload != payload)) {
      // A key collision: fall back to the slower map keyed by the exact pair.
      const Clause* clause = &c;
      std::string exact(reinterpret_cast<const char*>(&clause), sizeof clause);
      exact.append(reinterpret_cast<const char*>(&payload), sizeof payload);
      exact.push_back('p');
      slot = &witness_by_values_.try_emplace(std::move(exact), kNone).first->second;
    }
  }
  if (*slot != kNone) return witness_store_[*slot];
  *slot = static_cast<std::uint32_t>(witness_store_.size());
  CachedWitness& cached = witness_store_.emplace_back();
  cached.witness = witness(rule, c, slots, payload);
  cached.json = to_json(cached.witness);
  cached.clause = &c;
  cached.payload = payload;
  return cached;
}

bool Output::derivation_key(std::uint32_t derivation, std::string& key) {
  const Derivation& d = e_.derivations_[derivation];
  const RulePlan& rule = e_.plan_.rules[d.rule];
  const std::size_t slot_count = rule.slot_names.size();
  const std::uint32_t* slots = e_.data_.data() + d.data;
  const std::uint32_t* payload = slots + slot_count;
  key.clear();
  auto put = [&](std::uint32_t v) { key.append(reinterpret_cast<const char*>(&v), sizeof v); };
  put(d.rule);
  for (std::size_t i = 0; i < slot_count; ++i) put(slots[i]);
  for (auto ordinal : rule.witness_order) {
    const Clause& c = rule.clauses[ordinal];
    const std::uint32_t p = payload[c.witness];
    switch (c.kind) {
      case Clause::Kind::Relation: {
        put(p);
        if (!e_.plan_.relations[c.relation].atom) break;
        // An atom row's witness names the occurrence it was last read from.
        const RelationStore& r = e_.relations_[c.relation];
        const AtomOccurrence& o = e_.occurrences_[r.atom[r.row_of.find(p)]];
        put(e_.values_.intern_string(o.batch->batch_id));
        const CanonicalAtom* atom = o.atom ? o.atom : o.observed_of;
        put(static_cast<std::uint32_t>(atom - o.batch->atoms.data()) | (o.atom ? 0u : 0x80000000u));
        break;
      }
      case Clause::Kind::Atom: {
        const PredicateOccurrence& o = e_.predicate_occurrences_[c.predicate][p];
        put(o.observation);
        put(o.value);
        put(e_.values_.intern_string(o.batch->batch_id));
        break;
      }
      case Clause::Kind::AssignHelper:
        put(p);
        break;
      case Clause::Kind::AssignAggregate:
      case Clause::Kind::AggregateCompare:
        return false;
      default:
        break;
    }
  }
  return true;
}

const ProvenanceRuleJustification& Output::justification(std::uint32_t derivation) {
  auto it = built_.find(derivation);
  if (it != built_.end()) return it->second->justification;
  std::string carry_key;
  const bool keyed = derivation_key(derivation, carry_key);
  if (keyed) {
    if (auto found = e_.carry_.justifications.find(carry_key); found != e_.carry_.justifications.end())
      return built_.emplace(derivation, &found->second).first->second->justification;
  }
  const Derivation& d = e_.derivations_[derivation];
  const RulePlan& rule = e_.plan_.rules[d.rule];
  const std::size_t slot_count = rule.slot_names.size();
  std::span<const ValueId> slots(e_.data_.data() + d.data, slot_count);
  std::span<const std::uint32_t> payload(e_.data_.data() + d.data + slot_count, rule.witness_count);
  auto keys = binding_keys_.find(&rule);
  if (keys == binding_keys_.end()) {
    std::vector<std::string> quoted;
    for (const auto& name : rule.slot_names) {
      quoted.push_back(json::quote(name));
      quoted.back() += ':';
    }
    keys = binding_keys_.emplace(&rule, std::move(quoted)).first;
  }
  ProvenanceRuleJustification j;
  j.rule_id = rule.rule_id;
  j.stratum = rule.stratum;
  j.bindings = bindings_of(rule.slots_by_name, rule.slot_names, slots);
  j.head_relation = e_.plan_.relations[rule.head_relation].name;
  CanonicalValue::Array head;
  head.reserve(rule.head.size());
  // The id's text is [rule id, stratum, head relation, head tuple, bindings, [witnesses]]; the
  // record's JSON reuses its head tuple, bindings and witness texts.
  std::string head_text = "[";
  for (std::size_t i = 0; i < rule.head.size(); ++i) {
    const Term& t = rule.head[i];
    const ValueId v = t.kind == Term::Kind::Variable ? slots[t.id] : e_.literal(t.id);
    head.push_back(e_.values_.value(v));
    if (i > 0) head_text += ',';
    head_text += e_.values_.text(v);
  }
  head_text += ']';
  j.head_tuple = CanonicalValue(std::move(head));
  std::string bindings_text = "{";
  bool first = true;
  for (auto slot : rule.slots_by_name) {
    if (slots[slot] == kNone) continue;
    if (!first) bindings_text += ',';
    first = false;
    bindings_text += keys->second[slot];
    bindings_text += e_.values_.text(slots[slot]);
  }
  bindings_text += '}';
  std::string witnesses_text = "[";
  j.clause_witnesses.reserve(rule.witness_order.size());
  first = true;
  for (auto ordinal : rule.witness_order) {
    const Clause& c = rule.clauses[ordinal];
    const CachedWitness& w = cached_witness(rule, c, slots, payload[c.witness]);
    j.clause_witnesses.push_back(w.witness);
    if (!first) witnesses_text += ',';
    first = false;
    witnesses_text += w.json;
  }
  witnesses_text += ']';
  std::string text = "[";
  json::append_quoted(text, j.rule_id);
  text += ',';
  text += std::to_string(j.stratum);
  text += ',';
  json::append_quoted(text, j.head_relation);
  text += ',';
  text += head_text;
  text += ',';
  text += bindings_text;
  text += ',';
  text += witnesses_text;
  text += ']';
  j.justification_id = hash_bytes(tag::kJustification, text);
  std::string record = "{\"justification_id\":";
  json::append_quoted(record, j.justification_id);
  record += ",\"rule_id\":";
  json::append_quoted(record, j.rule_id);
  record += ",\"stratum\":";
  record += std::to_string(j.stratum);
  record += ",\"bindings\":";
  record += bindings_text;
  record += ",\"head_relation\":";
  json::append_quoted(record, j.head_relation);
  record += ",\"head_tuple\":";
  record += head_text;
  record += ",\"clause_witnesses\":";
  record += witnesses_text;
  record += '}';
  const Built* built =
      keyed ? &e_.carry_.justifications.emplace(std::move(carry_key), Built{std::move(j), std::move(record)})
                   .first->second
            : &unkeyed_.emplace_back(Built{std::move(j), std::move(record)});
  return built_.emplace(derivation, built).first->second->justification;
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

namespace {

std::string_view edge_kind(const ProvenanceWitnessDetail& detail, const std::string*& source) {
  switch (detail.index()) {
    case 0:
      source = &std::get<RelationWitness>(detail).fact_id;
      return "fact";
    case 1:
      source = &std::get<AtomRowWitness>(detail).atom_id;
      return "atom_row";
    case 2:
      source = &std::get<AtomWitness>(detail).batch_id;
      return "atom_batch";
    case 3:
      source = &std::get<NegatedRelationWitness>(detail).negation_id;
      return "negation";
    case 4:
      source = &std::get<NegatedAtomWitness>(detail).negation_id;
      return "negation";
    case 5:
      source = &std::get<HelperCallWitness>(detail).helper_id;
      return "helper";
    default:
      source = &std::get<AggregateWitness>(detail).aggregate_id;
      return "aggregate";
  }
}

// Compares "kind:source:justification:" of two edges of one derived item, as their sort keys do.
bool edge_less(const ProvenanceEdge& a, const ProvenanceEdge& b) {
  const std::string_view empty;
  const std::string_view pa[] = {a.source_kind, ":", a.source_id, ":",
                                 a.justification_id ? *a.justification_id : empty};
  const std::string_view pb[] = {b.source_kind, ":", b.source_id, ":",
                                 b.justification_id ? *b.justification_id : empty};
  std::size_t ia = 0, oa = 0, ib = 0, ob = 0;
  while (true) {
    while (ia < 5 && oa == pa[ia].size()) ++ia, oa = 0;
    while (ib < 5 && ob == pb[ib].size()) ++ib, ob = 0;
    if (ia == 5 || ib == 5) {
      // One ran out: the trailing ":" of the sort key follows; the canonical sort settles ties.
      if (ia == 5 && ib == 5) return false;
      const char next = ia == 5 ? pb[ib][ob] : pa[ia][oa];
      return ia == 5 ? ':' < next : next < ':';
    }
    const char ca = pa[ia][oa++];
    const char cb = pb[ib][ob++];
    if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb);
  }
}

// Writes the canonical JSON of a state piece by piece into the revision digest, keeping the
// text only when it is asked for (otherwise a bounded buffer is hashed as it fills).
class RevisionWriter {
 public:
  explicit RevisionWriter(Revision* revision) : revision_(revision) {
    if (revision_) hasher_.update("revision:");
  }
  void append(std::string_view piece) {
    buffer_ += piece;
    if (!revision_->keep_json && buffer_.size() > (1u << 20)) flush();
  }
  template <typename T>
  void list(std::string_view key, const std::vector<T>& items) {
    buffer_ += ",\"";
    buffer_ += key;
    buffer_ += "\":[";
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) buffer_ += ',';
      json::Writer w(json::Layout::Compact);
      write_json(w, items[i]);
      append(w.take_text());
    }
    buffer_ += ']';
  }
  // Facts and intents: a fact's text follows from its id (the digest of its relation and tuple).
  void facts(std::string_view key, const std::vector<MaterializedFact>& items,
             std::unordered_map<std::string, std::string>& texts) {
    buffer_ += ",\"";
    buffer_ += key;
    buffer_ += "\":[";
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) buffer_ += ',';
      auto [text, fresh] = texts.try_emplace(items[i].fact_id);
      if (fresh) text->second = record_json(items[i]);
      append(text->second);
    }
    buffer_ += ']';
  }
  void batches(const std::vector<CheckpointAtomBatch>& all, const std::vector<std::size_t>& order,
               std::unordered_map<std::string, std::string>& texts) {
    buffer_ += ",\"atom_batches\":[";
    std::string key;
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i > 0) buffer_ += ',';
      // The batch id names the observation, the mapper and the atoms; the rest of the text is
      // keyed along.
      const CheckpointAtomBatch& batch = all[order[i]];
      key = batch.batch_id;
      key += '\0';
      key += batch.observation_ref;
      key += '\0';
      key += batch.observed_at;
      auto [text, fresh] = texts.try_emplace(key);
      if (fresh) text->second = record_json(batch);
      append(text->second);
    }
    buffer_ += ']';
  }
  // The JSON of one edge, after a comma when the group has one already.
  static void edge(std::string& out, const ProvenanceEdge& e, const std::string* record) {
    if (!out.empty()) out += ',';
    out += "{\"derived_id\":";
    json::append_quoted(out, e.derived_id);
    out += ",\"edge_ordinal\":";
    out += std::to_string(e.edge_ordinal);
    out += ",\"source_kind\":";
    json::append_quoted(out, e.source_kind);
    out += ",\"source_id\":";
    json::append_quoted(out, e.source_id);
    if (e.justification_id) {
      out += ",\"justification_id\":";
      json::append_quoted(out, *e.justification_id);
    }
    if (record) {
      out += ",\"rule_justification\":";
      out += *record;
    }
    out += '}';
  }
  void finish() {
    flush();
    revision_->digest = hasher_.finish();
    if (revision_->keep_json) revision_->json = std::move(kept_);
  }

 private:
  void flush() {
    hasher_.update(buffer_);
    if (revision_->keep_json) kept_ += buffer_;
    buffer_.clear();
  }
  Revision* revision_;
  ContentHasher hasher_;
  std::string buffer_;
  std::string kept_;
};

}  // namespace

Outcome Output::run(EvaluatorCheckpointState& state, Revision* revision) {
  // Mutations first: their walks read justifications that the edges below then take over.
  std::vector<MutationRecord> assertions;
  std::vector<MutationRecord> retractions;
  mutations(OntologyMutation::Assert, assertions);
  mutations(OntologyMutation::Retract, retractions);
  auto contradictions = materialize_contradictions(assertions, retractions);
  if (!contradictions) return Outcome::HandOver;
  std::vector<InvariantViolation> violations;
  if (e_.evaluate_invariants(violations) == Outcome::HandOver) return Outcome::HandOver;
  if (e_.values_.exotic()) return Outcome::HandOver;

  // The visible derived tuples, by fact id: the order of their edges in the canonical state.
  struct Unit {
    const std::string* id;
    std::uint32_t relation;  // kNone for a contradiction
    std::uint32_t index;     // row, or contradiction
  };
  std::vector<Unit> units;
  for (std::uint32_t relation = 0; relation < e_.relations_.size(); ++relation) {
    if (e_.plan_.relations[relation].atom) continue;
    const RelationStore& r = e_.relations_[relation];
    for (std::uint32_t row = 0; row < r.rows.size(); ++row)
      units.push_back({&fact_id(relation, r.rows[row]), relation, row});
  }
  // Facts sort by relation (its sort key continues with ':'), then fact id; so do intents.
  std::vector<std::uint32_t> by_name;
  for (std::uint32_t relation = 0; relation < e_.relations_.size(); ++relation) by_name.push_back(relation);
  std::sort(by_name.begin(), by_name.end(),
            [&](auto a, auto b) { return e_.plan_.relations[a].name + ':' < e_.plan_.relations[b].name + ':'; });
  std::vector<std::uint32_t> rank(e_.relations_.size());
  for (std::uint32_t i = 0; i < by_name.size(); ++i) rank[by_name[i]] = i;
  std::vector<Unit> ordered = units;
  std::sort(ordered.begin(), ordered.end(), [&](const Unit& a, const Unit& b) {
    if (a.relation != b.relation) return rank[a.relation] < rank[b.relation];
    return *a.id < *b.id;
  });
  std::vector<MaterializedFact> facts;
  std::vector<MaterializedFact> intents;
  for (const Unit& u : ordered) {
    const RelationPlan& plan = e_.plan_.relations[u.relation];
    (plan.intent ? intents : facts)
        .push_back({*u.id, plan.name, array_of(e_.tuples_, e_.values_, e_.relations_[u.relation].rows[u.index])});
  }

  // Every list but the edges is complete: put them into canonical order (the facts already are),
  // then write the canonical JSON of the state, each edge as soon as its group is in order.
  // (The atom batches stay where they are until the end: the engine's atom rows point into them.)
  {
    EvaluatorCheckpointState lists;
    lists.facts = std::move(facts);
    lists.intents = std::move(intents);
    lists.assertions = std::move(assertions);
    lists.retractions = std::move(retractions);
    lists.contradictions = std::move(*contradictions);
    lists.invariant_violations = std::move(violations);
    lists.canonicalize();
    state.facts = std::move(lists.facts);
    state.intents = std::move(lists.intents);
    state.assertions = std::move(lists.assertions);
    state.retractions = std::move(lists.retractions);
    state.contradictions = std::move(lists.contradictions);
    state.invariant_violations = std::move(lists.invariant_violations);
  }
  const std::vector<std::size_t> batch_order = canonical_batch_order(state.atom_batches);
  for (std::uint32_t i = 0; i < state.contradictions.size(); ++i)
    units.push_back({&state.contradictions[i].contradiction_id, kNone, i});
  std::sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) { return *a.id < *b.id; });

  auto relation_value_key = [](const std::string& relation, const CanonicalValue& value) {
    json::Writer w(json::Layout::Compact);
    w.begin_array();
    w.string(relation);
    value.write_json(w);
    w.end_array();
    return w.take_text();
  };
  std::map<std::string, std::string> asserted_ids;
  std::map<std::string, std::string> retracted_ids;
  if (!state.contradictions.empty()) {
    for (const auto& a : state.assertions) asserted_ids[relation_value_key(a.relation, a.value)] = a.mutation_id;
    for (const auto& r : state.retractions) retracted_ids[relation_value_key(r.relation, r.value)] = r.mutation_id;
  }

  RevisionWriter text(revision);
  if (revision) {
    text.append("{\"observation_head\":");
    text.append(std::to_string(state.observation_head));
    text.batches(state.atom_batches, batch_order, e_.carry_.batch_texts);
    text.facts("facts", state.facts, e_.carry_.fact_texts);
    text.facts("intents", state.intents, e_.carry_.fact_texts);
    text.list("contradictions", state.contradictions);
    text.list("assertions", state.assertions);
    text.list("retractions", state.retractions);
    text.list("invariant_violations", state.invariant_violations);
    text.append(",\"provenance_edges\":[");
  }
  bool first_edge = true;
  std::vector<ProvenanceEdge> edges;
  {
    std::size_t expected = 0;
    for (const auto& d : e_.derivations_) expected += 1 + e_.plan_.rules[d.rule].witness_count;
    edges.reserve(expected + 2 * state.contradictions.size());
  }
  std::vector<ProvenanceEdge> group;
  std::vector<std::string> group_records;
  // The edges of the state evaluated before, in the same canonical order: a derived item whose
  // justifications are those it had then has the same edges, which move over as they are.
  std::vector<ProvenanceEdge>& previous = e_.carry_.previous_edges;
  std::size_t previous_at = 0;
  std::vector<std::string_view> previous_ids;
  // The JSON of each item's edges, kept with the edges for the next evaluation; those of the
  // state before hold only when it is the state the last evaluation made (same edge buffer).
  Carry& carry = e_.carry_;
  const bool texts_hold = revision && !previous.empty() && previous.data() == carry.made_edges &&
                          previous.size() == carry.made_count && carry.group_starts.size() == carry.group_texts.size();
  std::size_t previous_group = 0;
  std::vector<std::string> group_texts;
  std::vector<std::size_t> group_starts;
  std::string group_text;
  auto write_group = [&](std::size_t start) {
    if (!revision || group_text.empty()) return;
    if (!first_edge) text.append(",");
    first_edge = false;
    text.append(group_text);
    group_starts.push_back(start);
    group_texts.push_back(std::move(group_text));
    group_text.clear();
  };
  for (const Unit& u : units) {
    group.clear();
    group_records.clear();
    group_text.clear();
    std::size_t previous_begin = previous_at;
    while (previous_begin < previous.size() && previous[previous_begin].derived_id < *u.id) ++previous_begin;
    std::size_t previous_end = previous_begin;
    while (previous_end < previous.size() && previous[previous_end].derived_id == *u.id) ++previous_end;
    previous_at = previous_end;
    if (u.relation != kNone && previous_end > previous_begin) {
      const RelationStore& r = e_.relations_[u.relation];
      const Chain* asserted = nullptr;
      if (auto a = r.asserted.find(r.rows[u.index]); a != r.asserted.end()) asserted = &a->second;
      const auto current = justifications({&r.derived[u.index], asserted});
      previous_ids.clear();
      bool complete = true;
      for (std::size_t i = previous_begin; i < previous_end; ++i) {
        const ProvenanceEdge& e = previous[i];
        if (!e.justification_id) complete = false;
        if (e.rule_justification && e.justification_id) previous_ids.push_back(*e.justification_id);
      }
      std::sort(previous_ids.begin(), previous_ids.end());
      previous_ids.erase(std::unique(previous_ids.begin(), previous_ids.end()), previous_ids.end());
      bool same = complete && previous_ids.size() == current.size();
      for (std::size_t i = 0; same && i < current.size(); ++i) same = previous_ids[i] == current[i].id;
      if (same) {
        const std::size_t start = edges.size();
        if (texts_hold) {
          while (previous_group < carry.group_starts.size() && carry.group_starts[previous_group] < previous_begin)
            ++previous_group;
          const bool whole = previous_group < carry.group_starts.size() &&
                             carry.group_starts[previous_group] == previous_begin &&
                             (previous_group + 1 < carry.group_starts.size() ? carry.group_starts[previous_group + 1]
                                                                             : previous.size()) == previous_end;
          if (whole) group_text = std::move(carry.group_texts[previous_group]);
        }
        // Unless the item's text came along, its edges are written again.
        const bool rewrite = revision && group_text.empty();
        for (std::size_t k = previous_begin; rewrite && k < previous_end; ++k) {
          const ProvenanceEdge& w = previous[k];
          const std::string* record = nullptr;
          if (w.rule_justification) {
            for (const auto& j : current) {
              if (j.id == *w.justification_id) record = &built_.at(j.derivation)->record_json;
            }
          }
          RevisionWriter::edge(group_text, w, record);
        }
        for (std::size_t i = previous_begin; i < previous_end; ++i) edges.push_back(std::move(previous[i]));
        write_group(start);
        continue;
      }
    }
    if (u.relation == kNone) {
      const auto& c = state.contradictions[u.index];
      const std::string k = relation_value_key(c.relation, c.value);
      if (auto it = asserted_ids.find(k); it != asserted_ids.end())
        group.push_back({c.contradiction_id, 0, "assertion", it->second, std::nullopt, std::nullopt});
      if (auto it = retracted_ids.find(k); it != retracted_ids.end())
        group.push_back({c.contradiction_id, 0, "retraction", it->second, std::nullopt, std::nullopt});
    } else {
      const RelationStore& r = e_.relations_[u.relation];
      const TupleId tuple = r.rows[u.index];
      const Chain* asserted = nullptr;
      if (auto a = r.asserted.find(tuple); a != r.asserted.end()) asserted = &a->second;
      for (const auto& j : justifications({&r.derived[u.index], asserted})) {
        const Built& built = *built_.at(j.derivation);
        ProvenanceRuleJustification full = built.justification;
        group_records.push_back(built.record_json);
        for (const auto& w : full.clause_witnesses) {
          const std::string* source = nullptr;
          const std::string_view kind = edge_kind(w.detail, source);
          group.push_back({*u.id, 0, std::string(kind), *source, j.id, std::nullopt});
        }
        std::string rule_id = full.rule_id;
        group.push_back({*u.id, 0, "rule", std::move(rule_id), j.id, std::move(full)});
      }
    }
    // Canonical order within the derived item: by kind, source and justification, duplicates
    // dropped, ordinals counted from 0 (as canonicalization would make them).
    std::vector<std::size_t> order(group.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return edge_less(group[a], group[b]); });
    // Rule edges carry their justification record, made in the order the rule edges were added.
    std::vector<std::size_t> record_of(group.size(), 0);
    for (std::size_t k = 0, r = 0; k < group.size(); ++k) {
      if (group[k].rule_justification) record_of[k] = r++;
    }
    std::uint32_t ordinal = 0;
    std::optional<std::size_t> kept;
    std::vector<bool> dropped(group.size(), false);
    const std::size_t start = edges.size();
    for (std::size_t i : order) {
      ProvenanceEdge& e = group[i];
      if (kept) {
        const ProvenanceEdge& k = group[*kept];
        if (k.source_kind == e.source_kind && k.source_id == e.source_id && k.justification_id == e.justification_id) {
          dropped[i] = true;
          continue;
        }
      }
      kept = i;
      e.edge_ordinal = ordinal;
      if (ordinal != 0xFFFFFFFFu) ++ordinal;
      if (revision) RevisionWriter::edge(group_text, e, e.rule_justification ? &group_records[record_of[i]] : nullptr);
    }
    for (std::size_t i : order) {
      if (!dropped[i]) edges.push_back(std::move(group[i]));
    }
    write_group(start);
  }
  previous.clear();
  carry.group_texts = std::move(group_texts);
  carry.group_starts = std::move(group_starts);
  if (revision) {
    text.append("]}");
    text.finish();
  }
  // The edges came out sorted, without duplicates and numbered; with the batches in their order
  // the state is canonical.
  state.provenance_edges = std::move(edges);
  carry.made_edges = revision ? state.provenance_edges.data() : nullptr;
  carry.made_count = state.provenance_edges.size();
  bool batches_in_order = batch_order.size() == state.atom_batches.size();
  for (std::size_t i = 0; i < batch_order.size() && batches_in_order; ++i) batches_in_order = batch_order[i] == i;
  if (!batches_in_order) {
    std::vector<CheckpointAtomBatch> batches;
    batches.reserve(batch_order.size());
    for (std::size_t i : batch_order) batches.push_back(std::move(state.atom_batches[i]));
    state.atom_batches = std::move(batches);
  }
  return Outcome::Done;
}

Outcome Engine::materialize(EvaluatorCheckpointState& state, EvaluatorRuntimeDiagnostics& diagnostics,
                            Revision* revision) {
  Output output(*this);
  const Outcome outcome = output.run(state, revision);
  if (outcome != Outcome::Done) return outcome;
  diagnostics = diagnostics_;
  return Outcome::Done;
}

}  // namespace tesmar::shell::evaluator::engine
