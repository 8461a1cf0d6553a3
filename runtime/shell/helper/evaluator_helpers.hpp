// The helper registry as the rule evaluator sees it: the evaluator calls helpers only through
// its own narrow interface (a call by name answering the source digest and the output, errors
// as the helper runtime's text). This adapter plugs a compiled HelperRegistry into it, and
// `evaluator_helper_compiler` gives the evaluator a compiler of an app's helper sources.
#pragma once

#include <string_view>
#include <vector>

#include "shell/evaluator/helpers.hpp"
#include "shell/evaluator/runtime.hpp"
#include "shell/helper/helper_registry.hpp"

namespace tesmar::shell::helper {

class EvaluatorHelperRegistry final : public evaluator::HelperRegistry {
 public:
  explicit EvaluatorHelperRegistry(helper::HelperRegistry registry) : registry_(std::move(registry)) {}

  [[nodiscard]] std::expected<evaluator::HelperCallResult, evaluator::HelperRuntimeError> call(
      std::string_view name, const std::vector<core::canonical::CanonicalValue>& arguments) const override;

  const helper::HelperRegistry& registry() const { return registry_; }

 private:
  helper::HelperRegistry registry_;  // the base class takes the plain name here
};

// Compiles `sources` afresh each time it is called (once per compiled program).
evaluator::HelperCompiler evaluator_helper_compiler(std::vector<HelperSource> sources);

}  // namespace tesmar::shell::helper
