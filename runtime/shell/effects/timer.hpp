// The driver of the `timer.schedule` capability. It never waits: the round admits a timer attempt
// ready at the plan's fire time, and executing it yields a receipt and exactly one tick observation
// observed at the fire time. A request whose receipt is already stored replays that receipt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shell/effects/effect_driver.hpp"
#include "shell/effects/error.hpp"

namespace tesmar::shell::effects {

struct TimerRequestPlan {
  std::uint64_t fire_at_ms = 0;
  std::string kind;
  std::optional<std::string> reference;
  CanonicalValue::Object payload;  // written only when not empty
  friend bool operator==(const TimerRequestPlan&, const TimerRequestPlan&) = default;
};

struct TimerObservationReceipt {
  std::string kind;
  std::string reference;
  std::uint64_t fire_at_ms = 0;
  CanonicalValue::Object payload;  // holds `fire_at_ms`; written only when not empty
  friend bool operator==(const TimerObservationReceipt&, const TimerObservationReceipt&) = default;
};

// A stored plan; failures read "failed to decode timer.schedule normalized_request: {}".
[[nodiscard]] std::expected<TimerRequestPlan, EffectDriverError> decode_timer_request_plan(const CanonicalValue& value);

// The tick: the receipt's kind, payload and reference, observed at "unix:<fire_at_ms>".
[[nodiscard]] std::expected<core::canonical::Observation, EffectDriverError> timer_observation_from_receipt(
    const TimerObservationReceipt& receipt);

class TimerEffectRunner final : public EffectDriver {
 public:
  [[nodiscard]] std::expected<PreparedEffectRequest, EffectDriverError> prepare_request(
      const EffectPlanningContext& context) const override;
  [[nodiscard]] std::expected<EffectExecutionOutcome, EffectDriverError> execute(
      EffectDispatchContext& context) const override;
};

}  // namespace tesmar::shell::effects
