#include "cli/app/verify_command.hpp"

#include "cli/app/enterprise_strict.hpp"
#include "cli/app/hosted_chat_liveness.hpp"
#include "cli/app/remote.hpp"
#include "cli/app/snapshot.hpp"
#include "shell/evaluator/shared_runtime_descriptor.hpp"
#include "shell/manifest/loaded_manifest.hpp"

namespace tesmar::cli::app {
namespace {

std::string status_mark(verify::VerificationStatus status) {
  switch (status) {
    case verify::VerificationStatus::Passed:
      return "✓";
    case verify::VerificationStatus::Failed:
      return "✗";
    case verify::VerificationStatus::Skipped:
      break;
  }
  return "skipped";
}

std::string reason_text(const std::string& reason) {
  if (reason == "ungrounded_comparison") return "ungrounded comparison";
  if (reason == "ungrounded_helper_call") return "ungrounded helper";
  return reason;
}

}  // namespace

std::string format_verify_message(const rule_shape::ProgramShapeReport& shapes, const verify::VerificationRun& run) {
  const auto& s = run.summary;
  std::vector<std::string> lines;
  std::size_t failed_checks = 0;
  for (const auto& c : run.checks) failed_checks += c.status == verify::VerificationStatus::Failed ? 1 : 0;
  const std::string shadow = std::to_string(s.shadow_conforming_fixture_count) + "/" + std::to_string(s.fixture_count);
  if (run.passed) {
    lines.push_back("Verified " + std::to_string(s.fixture_count) +
                    " fixture(s): " + std::to_string(s.observation_count) + " observations, " +
                    std::to_string(s.atom_count) + " atoms. Shadow: " + shadow + ". Bundle: " + s.bundle_path);
  } else {
    lines.push_back("Verification failed: " + std::to_string(s.failed_fixture_count) + " fixture(s), " +
                    std::to_string(failed_checks) + " check(s). Shadow: " + shadow + ". Bundle: " + s.bundle_path);
  }
  lines.push_back("Checks:");
  for (const auto& c : run.checks) {
    lines.push_back("  " + c.name + " " + status_mark(c.status));
    if (c.status != verify::VerificationStatus::Passed || c.name == "composition") lines.push_back("    " + c.detail);
  }
  if (!run.passed && !run.diff_previews.empty()) {
    lines.push_back("Expectation differences:");
    for (const auto& d : run.diff_previews) lines.push_back("  " + d);
  }
  lines.push_back("Determinism:");
  std::size_t deterministic = 0;
  std::string warnings;
  for (const auto& f : s.fixtures) {
    if (f.deterministic) {
      ++deterministic;
    } else {
      warnings += (warnings.empty() ? "" : ", ") + f.fixture;
    }
  }
  lines.push_back("  status: " + std::to_string(deterministic) + "/" + std::to_string(s.fixture_count) +
                  " fixture(s) passed fresh replay and repeated mapper/helper checks");
  lines.push_back("  warnings: " + (warnings.empty() ? std::string("none") : warnings));
  lines.push_back("Candidate-authority lint:");
  if (run.authority_warnings.empty()) lines.push_back("  warnings: none");
  for (const auto& w : run.authority_warnings) lines.push_back("  " + w);
  lines.push_back("Rule Shape Report");
  const auto& sum = shapes.summary;
  std::string star = "  Star queries: " + std::to_string(sum.star_query_count) + "  Guarded: " +
                     std::to_string(sum.guarded_count + sum.frontier_guarded_count + sum.acyclic_conjunctive_count) +
                     "  Unconstrained: " + std::to_string(sum.unconstrained_count);
  if (sum.unconstrained_count == 0) star += " ✓";
  lines.push_back(star);
  if (sum.unconstrained_count != 0) {
    for (const auto& c : shapes.classifications) {
      if (c.shape == rule_shape::RuleShape::Unconstrained) lines.push_back("  ⚠ " + render_rule_shape_warning(c));
    }
  }
  lines.push_back("Monotonicity Report");
  const auto& m = run.monotonicity;
  lines.push_back("  Rules: " + std::to_string(m.monotonic_rules) + " monotonic, " +
                  std::to_string(m.non_monotonic_rules) + " non-monotonic");
  lines.push_back("  Strata: " + std::to_string(m.monotonic_strata) + " monotonic, " +
                  std::to_string(m.non_monotonic_strata) + " non-monotonic");
  std::string reasons;
  for (const auto& r : m.non_monotonic_reasons) {
    reasons += (reasons.empty() ? "" : ", ") + std::to_string(r.count) + " " + reason_text(r.reason);
  }
  lines.push_back("  Non-monotonic reasons: " + (reasons.empty() ? std::string("none") : reasons));
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : "\n") + l;
  return out;
}

std::string verify_command_message(const AppSnapshot& snapshot, const verify::VerificationRun& run) {
  std::string text = format_verify_message(snapshot.shape_report, run);
  const auto diagnostics = hosted_chat_liveness_diagnostics_for_snapshot(snapshot);
  if (!diagnostics.empty()) text += "\n";
  for (const auto& d : diagnostics) {
    text += "\nHosted chat preflight warning [" + std::string(as_str(d.error_code)) + "]: " + d.message;
  }
  const auto runtime = shell::evaluator::local_shared_wasm_runtime_descriptor();
  return text + "\nShared runtime: " + runtime.evaluator + " with " + runtime.adapters;
}

std::expected<CommandExecution, AppCommandError> execute_verify_command_with_options(
    const std::filesystem::path& start, const std::optional<std::string>& fixture,
    const std::optional<std::string>& composition_report) {
  auto found = shell::manifest::find_app_dir(start.string());
  if (!found)
    return std::unexpected(AppCommandError{AppCommandError::Manifest{shell::manifest::message(found.error())}});
  auto remote = try_remote_command(*found, shell::inspection::shell_command::Verify{fixture, composition_report});
  if (!remote) return std::unexpected(std::move(remote.error()));
  if (*remote) {
    auto execution = command_execution_from_response(std::move(**remote));
    // A completed verification always carries its summary, passed or not.
    if (execution.ok && !execution.verify)
      return std::unexpected(AppCommandError{AppCommandError::UnexpectedResponse{}});
    return execution;
  }
  auto snapshot = AppSnapshot::load_with_redaction_mode(*found, RedactionMode::ResolveCredentials);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  auto run = snapshot->verify(fixture, composition_report);
  if (!run) return std::unexpected(std::move(run.error()));
  CommandExecution execution;
  execution.ok = run->passed;
  execution.message = verify_command_message(*snapshot, *run);
  execution.verify = std::move(run->summary);
  return execution;
}

}  // namespace tesmar::cli::app
