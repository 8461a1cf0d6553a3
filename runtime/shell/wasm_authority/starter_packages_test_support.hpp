// Evaluation requests built from the engine's starter apps, for the tests and benchmarks of the
// evaluator module: each starter is scaffolded by the built `tesmar` program into a temporary
// folder, its rule and mapper files become the package and its fixtures the observations.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/store/observation_store.hpp"
#include "shell/wasm_abi/wasm_abi.hpp"
#include "test_support/program.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::shell::wasm_authority::testing {

struct StarterPackage {
  std::string name;
  wasm_abi::EvaluatorWasmRunRequest request;
};

inline wasm_abi::EvaluatorWasmRunRequest request_for_app(const std::filesystem::path& app) {
  namespace fs = std::filesystem;
  wasm_abi::EvaluatorWasmRunRequest r;
  r.scope = {"tenant", "project", app.filename().string(), "dev", "lineage-1", "sha256:evaluator", "sha256:package", 1};
  r.package = {"sha256:package",
               "sha256:evaluator",
               std::string(wasm_abi::kEvaluatorWasmAbiVersion),
               "package://sha256:package",
               {}};
  r.activation_epoch = 1;
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(app)) {
    if (e.is_regular_file()) files.push_back(fs::relative(e.path(), app));
  }
  std::sort(files.begin(), files.end());
  std::uint64_t id = 0;
  for (const auto& f : files) {
    const std::string path = f.generic_string();
    const bool rules = path.starts_with("ontology/") && path.ends_with(".dh");
    const bool mapper = path.starts_with("mappings/") && path.ends_with(".rhai");
    if (rules || mapper) r.package.package_files.push_back({path, test_support::slurp(app / f)});
    if (path.starts_with("fixtures/") && path.ends_with(".jsonl")) {
      auto observations = store::parse_observation_jsonl(app / f);
      if (!observations) continue;
      for (auto& o : *observations) r.raw_observation_delta.push_back({"lineage-1", ++id, std::move(o)});
    }
  }
  r.projection_request = {id, true, true, true, true};
  r.resource_limits = {2'000'000'000, 256ull << 20, 1 << 20, 4 << 20};
  return r;
}

// The scaffold starters (basic, the three patterns and the multi-agent starter) and the built-in
// live chat template.
inline std::vector<StarterPackage> starter_packages(const std::filesystem::path& program,
                                                    const std::filesystem::path& dir) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> starters = {
      {"basic", {}},
      {"sensor", {"--pattern", "sensor"}},
      {"decision", {"--pattern", "decision"}},
      {"chat", {"--pattern", "chat"}},
      {"agents", {"--agents", "intake,triage"}},
  };
  std::vector<StarterPackage> out;
  for (const auto& [name, options] : starters) {
    std::vector<std::string> args{"scaffold", name};
    args.insert(args.end(), options.begin(), options.end());
    const auto run = test_support::run_program(program, args, dir);
    if (run.status != 0) continue;
    out.push_back({name, request_for_app(dir / name)});
  }
  const auto created = test_support::run_program(
      program, {"templates", "create", "basic-live-chat", "live-chat", "--destination-root", dir.string()}, dir);
  if (created.status == 0) out.push_back({"live-chat", request_for_app(dir / "live-chat")});
  return out;
}

}  // namespace tesmar::shell::wasm_authority::testing
