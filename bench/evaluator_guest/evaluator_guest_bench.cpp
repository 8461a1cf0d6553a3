// Evaluates each starter's package natively (the in-process derivation) and inside the evaluator
// module under its host (admission done once; every run a fresh store), and reports the module's
// fuel per run.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "evaluator-guest/embedded_module.hpp"
#include "shell/wasm_authority/derivation.hpp"
#include "shell/wasm_authority/host.hpp"
#include "shell/wasm_authority/starter_packages_test_support.hpp"
#include "wasm/decode/decode.hpp"

namespace {

namespace wa = tesmar::shell::wasm_authority;

const std::vector<wa::testing::StarterPackage>& starters() {
  static tesmar::test_support::TempDir dir("tesmar-guest-bench");
  static const auto packages = wa::testing::starter_packages(TESMAR_PROGRAM, dir.path());
  return packages;
}

void Native(benchmark::State& state) {
  const auto& s = starters().at(static_cast<std::size_t>(state.range(0)));
  state.SetLabel(s.name);
  for (auto _ : state) benchmark::DoNotOptimize(wa::derive_evaluator_output(s.request));
}

void Guest(benchmark::State& state) {
  const auto& s = starters().at(static_cast<std::size_t>(state.range(0)));
  state.SetLabel(s.name);
  const auto bytes = tesmar::evaluator_guest::embedded_evaluator_module();
  wa::EvaluatorModuleRunner runner;
  auto receipt = runner.admit_component(wa::embedded_evaluator_component_manifest(), bytes, s.request.resource_limits);
  auto module = tesmar::wasm::compile(bytes);
  if (!receipt || !module) {
    state.SkipWithError("the evaluator module did not compile");
    return;
  }
  const wa::CachedEvaluatorComponent component{*receipt, *module};
  std::uint64_t fuel = 0;
  for (auto _ : state) {
    auto run = wa::run_guest_protocol(component, s.request);
    if (!run || run->status != 0) {
      state.SkipWithError("the evaluator module failed");
      return;
    }
    fuel = run->fuel_consumed;
  }
  state.counters["fuel"] = static_cast<double>(fuel);
}

void Starters(benchmark::internal::Benchmark* b) {
  for (int i = 0; i < 6; ++i) b->Arg(i);
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(Native)->Apply(Starters);
BENCHMARK(Guest)->Apply(Starters);

}  // namespace

BENCHMARK_MAIN();
