// What the evaluator needs of the app's helper functions: one call by name with argument
// values, answering the helper's source digest and its output, or the helper runtime's error
// text. The helper module plugs the app's compiled registry in (shell/helper/evaluator_helpers);
// evaluation and verification call helpers only through it, and tests plug in their own.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/canonical/canonical_value.hpp"
#include "shell/evaluator/error.hpp"

namespace tesmar::shell::evaluator {

struct HelperCallResult {
  std::string source_digest;  // "sha256:" + hex of the helper's source file
  core::canonical::CanonicalValue output;
};

// Calls keep no result and change nothing, so equal calls give equal answers.
class HelperRegistry {
 public:
  virtual ~HelperRegistry() = default;
  virtual std::expected<HelperCallResult, HelperRuntimeError> call(
      std::string_view name, const std::vector<core::canonical::CanonicalValue>& arguments) const = 0;
};

// The registry of an app without helpers: every name is unknown.
class EmptyHelperRegistry final : public HelperRegistry {
 public:
  std::expected<HelperCallResult, HelperRuntimeError> call(
      std::string_view name, const std::vector<core::canonical::CanonicalValue>& arguments) const override;
};

HelperRuntimeError helper_not_registered(std::string_view name);

}  // namespace tesmar::shell::evaluator
