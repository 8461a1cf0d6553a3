// The semi-naive rule engine: evaluates a compiled program over a state's atom batches with the
// same rounds, derivations and results as the reference's naive fixpoint, but joins interned
// tuples through hash indexes and, from the second round of a stratum on, only the rows that use
// a tuple the previous round added. Each derivation is kept as a compact row (rule, variable
// values, one payload per witnessing clause); canonical JSON, ids and digests are made once, at
// the end, for what the output needs (engine_output.cpp).
//
// When an evaluation meets a case whose exact outcome the reference's text-keyed walk defines
// (any evaluation error, an exotic float, a star query whose clause order changes meaning
// between rounds), the engine stops and says so; the runtime then evaluates with the reference,
// which also gives the error that comes first in its order. The engine never starts a thread,
// never throws across its border and keeps explicit stacks where input decides the depth.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "shell/evaluator/engine_plan.hpp"
#include "shell/evaluator/helpers.hpp"
#include "shell/evaluator/records.hpp"
#include "shell/evaluator/runtime.hpp"
#include "shell/evaluator/state.hpp"

namespace tesmar::shell::evaluator::engine {

// An open-addressing map from 64-bit keys to 32-bit values.
class FlatMap {
 public:
  std::uint32_t find(std::uint64_t key) const;
  // The slot of `key`, inserted with `fresh` when absent.
  std::uint32_t& at(std::uint64_t key, std::uint32_t fresh);
  std::size_t size() const { return count_; }
  void clear();

 private:
  void grow();
  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> values_;
  std::vector<std::uint8_t> used_;
  std::size_t count_ = 0;
};

// Rows with equal cells at the index's columns, chained newest first.
struct Index {
  std::vector<std::uint32_t> columns;
  FlatMap heads;
  std::vector<std::uint32_t> next;
};

// One derivation: the rule, then its payload in `Engine::data_` (the value of every slot, kNone
// when unbound, then one number per witnessing clause) and the next derivation of the same tuple.
struct Derivation {
  std::uint32_t rule = 0;
  std::uint32_t data = 0;
  std::uint32_t next = kNone;
};

struct Chain {
  std::uint32_t first = kNone;
  std::uint32_t last = kNone;
};

struct RelationStore {
  std::vector<TupleId> rows;        // the tuples rules read, in insertion order
  FlatMap row_of;                   // tuple -> row
  std::vector<Chain> derived;       // per row: the derive rules' derivations
  std::vector<std::uint32_t> atom;  // atom relations, per row: its atom occurrence (the last one)
  std::vector<std::unique_ptr<Index>> indexes;
  std::vector<std::uint32_t> sorted;  // rows in tuple-key order, built for aggregates
  std::vector<std::uint32_t> rank;    // per row: its place in `sorted`
  bool sorted_valid = false;
  bool mutated = false;
  std::unordered_map<TupleId, Chain> asserted;
  std::unordered_map<TupleId, Chain> retracted;
  std::unordered_map<TupleId, Chain> derived_of;  // mutated relations: the derive chains by tuple
};

// One atom row of a relation: where the mapper wrote it.
struct AtomOccurrence {
  std::uint32_t relation = kNone;
  const CheckpointAtomBatch* batch = nullptr;
  const CanonicalAtom* atom = nullptr;  // null for the observed_at row of `observed_of`
  const CanonicalAtom* observed_of = nullptr;
  TupleId tuple = kNone;
};

// One field of one atom, as the atom clauses read it.
struct PredicateOccurrence {
  ValueId observation = kNone;  // the observation reference
  ValueId value = kNone;
  const CheckpointAtomBatch* batch = nullptr;
};

struct HelperResult {
  std::string source_digest;
  ValueId output = kNone;
  std::vector<ValueId> arguments;
  std::uint32_t name = 0;  // index into Engine::helper_names_
};

struct AggregateGroup {
  std::uint32_t clause_memo = 0;
  const AggregatePlan* plan = nullptr;
  std::vector<ValueId> group_values;  // by plan->group_slots
  ValueId value = kNone;
  std::vector<TupleId> tuples;  // contributing tuples, in tuple-key order
  std::vector<ValueId> values;  // the aggregated values, same order
};

// HandOver: the reference must evaluate this state; NoFixedPoint: a stratum did not converge
// within the round bound (`Engine::no_fixed_point_stratum`), which the reference would report too.
enum class Outcome { Done, HandOver, NoFixedPoint };

// What one evaluation leaves for the next evaluation of the same growing state by the same
// runtime (the attempts of a replay, one observation after another). Everything in it is a pure
// function of its key, so it only grows and stays valid whatever an evaluation meets, a failure
// or a hand-over included: the interned values and tuples (ids stay stable from one evaluation to
// the next), the helper calls made, fact ids, atom batch texts and the justification records of
// derivations whose witnesses are named by stable keys (all but aggregates').
struct Carry {
  struct Built {
    ProvenanceRuleJustification justification;
    std::string record_json;  // the justification's own JSON object, as the state writes it
  };
  ValuePool values;
  TuplePool tuples;
  std::vector<std::string> helper_names;
  std::vector<HelperResult> helper_results;
  std::unordered_map<std::string, std::uint32_t> helper_memo;
  std::vector<std::unordered_map<TupleId, std::string>> fact_ids;  // per relation
  std::unordered_map<std::uint32_t, HelperCallWitness> helper_witnesses;
  std::unordered_map<std::string, Built> justifications;     // by derivation key
  std::unordered_map<std::string, std::string> batch_texts;  // by batch id
  std::unordered_map<std::string, std::string> fact_texts;   // facts and intents, by fact id
  // The provenance edges of the state before this evaluation, given by the caller; the output
  // moves over those that do not change and drops the rest.
  std::vector<ProvenanceEdge> previous_edges;
  // The edges the last evaluation made (their buffer and count, to know them again) and the JSON
  // of each derived item's run of them, with the position where the run starts.
  const ProvenanceEdge* made_edges = nullptr;
  std::size_t made_count = 0;
  std::vector<std::string> group_texts;
  std::vector<std::size_t> group_starts;
};

// The revision digest of an evaluated state, and its canonical JSON when `keep_json` is set.
struct Revision {
  bool keep_json = false;
  std::string digest;
  std::string json;
};

class Engine {
 public:
  // With a carry, the engine reads and extends it (it must come from evaluations by the same
  // runtime); without one, it keeps its own.
  Engine(const ProgramPlan& plan, const CompiledProgram& program, const HelperRegistry& helpers,
         Carry* carry = nullptr);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Evaluates everything from the atom batches (which must outlive the engine).
  Outcome run(const std::vector<CheckpointAtomBatch>& batches);
  // The state's derived lists, canonical, and the diagnostics of `run`; with a revision, also
  // the revision digest of the state (and its JSON when asked for).
  Outcome materialize(EvaluatorCheckpointState& state, EvaluatorRuntimeDiagnostics& diagnostics,
                      Revision* revision = nullptr);
  std::size_t no_fixed_point_stratum() const { return no_fixed_point_stratum_; }

 private:
  friend class Output;
  struct Step;
  struct Ranges;
  struct Pending {
    std::uint32_t rule;
    TupleId tuple;
    std::uint32_t data;
  };
  enum class Target { Derived, Asserted, Retracted };

  Outcome load_atoms(const std::vector<CheckpointAtomBatch>& batches);
  Outcome run_stratum(std::size_t s);
  Outcome evaluate_rule(const RulePlan& rule, const std::vector<std::uint32_t>& order, std::uint32_t delta,
                        const Ranges& ranges, std::vector<Pending>& out);
  Outcome rule_order(const RulePlan& rule, const Ranges& ranges, std::vector<std::uint32_t>& order);
  std::vector<Step> compile_steps(const std::vector<Clause>& clauses, std::size_t slot_count,
                                  const std::vector<std::uint32_t>& order, std::uint32_t delta) const;
  template <typename Emit>
  Outcome execute(const std::vector<Clause>& clauses, std::size_t slot_count, const std::vector<Step>& steps,
                  const Ranges& ranges, std::vector<ValueId>& slots, std::vector<std::uint32_t>& payload, Emit&& emit);
  void commit(std::vector<Pending>& pending, Target target);
  void apply_mutations(std::size_t s);
  Outcome evaluate_invariants(std::vector<InvariantViolation>& out);

  Index& index(std::uint32_t relation, const std::vector<std::uint32_t>& columns);
  Index& predicate_index(std::uint32_t predicate, const std::vector<std::uint32_t>& columns);
  const std::vector<std::uint32_t>& sorted_rows(std::uint32_t relation);
  Outcome aggregate(const Clause& clause, const std::vector<ValueId>& slots, const std::vector<bool>& bound_before,
                    const std::vector<std::uint32_t>*& groups);
  Outcome call_helper(const HelperPlan& call, const std::vector<ValueId>& slots, std::uint32_t& result);
  Outcome operand(const Operand& o, const std::vector<ValueId>& slots, ValueId& out);
  ValueId literal(std::uint32_t id) const { return literal_ids_[id]; }

  const ProgramPlan& plan_;
  const CompiledProgram& program_;
  const HelperRegistry& helpers_;
  std::unique_ptr<Carry> own_carry_;
  Carry& carry_;
  ValuePool& values_;
  TuplePool& tuples_;
  std::vector<ValueId> literal_ids_;
  std::vector<RelationStore> relations_;
  std::vector<AtomOccurrence> occurrences_;
  std::vector<std::vector<PredicateOccurrence>> predicate_occurrences_;
  std::vector<std::vector<std::unique_ptr<Index>>> predicate_indexes_;
  std::vector<Derivation> derivations_;
  std::vector<std::uint32_t> data_;
  std::vector<std::string>& helper_names_;
  std::vector<HelperResult>& helper_results_;
  std::unordered_map<std::string, std::uint32_t>& helper_memo_;
  std::vector<AggregateGroup> groups_;
  std::deque<std::vector<std::uint32_t>> group_lists_;  // stable: frames point into it
  std::unordered_map<std::string, std::uint32_t> aggregate_memo_;
  std::vector<std::vector<std::uint32_t>> star_orders_;  // per rule: the order of the last round
  EvaluatorRuntimeDiagnostics diagnostics_;
  std::size_t no_fixed_point_stratum_ = 0;
};

}  // namespace tesmar::shell::evaluator::engine
