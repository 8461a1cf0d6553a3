// The effect driver a run hands to every round of the intent lifecycle: it forwards each call to
// the built-in driver of the binding's capability (HTTP, model completion, blob, timer,
// development log) and adds nothing of its own. Built once per authoritative run from the app's
// resolved credentials; the HTTP and model drivers hold their own copies of them.
#pragma once

#include <memory>

#include "shell/effects/dev_log.hpp"
#include "shell/effects/effect_driver.hpp"
#include "shell/effects/http_fetch.hpp"
#include "shell/effects/llm_effect_runner.hpp"
#include "shell/redaction/credentials.hpp"

namespace tesmar::shell::effects {

// What a run may set besides the credentials; the defaults are those of the engine.
struct BuiltinEffectSettings {
  http_client::HttpTransportSettings http = http_client::settings_from_environment();
  http_client::HttpTransportSettings llm = llm_transport_settings();
  HostResolver resolve = resolve_with_system;
  std::optional<DevLogEffectRunner::LineSink> dev_log_sink;  // none: standard error
};

class BuiltinEffectRunner final : public EffectDriver {
 public:
  explicit BuiltinEffectRunner(redaction::ResolvedCredentials credentials, BuiltinEffectSettings settings = {});

  [[nodiscard]] std::expected<PreparedEffectRequest, EffectDriverError> prepare_request(
      const EffectPlanningContext& context) const override;
  [[nodiscard]] std::expected<EffectExecutionOutcome, EffectDriverError> execute(
      EffectDispatchContext& context) const override;

 private:
  const EffectDriver& driver_for(manifest::TesmarEffectCapability capability) const;

  HttpEffectRunner http_;
  std::unique_ptr<EffectDriver> llm_;
  DevLogEffectRunner dev_log_;
};

}  // namespace tesmar::shell::effects
