#include "shell/evaluator/helpers.hpp"

namespace tesmar::shell::evaluator {

HelperRuntimeError helper_not_registered(std::string_view name) {
  return HelperRuntimeError{"helper '" + std::string(name) + "' is not registered"};
}

std::expected<HelperCallResult, HelperRuntimeError> EmptyHelperRegistry::call(
    std::string_view name, const std::vector<core::canonical::CanonicalValue>&) const {
  return std::unexpected(helper_not_registered(name));
}

std::expected<HelperCallResult, HelperRuntimeError> CompiledHelpers::call(
    std::string_view name, const std::vector<core::canonical::CanonicalValue>& arguments) const {
  auto result = registry_.call(name, arguments);
  if (!result) return std::unexpected(HelperRuntimeError{helper::message(result.error())});
  return HelperCallResult{std::move(result->helper_digest), std::move(result->value)};
}

std::expected<std::shared_ptr<const HelperRegistry>, HelperRuntimeError> compile_helpers(
    std::span<const helper::HelperSource> sources) {
  auto registry = helper::HelperRegistry::compile(sources);
  if (!registry) return std::unexpected(HelperRuntimeError{helper::message(registry.error())});
  return std::make_shared<const CompiledHelpers>(std::move(*registry));
}

}  // namespace tesmar::shell::evaluator
