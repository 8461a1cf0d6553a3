#include "shell/evaluator/helpers.hpp"

namespace tesmar::shell::evaluator {

HelperRuntimeError helper_not_registered(std::string_view name) {
  return HelperRuntimeError{"helper '" + std::string(name) + "' is not registered"};
}

std::expected<HelperCallResult, HelperRuntimeError> EmptyHelperRegistry::call(
    std::string_view name, const std::vector<core::canonical::CanonicalValue>&) const {
  return std::unexpected(helper_not_registered(name));
}

}  // namespace tesmar::shell::evaluator
