// Helpers shared by the evaluator's tests: fixture files and reading programs that must read.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "shell/evaluator/ontology_json.hpp"

namespace tesmar::shell::evaluator::testing {

inline std::string read_testdata(const std::string& name) {
  std::ifstream in(std::string(TESMAR_EVALUATOR_TESTDATA) + "/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline OntologyProgram program_ok(std::string_view text) {
  auto program = program_from_json(text);
  EXPECT_TRUE(program.has_value()) << (program ? "" : json::message(program.error()));
  return program ? *program : OntologyProgram{};
}

// Small builders for programs written in C++.
inline OntologyTerm V(std::string name) { return OntologyTerm::variable(std::move(name)); }
inline OntologyTerm W() { return OntologyTerm::wildcard(); }
inline OntologyTerm I(std::int64_t v) { return OntologyTerm::literal(OntologyLiteral::of_integer(v)); }
inline OntologyTerm T(std::string v) { return OntologyTerm::literal(OntologyLiteral::of_text(std::move(v))); }
inline OntologyClause rel(std::string name, std::vector<OntologyTerm> terms) {
  return OntologyRelationAtom{std::move(name), std::move(terms)};
}
inline OntologyClause neg(std::string name, std::vector<OntologyTerm> terms) {
  return OntologyNegatedRelation{{std::move(name), std::move(terms)}};
}
inline OntologyClause cmp(OntologyTerm left, OntologyComparator op, OntologyTerm right) {
  return OntologyComparison{std::move(left), op, std::move(right)};
}
inline OntologyClause assign(std::string variable, OntologyExpression expression) {
  return OntologyAssignment{std::move(variable), std::move(expression)};
}
inline OntologyAggregateExpr agg(OntologyAggregateOp op, std::string relation, std::vector<OntologyTerm> terms,
                                 std::optional<std::string> value_variable = std::nullopt) {
  return {op, {std::move(relation), std::move(terms), std::move(value_variable)}};
}
inline OntologyRule rule(std::string head, std::vector<OntologyTerm> terms, std::vector<OntologyClause> body,
                         std::optional<OntologyMutation> mutation = std::nullopt) {
  return {mutation, {std::move(head), std::move(terms)}, std::move(body)};
}
// A derived relation with the given column types (named c0, c1, ...).
inline OntologyRelationDecl derived(std::string name, std::vector<OntologyScalarType> types) {
  OntologyRelationDecl decl;
  decl.name = std::move(name);
  for (std::size_t i = 0; i < types.size(); ++i) decl.fields.push_back({"c" + std::to_string(i), types[i]});
  return decl;
}
// An atom relation: atom_id first, then the given columns.
inline OntologyRelationDecl atom_relation(std::string name, std::vector<OntologyFieldDecl> fields) {
  OntologyRelationDecl decl;
  decl.name = std::move(name);
  decl.origin = OntologyRelationOrigin::Atom;
  decl.mapper_populated = true;
  decl.fields.push_back({"atom_id", OntologyScalarType::Text});
  for (auto& f : fields) decl.fields.push_back(std::move(f));
  return decl;
}

}  // namespace tesmar::shell::evaluator::testing
