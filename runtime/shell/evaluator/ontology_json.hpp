// The JSON form of the evaluator's input program: the strict reader of the front end's
// program text and the canonical writers of the body vocabulary.
//
// Readers accept members in any order (the tag key anywhere), skip keys they do not name,
// require every named key but a rule's `mutation` and an aggregate source's `value_variable`,
// refuse unknown words and refuse a key given twice. The writers give compact text with
// members in declaration order (tags first); the compact text of a clause is what rule ids
// digest, so the same value always gives the same bytes.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "shell/evaluator/ontology.hpp"

namespace tesmar::shell::evaluator {

namespace json = core::json;

void write_json(json::Writer& w, const OntologyTerm& term);
void write_json(json::Writer& w, const OntologyLiteral& literal);
void write_json(json::Writer& w, const OntologyRelationAtom& atom);
void write_json(json::Writer& w, const OntologyAtomBuiltin& builtin);
void write_json(json::Writer& w, const OntologyAggregateExpr& aggregate);
void write_json(json::Writer& w, const OntologyAggregateSource& source);
void write_json(json::Writer& w, const OntologyComparisonOperand& operand);
void write_json(json::Writer& w, const OntologyExpression& expression);
void write_json(json::Writer& w, const OntologyClause& clause);
// The program-level records are written only for tests and fixtures.
void write_json(json::Writer& w, const OntologyProgram& program);

// The compact canonical text of any of the values above.
template <typename T>
std::string to_json(const T& value) {
  json::Writer w(json::Layout::Compact);
  write_json(w, value);
  return w.take_text();
}

// The JSON string of an enumeration word (`"count"`, `"lt_eq"`).
std::string to_json(OntologyComparator comparator);
std::string to_json(OntologyAggregateOp op);

std::expected<OntologyProgram, json::Error> program_from_json(std::string_view text);
std::expected<OntologyProgram, json::Error> program_from_json_value(const json::Value& value);
std::expected<OntologyClause, json::Error> clause_from_json(std::string_view text);
std::expected<OntologyClause, json::Error> clause_from_json_value(const json::Value& value);
std::expected<OntologyTerm, json::Error> term_from_json_value(const json::Value& value);
// An enumeration read from a JSON string value (inside the evaluator's own records).
std::expected<OntologyMutation, json::Error> mutation_from_json_value(const json::Value& value);
std::expected<OntologyAggregateOp, json::Error> aggregate_op_from_json_value(const json::Value& value);

}  // namespace tesmar::shell::evaluator
