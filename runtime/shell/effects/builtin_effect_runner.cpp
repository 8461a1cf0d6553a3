#include "shell/effects/builtin_effect_runner.hpp"

#include "shell/effects/blob.hpp"
#include "shell/effects/llm_effect_runner.hpp"
#include "shell/effects/provider_script.hpp"
#include "shell/effects/timer.hpp"

namespace tesmar::shell::effects {
namespace {

const BlobEffectRunner kBlob;
const TimerEffectRunner kTimer;

}  // namespace

BuiltinEffectRunner::BuiltinEffectRunner(redaction::ResolvedCredentials credentials, BuiltinEffectSettings settings)
    : http_(credentials, std::move(settings.http), std::move(settings.resolve), invoke_deterministic_provider_script),
      llm_(std::make_unique<LlmEffectRunner>(std::move(credentials), std::move(settings.llm))),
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
