#include "shell/effects/effect_driver.hpp"

#include <gtest/gtest.h>

namespace tesmar::shell::effects {
namespace {

// A driver that echoes its intent: enough to hold the interface's contract in place.
class EchoDriver final : public EffectDriver {
 public:
  std::expected<PreparedEffectRequest, EffectDriverError> prepare_request(
      const EffectPlanningContext& context) const override {
    if (!context.binding.resource) return std::unexpected(EffectDriverError{"provider.replay_miss: nothing bound"});
    PreparedEffectRequest out;
    out.normalized_request = context.intent.value;
    out.retry_class = ledger::EffectRetryClass::ManualReconcile;
    return out;
  }
  std::expected<EffectExecutionOutcome, EffectDriverError> execute(EffectDispatchContext&) const override {
    return EffectExecutionOutcome(EffectPermanentFailure{{}, "refused"});
  }
};

TEST(EffectDriver, PlansThroughTheInterfaceAndKeepsTheErrorText) {
  const EchoDriver echo;
  const EffectDriver& driver = echo;
  const evaluator::MaterializedFact intent{"f1", "intent.echo", CanonicalValue("hello")};
  capabilities::ResolvedIntentCapabilityBinding binding;
  const manifest::TesmarResourceConfig resources;
  auto refused = driver.prepare_request({"default", "sha256:eval", intent, binding, resources});
  ASSERT_FALSE(refused);
  EXPECT_EQ(message(refused.error()), "provider.replay_miss: nothing bound");

  binding.resource = "r";
  auto planned = driver.prepare_request({"default", "sha256:eval", intent, binding, resources});
  ASSERT_TRUE(planned);
  EXPECT_EQ(planned->normalized_request, CanonicalValue("hello"));
  EXPECT_EQ(planned->retry_class, ledger::EffectRetryClass::ManualReconcile);
  EXPECT_FALSE(planned->block_reason);
}

}  // namespace
}  // namespace tesmar::shell::effects
