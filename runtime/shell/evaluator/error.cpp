#include "shell/evaluator/error.hpp"

#include <string_view>

namespace tesmar::shell::evaluator {
namespace {

// Replaces each "{}" of `pattern` by the next part, in order; missing parts leave it empty.
std::string fill(std::string_view pattern, const std::vector<std::string>& parts) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
      if (next < parts.size()) out += parts[next];
      ++next;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace

std::string message(const EvaluatorReplayError& e) {
  using K = EvaluatorReplayError::Kind;
  switch (e.kind) {
    case K::Encode:
      return fill("failed to encode evaluator state: {}", e.parts);
    case K::InvalidAtomRow:
      return fill("invalid atom row for relation '{}': {}", e.parts);
    case K::WrongType:
      return fill("rule '{}' produced wrong type for {}.{} (field {}): expected {}, got {} value {}", e.parts);
    case K::NoFixedPoint:
      return fill("stratum {} did not reach a fixed point within {} iterations", e.parts);
    case K::NotMaterialized:
      return fill("rule '{}' references relation '{}' that is not materialized", e.parts);
    case K::UnboundVariable:
      return fill("rule '{}' expected a bound variable '{}'", e.parts);
    case K::Incomparable:
      return fill("rule '{}' cannot compare the provided values", e.parts);
    case K::WildcardInHead:
      return fill("rule '{}' produced a wildcard in the head of relation '{}'", e.parts);
    case K::InvalidAggregate:
      return fill("rule '{}' has an invalid aggregate over '{}'", e.parts);
    case K::NonNumericAggregate:
      return fill("rule '{}' expected numeric values in aggregate '{}'", e.parts);
    case K::Helper:
      return e.parts.empty() ? std::string() : e.parts[0];
  }
  return {};
}

std::string message(const EvaluatorBuildError& e) {
  using K = EvaluatorBuildError::Kind;
  switch (e.kind) {
    case K::DuplicateRelation:
      return fill("duplicate relation declaration '{}'", e.parts);
    case K::InvalidAtomRelation:
      return fill("invalid atom relation '{}': {}", e.parts);
    case K::UnknownRelation:
      return fill("relation '{}' is referenced but not declared", e.parts);
    case K::HeadArityMismatch:
      return fill("rule head '{}' does not match the declared arity", e.parts);
    case K::AggregateCycle:
      return fill("aggregate cycle: {} depends on aggregate over {}", e.parts);
    case K::UnstratifiedNegation:
      return fill("unstratified negation cycle between {} and {}", e.parts);
    case K::CyclicComponents:
      return "relation dependency graph is cyclic after collapsing positive components";
    case K::RuleShapeCountMismatch: {
      // The shape count is shown first.
      std::vector<std::string> shown;
      if (e.parts.size() == 2) shown = {e.parts[1], e.parts[0]};
      return fill("rule shape count {} does not match program rule count {}", shown);
    }
    case K::Helper:
      return e.parts.empty() ? std::string() : e.parts[0];
  }
  return {};
}

}  // namespace tesmar::shell::evaluator
