// Test helpers: one effect driver over a fresh store, with the planning and dispatch records its
// calls borrow, so that a driver's test reads as intent in, plan or outcome out.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "shell/effects/effect_driver.hpp"
#include "shell/store/observation_store.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::shell::effects::testing {

template <class Runner>
struct EffectHarness {
  test_support::TempDir dir{"tesmar-effects"};
  store::ObservationStore store = std::move(*store::ObservationStore::open(dir / "observations.sqlite3"));
  Runner runner;
  capabilities::ResolvedIntentCapabilityBinding binding;
  manifest::TesmarResourceConfig resources;
  std::string executed_at;  // the round's clock as the dispatch context carries it

  template <class... RunnerArgs>
  EffectHarness(capabilities::TesmarEffectCapability capability, std::string executed_at, RunnerArgs&&... runner_args)
      : runner(std::forward<RunnerArgs>(runner_args)...), executed_at(std::move(executed_at)) {
    binding.capability = capability;
  }

  // The driver's plan for the intent "f1" of `relation` whose value is the JSON text.
  std::expected<PreparedEffectRequest, EffectDriverError> prepare(std::string_view relation, std::string_view json) {
    const evaluator::MaterializedFact intent{"f1", std::string(relation), *CanonicalValue::from_json(json)};
    return runner.prepare_request({"default", "sha256:eval", intent, binding, resources});
  }

  // One started attempt of a request of the harness's capability with this normalized form.
  std::expected<EffectExecutionOutcome, EffectDriverError> execute(const CanonicalValue& normalized,
                                                                   std::string digest = "sha256:d") {
    ledger::EffectRequestRecord request;
    request.binding.capability = binding.capability;
    ledger::EffectAttemptRecord attempt;
    attempt.request_digest = std::move(digest);
    attempt.normalized_request = normalized;
    EffectDispatchContext context{std::nullopt, std::nullopt, store,   request,      attempt,
                                  resources,    executed_at,  nullptr, std::nullopt, std::nullopt};
    return runner.execute(context);
  }
};

}  // namespace tesmar::shell::effects::testing
