// The evaluator's two error types: `EvaluatorReplayError`, the one error of an evaluation (the
// first one ends it and the state handed in is dropped), and `EvaluatorBuildError`, the one
// error of compiling a program (the app does not load). Helper failures arrive as the helper
// runtime's own message and are shown unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tesmar::shell::evaluator {

// A failed helper call or helper compilation, carrying the helper runtime's message as is.
struct HelperRuntimeError {
  std::string text;
  friend bool operator==(const HelperRuntimeError&, const HelperRuntimeError&) = default;
};
inline const std::string& message(const HelperRuntimeError& e) { return e.text; }

struct EvaluatorReplayError {
  enum class Kind {
    Encode,               // "failed to encode evaluator state: {}"
    InvalidAtomRow,       // relation, reason
    WrongType,            // context, relation, field, position, expected, actual kind, value
    NoFixedPoint,         // stratum, bound
    NotMaterialized,      // rule id, relation
    UnboundVariable,      // rule id, variable
    Incomparable,         // rule id
    WildcardInHead,       // rule id, relation
    InvalidAggregate,     // rule id, relation
    NonNumericAggregate,  // rule id, relation
    Helper,               // helper runtime message
  };
  Kind kind = Kind::Encode;
  // The values of the message's placeholders, in order.
  std::vector<std::string> parts;

  static EvaluatorReplayError make(Kind kind, std::vector<std::string> parts) { return {kind, std::move(parts)}; }
  static EvaluatorReplayError encode(std::string detail) { return {Kind::Encode, {std::move(detail)}}; }
  static EvaluatorReplayError helper(const HelperRuntimeError& e) { return {Kind::Helper, {e.text}}; }
  friend bool operator==(const EvaluatorReplayError&, const EvaluatorReplayError&) = default;
};
std::string message(const EvaluatorReplayError& e);

struct EvaluatorBuildError {
  enum class Kind {
    DuplicateRelation,       // relation
    InvalidAtomRelation,     // relation, reason
    UnknownRelation,         // relation
    HeadArityMismatch,       // relation
    AggregateCycle,          // relation, aggregated relation
    UnstratifiedNegation,    // relation, negated relation
    CyclicComponents,        // nothing
    RuleShapeCountMismatch,  // program rule count, shape count
    Helper,                  // helper runtime message
  };
  Kind kind = Kind::CyclicComponents;
  std::vector<std::string> parts;
  static EvaluatorBuildError make(Kind kind, std::vector<std::string> parts = {}) { return {kind, std::move(parts)}; }
  friend bool operator==(const EvaluatorBuildError&, const EvaluatorBuildError&) = default;
};
std::string message(const EvaluatorBuildError& e);

}  // namespace tesmar::shell::evaluator
