#include "shell/evaluator/ontology.hpp"

namespace tesmar::shell::evaluator {

std::string_view word(OntologyScalarType v) {
  switch (v) {
    case OntologyScalarType::Text:
      return "text";
    case OntologyScalarType::Int:
      return "int";
    case OntologyScalarType::Float:
      return "float";
    case OntologyScalarType::Bool:
      return "bool";
    case OntologyScalarType::Timestamp:
      return "timestamp";
  }
  return "";
}

std::string_view word(OntologyRelationOrigin v) { return v == OntologyRelationOrigin::Atom ? "atom" : "derived"; }
std::string_view word(OntologyRelationTrust v) {
  return v == OntologyRelationTrust::Committed ? "committed" : "provisional";
}
std::string_view word(OntologyRelationFunction v) { return v == OntologyRelationFunction::Fact ? "fact" : "action"; }
std::string_view word(OntologyMutation v) { return v == OntologyMutation::Assert ? "assert" : "retract"; }

std::string_view word(OntologyComparator v) {
  switch (v) {
    case OntologyComparator::Eq:
      return "eq";
    case OntologyComparator::NotEq:
      return "not_eq";
    case OntologyComparator::Lt:
      return "lt";
    case OntologyComparator::LtEq:
      return "lt_eq";
    case OntologyComparator::Gt:
      return "gt";
    case OntologyComparator::GtEq:
      return "gt_eq";
  }
  return "";
}

std::string_view word(OntologyAggregateOp v) {
  switch (v) {
    case OntologyAggregateOp::Count:
      return "count";
    case OntologyAggregateOp::Sum:
      return "sum";
    case OntologyAggregateOp::Min:
      return "min";
    case OntologyAggregateOp::Max:
      return "max";
  }
  return "";
}

std::string_view word(OntologyLiteralKind v) {
  switch (v) {
    case OntologyLiteralKind::Text:
      return "text";
    case OntologyLiteralKind::Integer:
      return "integer";
    case OntologyLiteralKind::Float:
      return "float";
    case OntologyLiteralKind::Boolean:
      return "boolean";
    case OntologyLiteralKind::Timestamp:
      return "timestamp";
  }
  return "";
}
}  // namespace tesmar::shell::evaluator
