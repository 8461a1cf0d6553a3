#include "shell/mapper/atom_type_contract.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "shell/mapper/mapper_test_support.hpp"

namespace tesmar::shell::mapper {
namespace {

using evaluator::OntologyProgram;
using evaluator::OntologyRelationDecl;
using evaluator::OntologyScalarType;
using testing::atom_decl;

constexpr auto kCandidate = MapperRelayNamespace::Candidate;
constexpr auto kProposal = MapperRelayNamespace::Proposal;

std::string contract_json(const OntologyProgram& program, const std::vector<MapperAcceptanceClass>& classes) {
  auto contract = MapperAtomTypeContract::from_program(program, classes);
  EXPECT_TRUE(contract);
  return contract ? contract->to_json() : "";
}

TEST(MapperAtomTypeContract, ProgramWithoutAtomRelationsIsEmpty) {
  OntologyProgram program;
  EXPECT_EQ(contract_json(program, {}), R"({"relations":{}})");
  OntologyRelationDecl derived;
  derived.name = "booking_open";
  derived.fields = {{"id", OntologyScalarType::Text}};
  program.relations.push_back(derived);
  EXPECT_EQ(contract_json(program, {}), R"({"relations":{}})");
}

TEST(MapperAtomTypeContract, TakesMapperPopulatedAtomRelationsOnly) {
  OntologyProgram program;
  program.relations.push_back(atom_decl("source.booking", {{"request_id", OntologyScalarType::Text},
                                                           {"amount", OntologyScalarType::Int},
                                                           {"at", OntologyScalarType::Timestamp}}));
  OntologyRelationDecl metadata = atom_decl("atom.observed", {{"kind", OntologyScalarType::Text}});
  metadata.mapper_populated = false;
  metadata.runtime_metadata = true;
  program.relations.push_back(metadata);
  OntologyRelationDecl derived = atom_decl("booking_open", {});
  derived.origin = evaluator::OntologyRelationOrigin::Derived;
  program.relations.push_back(derived);
  OntologyRelationDecl proposal = atom_decl("proposal.reply", {});
  proposal.trust = evaluator::OntologyRelationTrust::Provisional;
  proposal.function = evaluator::OntologyRelationFunction::Action;
  program.relations.push_back(proposal);

  EXPECT_EQ(
      contract_json(program, {}),
      R"({"relations":{"proposal.reply":{"fields":[],"origin":"atom","trust":"provisional","function":"action",)"
      R"("mapper_populated":true,"runtime_metadata":false,"relay":[]},)"
      R"("source.booking":{"fields":[{"name":"request_id","scalar_type":"text"},{"name":"amount","scalar_type":"int"},)"
      R"({"name":"at","scalar_type":"timestamp"}],"origin":"atom","trust":"committed","function":"fact",)"
      R"("mapper_populated":true,"runtime_metadata":false,"relay":[]}}})");
}

TEST(MapperAtomTypeContract, LaterDeclarationReplacesEarlier) {
  OntologyProgram program;
  program.relations.push_back(atom_decl("source.x", {{"a", OntologyScalarType::Text}}));
  program.relations.push_back(atom_decl("source.x", {{"b", OntologyScalarType::Bool}}));
  auto contract = MapperAtomTypeContract::from_program(program, {});
  ASSERT_TRUE(contract);
  ASSERT_EQ(contract->relations.size(), 1u);
  EXPECT_EQ(contract->relations.at("source.x").fields,
            (std::vector<MapperAtomFieldContract>{{"b", OntologyScalarType::Bool}}));
}

TEST(MapperAtomTypeContract, RelayContextsAreSortedAndUnique) {
  OntologyProgram program;
  program.relations.push_back(atom_decl("proposal.action_suggested", {{"action", OntologyScalarType::Text}}));
  program.relations.push_back(atom_decl("candidate.sensor", {}));
  program.relations.push_back(atom_decl("source.policy", {}));
  const MapperAcceptanceClass decision{"llm.decision_result", {"proposal.action_suggested", "proposal."}, kProposal};
  const MapperAcceptanceClass sensor{"sensor.reading", {"candidate.sensor"}, kCandidate};
  // The same class from two mappers gives each context once, whatever the order of the classes.
  const std::string a = contract_json(program, {decision, sensor, decision});
  const std::string b = contract_json(program, {sensor, decision});
  EXPECT_EQ(a, b);
  auto contract = MapperAtomTypeContract::from_program(program, {decision, sensor, decision});
  ASSERT_TRUE(contract);
  EXPECT_EQ(contract->relations.at("proposal.action_suggested").relay,
            (std::vector<MapperAtomRelayContext>{{"llm.decision_result", "proposal.", kProposal},
                                                 {"llm.decision_result", "proposal.action_suggested", kProposal}}));
  EXPECT_EQ(contract->relations.at("candidate.sensor").relay,
            (std::vector<MapperAtomRelayContext>{{"sensor.reading", "candidate.sensor", kCandidate}}));
  EXPECT_TRUE(contract->relations.at("source.policy").relay.empty());
  EXPECT_NE(
      a.find(
          R"("relay":[{"observation_class":"llm.decision_result","predicate_prefix":"proposal.","relay_namespace":"proposal"},)"),
      std::string::npos)
      << a;
}

TEST(MapperAtomTypeContractError, Texts) {
  using E = MapperAtomTypeContractError;
  EXPECT_EQ(message(E{E::Kind::AmbiguousPredicateType, "", "", "source.x", "int, text"}),
            "atom predicate 'source.x' has ambiguous scalar types: int, text");
  EXPECT_EQ(message(E{E::Kind::AmbiguousRuleVariableType, "r1", "X", "source.x", "int, text"}),
            "rule 'r1' variable 'X' has ambiguous scalar types before typing atom predicate 'source.x': int, text");
}

}  // namespace
}  // namespace tesmar::shell::mapper
