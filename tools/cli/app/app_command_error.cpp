#include "cli/app/app_command_error.hpp"

#include <array>

#include "cli/verify/records.hpp"

namespace tesmar::cli::app {
namespace {

constexpr std::array<std::string_view, kCommandErrorCodeCount> kCodeTexts = {
    "lineage.not_found",
    "lineage.already_exists",
    "payload.invalid_json",
    "idempotency.conflict",
    "batch.conflict",
    "authority.shadow_mode",
    "authority.no_committed_activation",
    "authority.activation_mismatch",
    "cloud.managed_effect_runtime_unavailable",
    "E_HOSTED_CHAT_LIVENESS_MISSING",
    "E_HOSTED_CHAT_OUTPUT_GUARD_UNPROVEN",
    "E_HOSTED_EVALUATOR_TRAP",
    "E_HOSTED_EVALUATOR_ABI_MISMATCH",
    "E_HOSTED_RUNTIME_RESOURCE_EXHAUSTED",
    "E_HOSTED_CHAT_NO_TERMINAL_PROJECTION",
    "E_HOSTED_EFFECT_PROVIDER_BINDING_MISSING",
    "E_HOSTED_EFFECT_PROVIDER_UNAVAILABLE",
    "E_HOSTED_EFFECT_RECEIPT_PROJECTION_FAILED",
    "E_HOSTED_INVARIANT_REJECTED",
    "E_HOSTED_RELAY_BOUNDARY_REJECTED",
    "projection.invalid",
    "agent.invalid",
    "write_policy.denied",
    "provider.replay_miss",
    "run.max_rounds_exceeded",
    "run.max_effects_exceeded",
};

}  // namespace

std::string_view as_str(CommandErrorCode code) { return kCodeTexts[static_cast<std::size_t>(code)]; }

std::optional<CommandErrorCode> parse_command_error_code(std::string_view text) {
  for (std::size_t i = 0; i < kCodeTexts.size(); ++i) {
    const std::string_view code = kCodeTexts[i];
    if (text == code) return static_cast<CommandErrorCode>(i);
    // Hosted codes have only their own spelling; a dotted one also reads with "_" for ".".
    if (code.find('.') == std::string_view::npos || text.size() != code.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < code.size() && same; ++k) {
      same = code[k] == '.' ? text[k] == '_' : text[k] == code[k];
    }
    if (same) return static_cast<CommandErrorCode>(i);
  }
  return std::nullopt;
}

AppCommandError store_error(shell::store::ObservationStoreError error) {
  return AppCommandError{AppCommandError::Store{std::move(error)}};
}

AppCommandError coded(CommandErrorCode code, std::string message) {
  return AppCommandError{AppCommandError::Coded{std::move(message), code}};
}

std::optional<CommandErrorCode> error_code(const AppCommandError& error) {
  if (const auto* store = std::get_if<AppCommandError::Store>(&error.value)) {
    using Kind = shell::store::ObservationStoreError::Kind;
    switch (store->error.kind) {
      case Kind::UnknownLineage:
        return CommandErrorCode::LineageNotFound;
      case Kind::DuplicateLineage:
        return CommandErrorCode::LineageAlreadyExists;
      case Kind::IdempotencyConflict:
        return CommandErrorCode::IdempotencyConflict;
      case Kind::BatchIdempotencyConflict:
        return CommandErrorCode::BatchConflict;
      default:
        break;
    }
  }
  const std::string text = message(error);
  const auto colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  return parse_command_error_code(std::string_view(text).substr(0, colon));
}

AppCommandError rejected(std::string message) { return AppCommandError{AppCommandError::Rejected{std::move(message)}}; }
AppCommandError cloud_error(std::string message) { return AppCommandError{AppCommandError::Cloud{std::move(message)}}; }

std::string message(const AppCommandError& error) {
  struct Display {
    std::string operator()(const AppCommandError::Rejected& e) const {
      return "running shell rejected the command: " + e.message;
    }
    std::string operator()(const AppCommandError::ReadFailed& e) const {
      return "failed to read " + e.path + ": " + e.error;
    }
    std::string operator()(const AppCommandError::StoragePathUnreadable& e) const {
      return "failed to read storage path " + e.path + ": " + e.error;
    }
    std::string operator()(const AppCommandError::ArtifactJsonEncoding& e) const {
      return "failed to encode artifact JSON: " + e.error;
    }
    std::string operator()(const AppCommandError::UnexpectedResponse&) const {
      return "running shell returned an unexpected response";
    }
    std::string operator()(const AppCommandError::Scaffold& e) const { return e.message; }
    std::string operator()(const AppCommandError::Benchmark& e) const { return e.message; }
    std::string operator()(const AppCommandError::Inspection& e) const { return e.text; }
    std::string operator()(const AppCommandError::Watcher& e) const { return e.text; }
    std::string operator()(const AppCommandError::ShellStatusStale& e) const {
      return "running shell status is stale for " + e.field + ": referenced '" + e.referenced + "', current '" +
             e.current + "'";
    }
    std::string operator()(const AppCommandError::StudioSnapshotDecode& e) const {
      return "failed to decode Studio snapshot: " + e.error;
    }
    std::string operator()(const AppCommandError::WriteArtifact& e) const {
      return "failed to write artifact " + e.path + ": " + e.error;
    }
    std::string operator()(const AppCommandError::DecodeArtifact& e) const {
      return "failed to decode artifact " + e.path + ": " + e.error;
    }
    std::string operator()(const AppCommandError::AuthoringArtifactExists& e) const {
      return "fixture authoring artifact already exists: " + e.path;
    }
    std::string operator()(const AppCommandError::SourceChanged& e) const {
      return "source file " + e.path + " changed after the app was loaded; run the command again";
    }
    std::string operator()(const AppCommandError::CompositionAnalysis& e) const { return e.text; }
    std::string operator()(const AppCommandError::Capability& e) const { return e.text; }
    std::string operator()(const AppCommandError::Verification& e) const { return verify::message(*e.error); }
    std::string operator()(const AppCommandError::EnterpriseStrict& e) const {
      std::string joined;
      for (const auto& f : e.failures) joined += (joined.empty() ? "" : "; ") + f;
      return "enterprise strict mode failed: " + joined;
    }
    std::string operator()(const AppCommandError::InvalidEffectAttemptId& e) const {
      return "effect attempt id '" + e.attempt_id + "' must use the form '<request-id>#<attempt-no>'";
    }
    std::string operator()(const AppCommandError::AttemptNotAwaitingReconciliation& e) const {
      return "effect attempt '" + e.attempt_id + "' is not awaiting manual reconciliation";
    }
    std::string operator()(const AppCommandError::EncodeReconcileResolution& e) const {
      return "failed to encode reconcile resolution observation for '" + e.attempt_id + "': " + e.error;
    }
    std::string operator()(const AppCommandError::ContradictionNotFound& e) const {
      return "contradiction '" + e.contradiction_id + "' does not exist in the active lineage";
    }
    std::string operator()(const AppCommandError::EncodeContradictionResolution& e) const {
      return "failed to encode contradiction resolution observation for '" + e.contradiction_id + "': " + e.error;
    }
    std::string operator()(const AppCommandError::AppendContradictionResolution& e) const {
      return "failed to append contradiction resolution observation for '" + e.contradiction_id + "'";
    }
    std::string operator()(const AppCommandError::Cloud& e) const { return "cloud command failed: " + e.message; }
    std::string operator()(const AppCommandError::SelfUpdateFailed& e) const {
      return "self-update failed: " + e.message;
    }
    std::string operator()(const AppCommandError::LaunchFailed& e) const {
      return "failed to launch " + e.program + ": " + e.error;
    }
    std::string operator()(const AppCommandError::ExitedUnsuccessfully& e) const {
      return e.program + " exited unsuccessfully: " + e.status;
    }
    std::string operator()(const AppCommandError::Manifest& e) const { return e.text; }
    std::string operator()(const AppCommandError::Mapper& e) const { return e.text; }
    std::string operator()(const AppCommandError::MapperAtomTypeContract& e) const { return e.text; }
    std::string operator()(const AppCommandError::EvaluatorBuild& e) const { return e.text; }
    std::string operator()(const AppCommandError::EvaluatorReplay& e) const { return e.text; }
    std::string operator()(const AppCommandError::CheckpointReplay& e) const { return e.text; }
    std::string operator()(const AppCommandError::Store& e) const { return shell::store::message(e.error); }
    std::string operator()(const AppCommandError::Program& e) const { return e.text; }
    std::string operator()(const AppCommandError::Helper& e) const { return e.text; }
    std::string operator()(const AppCommandError::IntentLifecycle& e) const { return e.text; }
    std::string operator()(const AppCommandError::ProvenanceNeighborhood& e) const { return e.text; }
    std::string operator()(const AppCommandError::Coded& e) const {
      return std::string(as_str(e.code)) + ": " + e.message;
    }
    std::string operator()(const AppCommandError::ActivationStale& e) const {
      return "selected activation is stale for " + e.field + ": referenced '" + e.referenced + "', current '" +
             e.current + "'";
    }
    std::string operator()(const AppCommandError::LowerOntology& e) const {
      return "failed to lower ontology into evaluator IR: " + e.error;
    }
    std::string operator()(const AppCommandError::StoragePathNotRemoved& e) const {
      return "failed to remove storage path " + e.path + ": " + e.error;
    }
    std::string operator()(const AppCommandError::LineageTooLong& e) const {
      return "lineage '" + e.lineage_id + "' holds " + std::to_string(e.count) +
             " observations, more than this platform can index";
    }
  };
  return std::visit(Display{}, error.value);
}

}  // namespace tesmar::cli::app
