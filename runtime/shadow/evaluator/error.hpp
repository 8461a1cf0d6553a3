// EvaluationError: the one error type of the shadow evaluator, sixteen variants with
// fixed texts. Helper and atomizer errors are wrapped without changing their texts.
#pragma once
#include <cstdint>
#include <string>
#include "shadow/atomizer/scalar_value.hpp"
#include "shadow/helper/helper.hpp"

namespace tesmar::shadow::evaluator {

struct EvaluationError {
  enum class Kind {
    Atomizer,
    Helper,
    EncodeState,
    DuplicateRelation,
    InvalidAtomRelation,
    UndeclaredRelation,
    ArityMismatch,
    WildcardInHead,
    UnboundVariable,
    NonConvergence,
    UnstratifiedNegation,
    RecursiveAggregate,
    CyclicStrata,
    IncompatibleComparison,
    InvalidAggregate,
    NonNumericAggregate,
  };
  Kind kind = Kind::CyclicStrata;
  std::string first;           // context, relation, owner or the encoder's text, as the variant needs
  std::string second;          // relation, detail or variable name
  std::uint64_t expected = 0;  // arity mismatch: declared; non-convergence: stratum index
  std::uint64_t found = 0;     // arity mismatch: found; non-convergence: rounds
  atomizer::AtomizerError atomizer;
  helper::HelperError helper;

  static EvaluationError of(Kind k, std::string a = {}, std::string b = {}) {
    EvaluationError e;
    e.kind = k;
    e.first = std::move(a);
    e.second = std::move(b);
    return e;
  }
  static EvaluationError arity(std::string context, std::string relation, std::uint64_t expected, std::uint64_t found);
  static EvaluationError non_convergence(std::uint64_t stratum, std::uint64_t rounds);
  static EvaluationError of_helper(helper::HelperError h);
  static EvaluationError of_atomizer(atomizer::AtomizerError a);
  static EvaluationError encode(std::string text) { return of(Kind::EncodeState, std::move(text)); }
  static EvaluationError unbound(std::string context, std::string variable) {
    return of(Kind::UnboundVariable, std::move(context), std::move(variable));
  }
  static EvaluationError incompatible(std::string context) {
    return of(Kind::IncompatibleComparison, std::move(context));
  }
};

std::string message(const EvaluationError& e);

}  // namespace tesmar::shadow::evaluator
