// The driver of the `log.dev` capability: renders an intent as one line for the developer
// ("log.dev[<level>] <message>[ <fields>]"), hands it to a line sink (standard error by default)
// and keeps a receipt. A request whose receipt is already stored is answered from it and emits
// nothing. No observation flows back into the lineage.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/effects/effect_driver.hpp"
#include "shell/effects/error.hpp"

namespace tesmar::shell::effects {

struct DevLogRequestPlan {
  std::string message;
  std::string level;
  CanonicalValue::Object fields;  // written only when not empty

  CanonicalValue to_canonical() const;
  [[nodiscard]] static std::expected<DevLogRequestPlan, EffectDriverError> from_canonical(const CanonicalValue& value);
  friend bool operator==(const DevLogRequestPlan&, const DevLogRequestPlan&) = default;
};

class DevLogEffectRunner final : public EffectDriver {
 public:
  using LineSink = std::function<void(std::string line)>;

  // Writes each line and a line feed to standard error.
  DevLogEffectRunner();
  explicit DevLogEffectRunner(LineSink sink) : sink_(std::make_shared<LineSink>(std::move(sink))) {}

  [[nodiscard]] std::expected<PreparedEffectRequest, EffectDriverError> prepare_request(
      const EffectPlanningContext& context) const override;
  [[nodiscard]] std::expected<EffectExecutionOutcome, EffectDriverError> execute(
      EffectDispatchContext& context) const override;

 private:
  std::shared_ptr<LineSink> sink_;
};

}  // namespace tesmar::shell::effects
