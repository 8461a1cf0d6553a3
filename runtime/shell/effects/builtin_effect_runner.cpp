#include "shell/effects/builtin_effect_runner.hpp"

#include "shell/effects/blob.hpp"
#include "shell/effects/timer.hpp"

namespace tesmar::shell::effects {
namespace {

// Stands in for the model completion driver until it joins the engine: every call fails with a
// driver error, so an `llm.complete` intent stops the round that plans it.
class UnavailableLlmRunner final : public EffectDriver {
 public:
  std::expected<PreparedEffectRequest, EffectDriverError> prepare_request(const EffectPlanningContext&) const override {
    return std::unexpected(EffectDriverError{"llm.complete is not available in this engine yet"});
  }
  std::expected<EffectExecutionOutcome, EffectDriverError> execute(EffectDispatchContext&) const override {
    return std::unexpected(EffectDriverError{"llm.complete is not available in this engine yet"});
  }
};

const BlobEffectRunner kBlob;
const TimerEffectRunner kTimer;

}  // namespace

BuiltinEffectRunner::BuiltinEffectRunner(redaction::ResolvedCredentials credentials, BuiltinEffectSettings settings)
    : http_(credentials, std::move(settings.http), std::move(settings.resolve)),
      llm_(std::make_unique<UnavailableLlmRunner>()),
      dev_log_(settings.dev_log_sink ? DevLogEffectRunner(std::move(*settings.dev_log_sink)) : DevLogEffectRunner()) {}

const EffectDriver& BuiltinEffectRunner::driver_for(manifest::TesmarEffectCapability capability) const {
  switch (capability) {
    case manifest::TesmarEffectCapability::HttpFetch:
      return http_;
    case manifest::TesmarEffectCapability::LlmComplete:
      return *llm_;
    case manifest::TesmarEffectCapability::BlobPut:
    case manifest::TesmarEffectCapability::BlobGet:
      return kBlob;
    case manifest::TesmarEffectCapability::TimerSchedule:
      return kTimer;
    case manifest::TesmarEffectCapability::LogDev:
      return dev_log_;
  }
  return dev_log_;
}

std::expected<PreparedEffectRequest, EffectDriverError> BuiltinEffectRunner::prepare_request(
    const EffectPlanningContext& context) const {
  return driver_for(context.binding.capability).prepare_request(context);
}

std::expected<EffectExecutionOutcome, EffectDriverError> BuiltinEffectRunner::execute(
    EffectDispatchContext& context) const {
  return driver_for(context.request.binding.capability).execute(context);
}

}  // namespace tesmar::shell::effects
