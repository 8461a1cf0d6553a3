#include "shell/helper/evaluator_helpers.hpp"

#include <memory>

namespace tesmar::shell::helper {

std::expected<evaluator::HelperCallResult, evaluator::HelperRuntimeError> EvaluatorHelperRegistry::call(
    std::string_view name, const std::vector<core::canonical::CanonicalValue>& arguments) const {
  auto r = registry_.call(name, arguments);
  if (!r) return std::unexpected(evaluator::HelperRuntimeError{message(r.error())});
  return evaluator::HelperCallResult{std::move(r->helper_digest), std::move(r->value)};
}

evaluator::HelperCompiler evaluator_helper_compiler(std::vector<HelperSource> sources) {
  return [sources = std::move(sources)]()
             -> std::expected<std::shared_ptr<const evaluator::HelperRegistry>, evaluator::HelperRuntimeError> {
    auto registry = HelperRegistry::compile(sources);
    if (!registry) return std::unexpected(evaluator::HelperRuntimeError{message(registry.error())});
    return std::make_shared<const EvaluatorHelperRegistry>(std::move(*registry));
  };
}

}  // namespace tesmar::shell::helper
