// The compiled program as the semi-naive engine reads it: relations and atom predicates by
// number, each rule's variables as numbered slots, every clause with its terms resolved to slots
// or literal numbers, and the clause order in which the reference evaluation walks each body
// (the planned body, the guard first, or the star query's seed first). Built once per runtime
// from the `CompiledProgram`; only read afterwards.
//
// Clause order matters beyond speed: an aggregate groups by the variables that are still
// unbound when it runs, and a negation, comparison or assignment that reads an unbound
// variable fails. The engine therefore keeps each body's order and only reorders consecutive
// relation and atom clauses among themselves, which are plain joins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "shell/evaluator/compile.hpp"
#include "shell/evaluator/value_pool.hpp"

namespace tesmar::shell::evaluator::engine {

struct Term {
  enum class Kind : std::uint8_t { Wildcard, Variable, Literal };
  Kind kind = Kind::Wildcard;
  std::uint32_t id = 0;  // slot or literal number
};

struct HelperPlan {
  std::string name;
  std::vector<Term> arguments;
};

struct Operand {
  bool helper = false;
  Term term;
  HelperPlan call;
};

struct AggregatePlan {
  OntologyAggregateOp op = OntologyAggregateOp::Count;
  std::uint32_t relation = kNone;
  std::vector<Term> terms;
  std::uint32_t value_slot = kNone;        // the aggregated variable, when there is one
  std::vector<std::uint32_t> group_slots;  // the source's other variables, by name
  bool missing_value_variable = false;     // named but absent from the source terms
};

struct Clause {
  enum class Kind : std::uint8_t {
    Relation,
    Atom,
    NegatedRelation,
    NegatedAtom,
    Compare,
    AssignTerm,
    AssignHelper,
    AssignAggregate,
    AggregateCompare,
  };
  Kind kind = Kind::Relation;
  std::uint32_t ordinal = 0;
  std::uint32_t relation = kNone;   // Relation, NegatedRelation
  std::uint32_t predicate = kNone;  // Atom, NegatedAtom
  std::vector<Term> terms;          // relation terms; atom clauses: observation, value
  Operand left;                     // Compare; AggregateCompare's right side is `right`
  Operand right;
  OntologyComparator comparator = OntologyComparator::Eq;
  std::uint32_t target = kNone;   // assignments
  Term term;                      // AssignTerm
  HelperPlan helper;              // AssignHelper
  AggregatePlan aggregate;        // AssignAggregate, AggregateCompare
  std::uint32_t witness = kNone;  // position of its witness in a row, when it leaves one
  std::uint32_t memo = kNone;     // aggregate memo number, unique in the program
  bool is_join() const { return kind == Kind::Relation || kind == Kind::Atom; }
};

struct RulePlan {
  std::string rule_id;
  std::uint32_t index = 0;  // in CompiledProgram::rules
  std::uint32_t stratum = 0;
  std::optional<OntologyMutation> mutation;
  std::uint32_t head_relation = kNone;
  std::vector<Term> head;
  std::vector<std::string> slot_names;
  std::vector<std::uint32_t> slots_by_name;  // slots in byte order of their names
  std::vector<Clause> clauses;               // by body position
  std::uint32_t witness_count = 0;
  std::vector<std::uint32_t> witness_order;  // witness clauses in the order of their sort keys
  enum class Shape : std::uint8_t { Fixed, Star } shape = Shape::Fixed;
  std::vector<std::uint32_t> order;  // Fixed: the reference's clause order
  std::string key_variable;          // Star
  std::vector<std::uint32_t> seed_candidates;
  bool pure = true;  // relation and atom clauses only: every order gives the same rows
};

struct InvariantPlan {
  std::string name;
  std::vector<std::uint32_t> parameters;  // slots; kNone for a name the body never binds
  std::vector<std::string> slot_names;
  std::vector<Clause> clauses;
  std::vector<std::uint32_t> order;
};

struct RelationPlan {
  std::string name;
  bool atom = false;
  bool intent = false;
  std::vector<OntologyScalarType> types;
  std::uint32_t stratum = kNone;  // derived relations only
};

struct ProgramPlan {
  std::vector<RelationPlan> relations;
  std::unordered_map<std::string, std::uint32_t> relation_index;
  std::vector<std::string> predicates;                  // "relation.field" of atom clauses
  std::vector<std::optional<CanonicalValue>> literals;  // nullopt: a literal without a value
  std::vector<RulePlan> rules;
  std::vector<InvariantPlan> invariants;
  std::uint32_t memo_count = 0;
  std::uint32_t observed_at = kNone;  // the runtime atom.observed_at relation, when declared

  static ProgramPlan build(const CompiledProgram& program);
};

// What is bound when each clause of an order runs, and which clauses then fail for certain
// (an unbound read, a wildcard or a literal without a value where a value is needed).
struct OrderFacts {
  std::vector<std::vector<bool>> bound_before;  // per order position, per slot
  std::vector<bool> fails;                      // per order position
  std::vector<bool> bound_after;                // per slot
};
OrderFacts order_facts(const std::vector<Clause>& clauses, const std::vector<std::uint32_t>& order,
                       std::size_t slot_count, const ProgramPlan& program);

// The reference's star-query order for the given seed: the seed, then the first ready clause
// each time (the first remaining one when none is ready).
std::vector<std::uint32_t> star_order(const RulePlan& rule, const CompiledRule& compiled, std::uint32_t seed);

}  // namespace tesmar::shell::evaluator::engine
