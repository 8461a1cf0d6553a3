#include "shell/evaluator/binding.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "shell/evaluator/shared_runtime_descriptor.hpp"
#include "shell/evaluator/test_support.hpp"

namespace tesmar::shell::evaluator {
namespace {

using namespace testing;
using CV = CanonicalValue;
using C = OntologyComparator;

OntologyTerm F(std::string text) { return OntologyTerm::literal(OntologyLiteral::of_float(std::move(text))); }

TEST(Binding, UnifyRepeatsAndWildcards) {
  auto same = unify_terms({}, {V("x"), V("x")}, {CV(1), CV(1)});
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->size(), 1u);
  EXPECT_FALSE(unify_terms({}, {V("x"), V("x")}, {CV(1), CV(2)}).has_value());
  auto only_y = unify_terms({}, {W(), V("y")}, {CV(1), CV(2)});
  ASSERT_TRUE(only_y.has_value());
  EXPECT_EQ(only_y->size(), 1u);
  EXPECT_TRUE(only_y->contains("y"));
  EXPECT_FALSE(unify_terms({}, {W(), W(), W()}, {CV(1), CV(2)}).has_value());
  EXPECT_FALSE(unify_term({}, F("1.0"), CV(1)).has_value());
  EXPECT_FALSE(unify_term({}, F("oops"), CV(1)).has_value());
  const CV nan(std::numeric_limits<double>::quiet_NaN());
  EXPECT_FALSE(unify_term({{"x", nan}}, V("x"), nan).has_value());
  EXPECT_TRUE(unify_term({}, OntologyTerm::literal(OntologyLiteral::of_timestamp("2026-01-01T00:00:00.000Z")),
                         CV("2026-01-01T00:00:00.000Z"))
                  .has_value());
}

TEST(Binding, BindVariableKeepsInputAndAppendsWitness) {
  EvalRow row;
  row.bindings.emplace("x", CV(2));
  const ProvenanceClauseWitness witness{3, HelperCallWitness{"h", "id", {}, CV(2)}};
  auto again = bind_variable(row, "x", CV(2), witness);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->clause_witnesses.size(), 1u);
  EXPECT_FALSE(bind_variable(row, "x", CV(3), witness).has_value());
  EXPECT_TRUE(row.clause_witnesses.empty());
}

TEST(Binding, ComparisonsAndTheirErrors) {
  struct Case {
    CV left;
    C op;
    CV right;
    std::string want;  // "true", "false" or the error text
  };
  const CV nan(std::numeric_limits<double>::quiet_NaN());
  const Case kCases[] = {
      {CV(1), C::Eq, CV(1.0), "false"},
      {CV(1), C::LtEq, CV(1.0), "true"},
      {CV(1), C::GtEq, CV(1.0), "true"},
      {CV(1), C::Lt, CV(1.0), "false"},
      {CV("10"), C::Lt, CV("9"), "true"},
      {CV("ab"), C::Lt, CV("abc"), "true"},
      {CV(false), C::Lt, CV(true), "true"},
      {CV("a"), C::NotEq, CV(1), "true"},
      {CV("a"), C::Lt, CV(1), "rule 'comparison' cannot compare the provided values"},
      {nan, C::Gt, CV(1), "rule 'comparison' cannot compare the provided values"},
      {CV(nullptr), C::Eq, CV(nullptr), "true"},
  };
  for (const auto& c : kCases) {
    auto result = compare_values(c.left, c.right, c.op);
    const std::string got = result ? (*result ? "true" : "false") : message(result.error());
    EXPECT_EQ(got, c.want) << c.left.to_json() << " " << c.right.to_json();
  }
}

TEST(Binding, ResolvingTerms) {
  const Bindings b{{"x", CV(1)}};
  EXPECT_EQ(message(resolve_term("r", b, W()).error()), "rule 'r' cannot compare the provided values");
  EXPECT_EQ(message(resolve_term("r", b, V("y")).error()), "rule 'r' expected a bound variable 'y'");
  EXPECT_EQ(message(resolve_term("r", b, F("x1")).error()), "rule 'literal' cannot compare the provided values");
  EXPECT_EQ(*resolve_term("r", b, F("-2.5e1")), CV(-25.0));
  EXPECT_EQ(*resolve_term("r", b, F("+1.50")), CV(1.5));
  EXPECT_EQ(*resolve_term("r", b, F("1e-310")), CV(1e-310));
  EXPECT_EQ(*resolve_term("r", b, F("1e999")), CV(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(*resolve_term("r", b, F("-1e-999")), CV(-0.0));
  EXPECT_FALSE(resolve_term("r", b, F("nan")).has_value());
  EXPECT_FALSE(resolve_term("r", b, F(".")).has_value());
  EXPECT_EQ(*pattern_for_term("r", b, W()), ProvenancePatternValue::any());
  EXPECT_EQ(*pattern_for_term("r", b, V("x")), ProvenancePatternValue::exact(CV(1)));
  EXPECT_EQ(message(matches_term_pattern("r", b, F("x"), CV(1)).error()),
            "rule 'literal' cannot compare the provided values");
}

TEST(SharedRuntimeDescriptor, FixedTexts) {
  EXPECT_EQ(local_shared_wasm_runtime_descriptor(), local_shared_wasm_runtime_descriptor());
  EXPECT_EQ(local_shared_wasm_runtime_descriptor().evaluator, "generic_tesmar_wasm_evaluator_interpreter");
  EXPECT_EQ(local_shared_wasm_runtime_descriptor().adapters, "local_filesystem_sqlite_blob_and_secret_adapters");
}

}  // namespace
}  // namespace tesmar::shell::evaluator
