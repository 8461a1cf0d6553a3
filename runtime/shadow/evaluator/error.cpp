#include "shadow/evaluator/error.hpp"

namespace tesmar::shadow::evaluator {

EvaluationError EvaluationError::arity(std::string context, std::string relation, std::uint64_t expected,
                                       std::uint64_t found) {
  EvaluationError e = of(Kind::ArityMismatch, std::move(context), std::move(relation));
  e.expected = expected;
  e.found = found;
  return e;
}

EvaluationError EvaluationError::non_convergence(std::uint64_t stratum, std::uint64_t rounds) {
  EvaluationError e = of(Kind::NonConvergence);
  e.expected = stratum;
  e.found = rounds;
  return e;
}

EvaluationError EvaluationError::of_helper(helper::HelperError h) {
  EvaluationError e = of(Kind::Helper);
  e.helper = std::move(h);
  return e;
}

EvaluationError EvaluationError::of_atomizer(atomizer::AtomizerError a) {
  EvaluationError e = of(Kind::Atomizer);
  e.atomizer = std::move(a);
  return e;
}

std::string message(const EvaluationError& e) {
  using K = EvaluationError::Kind;
  switch (e.kind) {
    case K::Atomizer:
      return atomizer::message(e.atomizer);
    case K::Helper:
      return helper::message(e.helper);
    case K::EncodeState:
      return "failed to encode evaluator state: " + e.first;
    case K::DuplicateRelation:
      return "relation '" + e.first + "' is declared more than once";
    case K::InvalidAtomRelation:
      return "invalid atom relation '" + e.first + "': " + e.second;
    case K::UndeclaredRelation:
      return e.first + " references undeclared relation '" + e.second + "'";
    case K::ArityMismatch:
      return e.first + " has arity mismatch for relation '" + e.second + "': expected " + std::to_string(e.expected) +
             " values, found " + std::to_string(e.found);
    case K::WildcardInHead:
      return "rule '" + e.first + "' uses a wildcard in the head; rule heads must fully materialize committed tuples";
    case K::UnboundVariable:
      return e.first + " references unbound variable '" + e.second + "'";
    case K::NonConvergence:
      return "evaluation did not converge in stratum " + std::to_string(e.expected) + " after " +
             std::to_string(e.found) + " rounds";
    case K::UnstratifiedNegation:
      return "unstratified negation cycle between " + e.first + " and " + e.second;
    case K::RecursiveAggregate:
      return "recursive aggregate from '" + e.first + "' through '" + e.second + "' is not allowed";
    case K::CyclicStrata:
      return "failed to assign relation strata because the dependency graph is cyclic";
    case K::IncompatibleComparison:
      return "comparison in '" + e.first + "' uses incompatible values";
    case K::InvalidAggregate:
      return "aggregate in '" + e.first + "' over relation '" + e.second + "' is invalid";
    case K::NonNumericAggregate:
      return "aggregate in '" + e.first + "' over relation '" + e.second + "' used a non-numeric value";
  }
  return {};
}

}  // namespace tesmar::shadow::evaluator
