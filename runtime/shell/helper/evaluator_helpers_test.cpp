#include "shell/helper/evaluator_helpers.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tesmar::shell::helper {
namespace {

using core::canonical::CanonicalValue;

TEST(EvaluatorHelpers, TheEvaluatorCallsCompiledHelpers) {
  const std::vector<HelperSource> sources = {{HelperRuntimeKind::Rhai, "fn twice(x) { x * 2 }", "helpers/math.rhai"}};
  auto runtime = evaluator::EvaluatorRuntime::compile_with_rule_shapes({}, evaluator_helper_compiler(sources), {});
  ASSERT_TRUE(runtime);
  auto r = runtime->invoke_helper("helper.twice", {CanonicalValue(21)});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(canonical_text(r->output), "42");
  EXPECT_EQ(r->source_digest, sources[0].content_digest());
  auto missing = runtime->invoke_helper("helper.thrice", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "helper 'helper.thrice' is not registered");
}

TEST(EvaluatorHelpers, CompileErrorsKeepTheirText) {
  const std::vector<HelperSource> sources = {{HelperRuntimeKind::Rhai, "fn f() { 1 }", "a.rhai"},
                                             {HelperRuntimeKind::Rhai, "fn f() { 2 }", "b.rhai"}};
  auto compiled = evaluator_helper_compiler(sources)();
  ASSERT_FALSE(compiled);
  EXPECT_EQ(compiled.error().text, "helper 'helper.f' is declared more than once");
}

}  // namespace
}  // namespace tesmar::shell::helper
