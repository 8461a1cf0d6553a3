// The atom type contract: the atom relations that mappers may populate, each with its fields
// and their scalar types (without the leading atom identifier field, which the runtime fills),
// its classification, and the relay contexts that apply to it. Derived once per app load from
// the lowered rule program and all mappers' relay requirements, installed into every compiled
// mapper, and used by atom extraction to accept or refuse mapper output. Its compact JSON is
// part of the app's evaluator digest, so keys, their order and every value's form are fixed.
#pragma once

#include <compare>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/writer.hpp"
#include "shell/evaluator/ontology.hpp"
#include "shell/mapper/mapper_contract.hpp"

namespace tesmar::shell::mapper {

using ScalarType = evaluator::OntologyScalarType;
using RelationOrigin = evaluator::OntologyRelationOrigin;
using RelationTrust = evaluator::OntologyRelationTrust;
using RelationFunction = evaluator::OntologyRelationFunction;

struct MapperAtomFieldContract {
  std::string name;
  ScalarType scalar_type = ScalarType::Text;
  friend bool operator==(const MapperAtomFieldContract&, const MapperAtomFieldContract&) = default;
};

// One relay class that applies to a relation.
struct MapperAtomRelayContext {
  std::string observation_class;
  std::string predicate_prefix;
  MapperRelayNamespace relay_namespace = MapperRelayNamespace::Candidate;
  // By observation class, then prefix, then namespace (candidate first).
  friend auto operator<=>(const MapperAtomRelayContext&, const MapperAtomRelayContext&) = default;
  friend bool operator==(const MapperAtomRelayContext&, const MapperAtomRelayContext&) = default;
};

struct MapperAtomRelationContract {
  std::vector<MapperAtomFieldContract> fields;  // declaration order, atom identifier field left out
  RelationOrigin origin = RelationOrigin::Atom;
  RelationTrust trust = RelationTrust::Committed;
  RelationFunction function = RelationFunction::Fact;
  bool mapper_populated = true;
  bool runtime_metadata = false;
  std::vector<MapperAtomRelayContext> relay;  // sorted, without repeats
  friend bool operator==(const MapperAtomRelationContract&, const MapperAtomRelationContract&) = default;
};

struct MapperAtomTypeContractError {
  enum class Kind {
    AmbiguousPredicateType,     // predicate, types
    AmbiguousRuleVariableType,  // rule, variable, predicate, types
  };
  Kind kind = Kind::AmbiguousPredicateType;
  std::string rule;
  std::string variable;
  std::string predicate;
  std::string types;  // the conflicting types as one text
};
std::string message(const MapperAtomTypeContractError& e);

struct MapperAtomTypeContract {
  std::map<std::string, MapperAtomRelationContract, std::less<>> relations;

  // The program's atom relations that mappers populate, in program order (a later declaration of
  // a name replaces an earlier one), with the relay contexts of `relay_classes` whose prefixes
  // begin the relation's name.
  [[nodiscard]] static std::expected<MapperAtomTypeContract, MapperAtomTypeContractError> from_program(
      const evaluator::OntologyProgram& program, const std::vector<MapperAcceptanceClass>& relay_classes);

  bool empty() const { return relations.empty(); }
  const MapperAtomRelationContract* find(std::string_view relation) const;

  // {"relations":{name:{"fields":[{"name","scalar_type"}],"origin","trust","function",
  //   "mapper_populated","runtime_metadata","relay":[{"observation_class","predicate_prefix",
  //   "relay_namespace"}]}}}, every key always written, in this order.
  void write_json(core::json::Writer& w) const;
  std::string to_json(core::json::Layout layout = core::json::Layout::Compact) const;

  friend bool operator==(const MapperAtomTypeContract&, const MapperAtomTypeContract&) = default;
};

}  // namespace tesmar::shell::mapper
