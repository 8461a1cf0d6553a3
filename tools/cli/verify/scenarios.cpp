#include "cli/verify/scenarios.hpp"

#include <algorithm>
#include <set>

#include "cli/verify/determinism.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::verify {
namespace {

namespace fs = std::filesystem;

void push_scenario(GeneratedScenario scenario, std::vector<GeneratedScenario>& list, std::set<std::string>& seen) {
  const std::string digest = hash_bytes("generated_scenario", observations_json(scenario.observations));
  if (!seen.insert(digest).second) return;
  list.push_back(std::move(scenario));
}

}  // namespace

void GeneratedScenarioFailure::write_json(Writer& w) const {
  w.begin_object();
  w.member("scenario", scenario);
  w.member("detail", snapshot.detail);
  w.member("product_world_digest", snapshot.product_world_digest);
  w.member("shadow_world_digest", snapshot.shadow_world_digest);
  if (!snapshot.diff.is_empty()) {
    w.key("diff");
    snapshot.diff.write_json(w);
  }
  w.key("counterexample");
  counterexample.write_json(w);
  w.end_object();
}

void GeneratedScenarioReport::write_json(Writer& w) const {
  w.begin_object();
  w.member("status", status_text(status));
  w.key("scenario_count");
  w.unsigned_integer(scenario_count);
  w.key("failures");
  w.begin_array();
  for (const auto& f : failures) f.write_json(w);
  w.end_array();
  w.end_object();
}

std::vector<std::uint64_t> sample_indexes(std::uint64_t count, std::uint64_t limit) {
  std::vector<std::uint64_t> out;
  if (count == 0) return out;
  if (count <= limit) {
    for (std::uint64_t i = 0; i < count; ++i) out.push_back(i);
    return out;
  }
  std::set<std::uint64_t> picked{0, count / 2, count - 1};
  const std::uint64_t step = (count + limit - 1) / limit;
  std::uint64_t g = step - 1;
  while (picked.size() < limit && g < count) {
    picked.insert(g);
    g = g > UINT64_MAX - step ? UINT64_MAX : g + step;
  }
  return {picked.begin(), picked.end()};
}

std::vector<GeneratedScenario> generate_scenarios(std::string_view fixture, const std::vector<Observation>& obs) {
  const std::string base(fixture);
  const std::uint64_t n = obs.size();
  std::vector<GeneratedScenario> list;
  std::set<std::string> seen;
  for (auto i : sample_indexes(n, 4)) {
    auto copy = obs;
    copy.erase(copy.begin() + static_cast<std::ptrdiff_t>(i));
    push_scenario({base + "::omit-" + std::to_string(i + 1), std::move(copy)}, list, seen);
  }
  if (n >= 2) {
    for (auto i : sample_indexes(n - 1, 4)) {
      std::vector<Observation> prefix(obs.begin(), obs.begin() + static_cast<std::ptrdiff_t>(i + 1));
      push_scenario({base + "::prefix-" + std::to_string(i + 1), std::move(prefix)}, list, seen);
    }
    for (auto i : sample_indexes(n - 1, 3)) {
      auto copy = obs;
      std::swap(copy[i], copy[i + 1]);
      push_scenario({base + "::swap-" + std::to_string(i + 1) + "-" + std::to_string(i + 2), std::move(copy)}, list,
                    seen);
    }
  }
  if (n >= 3) {
    std::vector<Observation> reversed(obs.rbegin(), obs.rend());
    push_scenario({base + "::reverse", std::move(reversed)}, list, seen);
  }
  return list;
}

Result<std::optional<GeneratedScenarioFailureSnapshot>> probe_generated_scenario(
    const VerifyContext& ctx, std::string_view label, const std::vector<Observation>& observations) {
  auto product = product_replay(ctx, label, observations);
  if (!product) return std::unexpected(product.error());
  const WorldState product_world = WorldState::from_state(product->state);
  auto shadow = shadow_replay(ctx, label, observations);
  if (!shadow) return std::unexpected(shadow.error());
  const WorldState shadow_world = WorldState::from_state(shadow->state);
  auto determinism =
      verify_replay_determinism(ctx, label, observations, *product, shadow->state.provenance_justifications);
  if (!determinism) return std::unexpected(determinism.error());
  const bool determinism_diverged = determinism->status == VerificationStatus::Failed;
  const bool shadow_diverged = !(product_world == shadow_world);
  if (!determinism_diverged && !shadow_diverged) return std::optional<GeneratedScenarioFailureSnapshot>{};
  GeneratedScenarioFailureSnapshot s;
  std::vector<std::string> reasons;
  if (determinism_diverged) reasons.push_back("fresh-store replay diverged");
  if (shadow_diverged) reasons.push_back("shadow reference diverged");
  for (const auto& r : reasons) s.detail += (s.detail.empty() ? "" : "; ") + r;
  s.product_world_digest = product_world.digest();
  s.shadow_world_digest = shadow_world.digest();
  if (shadow_diverged) {
    s.diff = build_shadow_diff_report(diff(product_world, shadow_world), product->state, shadow->state, ctx.budget);
  }
  s.determinism_diverged = determinism_diverged;
  s.shadow_diverged = shadow_diverged;
  return std::optional<GeneratedScenarioFailureSnapshot>{std::move(s)};
}

Result<Reduction> reduce_observations(std::vector<Observation> current, std::uint64_t budget,
                                      const std::function<Result<bool>(const std::vector<Observation>&)>& still_fails) {
  std::uint64_t tries = 0;
  // Chunks of halving size first: a failure that needs a few observations of a long fixture is
  // found in a logarithmic number of tries rather than one replay per observation and restart.
  std::size_t chunk = std::max<std::size_t>(current.size() / 2, 1);
  while (current.size() >= 2) {
    bool removed = false;
    std::size_t start = 0;
    while (start < current.size() && current.size() >= 2) {
      const std::size_t len = std::min(chunk, current.size() - start);
      if (len == current.size()) break;  // never remove every observation
      if (tries == budget) return Reduction{std::move(current), true};
      ++tries;
      std::vector<Observation> candidate;
      candidate.reserve(current.size() - len);
      candidate.insert(candidate.end(), current.begin(), current.begin() + static_cast<std::ptrdiff_t>(start));
      candidate.insert(candidate.end(), current.begin() + static_cast<std::ptrdiff_t>(start + len), current.end());
      auto fails = still_fails(candidate);
      if (!fails) return std::unexpected(fails.error());
      if (*fails) {
        current = std::move(candidate);  // the next chunk moved into `start`
        removed = true;
      } else {
        start += len;
      }
    }
    if (chunk > 1) {
      chunk /= 2;
    } else if (!removed) {
      break;  // no single observation can go: the sequence is minimal
    }
  }
  return Reduction{std::move(current), false};
}

Result<GeneratedScenarioReport> run_generated_scenarios(const VerifyContext& ctx, std::string_view fixture,
                                                        const std::vector<Observation>& observations,
                                                        std::vector<shell::redaction::RedactionFinding>& findings) {
  GeneratedScenarioReport report;
  const auto scenarios = generate_scenarios(fixture, observations);
  report.scenario_count = scenarios.size();
  const fs::path dir = ctx.app_dir / "generated/verification/counterexamples/generated-scenarios";
  for (const auto& scenario : scenarios) {
    auto probed = probe_generated_scenario(ctx, scenario.label, scenario.observations);
    if (!probed) return std::unexpected(probed.error());
    if (!*probed) continue;
    auto reduced = reduce_observations(scenario.observations, ctx.budget,
                                       [&](const std::vector<Observation>& candidate) -> Result<bool> {
                                         auto p = probe_generated_scenario(ctx, scenario.label, candidate);
                                         if (!p) return std::unexpected(p.error());
                                         return p->has_value();
                                       });
    if (!reduced) return std::unexpected(reduced.error());
    Writer key;
    key.begin_array();
    key.string(fixture);
    key.string(scenario.label);
    key.end_array();
    const fs::path path = dir / (sanitize_filename(fixture) + "-" + sanitize_filename(scenario.label) + "-" +
                                 short_hash(key.take_text()) + ".jsonl");
    auto bytes = redacted_jsonl(ctx, reduced->observations);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto ok = write_counterexample_file(path, *bytes); !ok) return std::unexpected(ok.error());
    GeneratedScenarioFailure failure;
    failure.scenario = scenario.label;
    failure.snapshot = std::move(**probed);
    failure.counterexample.fixture_path = path.string();
    failure.counterexample.observation_count = reduced->observations.size();
    failure.counterexample.observations = std::move(reduced->observations);
    failure.counterexample.reduction_stopped = reduced->stopped;
    report.failures.push_back(std::move(failure));
  }
  for (const auto& failure : report.failures) {
    auto back = shell::store::parse_observation_jsonl(failure.counterexample.fixture_path);
    if (!back) return std::unexpected(store_failure(back.error()));
    auto found = ctx.policy->audit_observations("generated_scenario:" + failure.scenario, *back);
    findings.insert(findings.end(), found.begin(), found.end());
  }
  report.status = report.failures.empty() ? VerificationStatus::Passed : VerificationStatus::Failed;
  return report;
}

}  // namespace tesmar::cli::verify
