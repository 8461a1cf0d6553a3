// The command layer's one error type, `AppCommandError`, and its display texts. Every
// command-layer operation and the engine's dispatcher fail with it; the engine entry turns
// it into the one error line on standard error (after redaction, see redaction.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/store/error.hpp"

namespace tesmar::cli::verify {
struct VerificationError;
}

namespace tesmar::cli::app {

// The stable codes that travel with command errors (only in the `Coded` case) and label the
// warnings of receipts. The position in the list is the code's one-byte form.
enum class CommandErrorCode : std::uint8_t {
  LineageNotFound,
  LineageAlreadyExists,
  PayloadInvalidJson,
  IdempotencyConflict,
  BatchConflict,
  AuthorityShadowMode,
  AuthorityNoCommittedActivation,
  AuthorityActivationMismatch,
  CloudManagedEffectRuntimeUnavailable,
  HostedChatLivenessMissing,
  HostedChatOutputGuardUnproven,
  HostedEvaluatorTrap,
  HostedEvaluatorAbiMismatch,
  HostedRuntimeResourceExhausted,
  HostedChatNoTerminalProjection,
  HostedEffectProviderBindingMissing,
  HostedEffectProviderUnavailable,
  HostedEffectReceiptProjectionFailed,
  HostedInvariantRejected,
  HostedRelayBoundaryRejected,
  ProjectionInvalid,
  AgentInvalid,
  WritePolicyDenied,
  ProviderReplayMiss,
  RunMaxRoundsExceeded,
  RunMaxEffectsExceeded,
};
inline constexpr std::size_t kCommandErrorCodeCount = 26;

std::string_view as_str(CommandErrorCode code);
// Exact, case-sensitive; a dotted code is also accepted with every "." written "_".
std::optional<CommandErrorCode> parse_command_error_code(std::string_view text);

struct AppCommandError {
  // Any error that is only a message, including a command a running dev session refused.
  struct Rejected {
    std::string message;
  };
  struct ReadFailed {
    std::string path;
    std::string error;
  };
  struct StoragePathUnreadable {
    std::string path;
    std::string error;
  };
  struct ArtifactJsonEncoding {
    std::string error;
  };
  struct UnexpectedResponse {};
  struct SelfUpdateFailed {
    std::string message;
  };
  // A failure of a cloud command (sign-in, selection, tokens, deployments, hosted data).
  struct Cloud {
    std::string message;
  };
  struct LaunchFailed {
    std::string program;
    std::string error;
  };
  struct ExitedUnsuccessfully {
    std::string program;
    std::string status;
  };

  // Errors of another layer, shown exactly as that layer words them.
  struct Manifest {
    std::string text;
  };
  struct Mapper {
    std::string text;
  };
  struct MapperAtomTypeContract {
    std::string text;
  };
  struct EvaluatorBuild {
    std::string text;
  };
  struct EvaluatorReplay {
    std::string text;
  };
  struct CheckpointReplay {
    std::string text;
  };
  struct Store {
    shell::store::ObservationStoreError error;
  };
  struct Program {
    std::string text;
  };  // one rule-language diagnostic
  struct Helper {
    std::string text;
  };
  // A failed round of the intent lifecycle.
  struct IntentLifecycle {
    std::string text;
  };
  // A provenance neighbourhood that could not be built (its seed is not in the worldview).
  struct ProvenanceNeighborhood {
    std::string text;
  };
  // An error with its stable code: "{code}: {message}".
  struct Coded {
    std::string message;
    CommandErrorCode code;
  };
  struct ActivationStale {
    std::string field;
    std::string referenced;
    std::string current;
  };
  struct LowerOntology {
    std::string error;
  };
  struct StoragePathNotRemoved {
    std::string path;
    std::string error;
  };
  struct LineageTooLong {
    std::string lineage_id;
    std::uint64_t count = 0;
  };
  // A refusal or failure of the scaffold command or of the example and template catalogs,
  // worded whole by that command.
  struct Scaffold {
    std::string message;
  };
  // A failure of the benchmark report (its preparation, a missing source kind, a regression),
  // worded whole by that command.
  struct Benchmark {
    std::string message;
  };
  // A running dev session's descriptor or inspection API failed (not merely unreachable).
  struct Inspection {
    std::string text;
  };
  // The dev session's file watcher failed.
  struct Watcher {
    std::string text;
  };
  // A running session's status describes another world than the store and the loaded app.
  struct ShellStatusStale {
    std::string field;
    std::string referenced;
    std::string current;
  };
  // A Studio snapshot a running session sent could not be read.
  struct StudioSnapshotDecode {
    std::string error;
  };

  // Artifacts of the export, package and fixture-authoring commands.
  struct WriteArtifact {
    std::string path;
    std::string error;
  };
  struct DecodeArtifact {
    std::string path;
    std::string error;
  };
  struct AuthoringArtifactExists {
    std::string path;
  };
  // A source file whose bytes differ from what the loaded snapshot read: packaging it would mix
  // new text with the digests of the old one.
  struct SourceChanged {
    std::string path;
  };
  struct CompositionAnalysis {
    std::string text;
  };
  struct Capability {
    std::string text;
  };
  struct EnterpriseStrict {
    std::vector<std::string> failures;
  };
  // Manual reconciliation and contradiction resolution.
  struct InvalidEffectAttemptId {
    std::string attempt_id;
  };
  struct AttemptNotAwaitingReconciliation {
    std::string attempt_id;
  };
  struct EncodeReconcileResolution {
    std::string attempt_id;
    std::string error;
  };
  struct ContradictionNotFound {
    std::string contradiction_id;
  };
  struct EncodeContradictionResolution {
    std::string contradiction_id;
    std::string error;
  };
  struct AppendContradictionResolution {
    std::string contradiction_id;
  };
  // The verification engine could not run; its error is kept whole.
  struct Verification {
    std::shared_ptr<const verify::VerificationError> error;
  };

  std::variant<Rejected, ReadFailed, StoragePathUnreadable, ArtifactJsonEncoding, UnexpectedResponse, SelfUpdateFailed,
               LaunchFailed, ExitedUnsuccessfully, Manifest, Mapper, MapperAtomTypeContract, EvaluatorBuild,
               EvaluatorReplay, CheckpointReplay, Store, Program, Helper, IntentLifecycle, ProvenanceNeighborhood,
               Coded, ActivationStale, LowerOntology, StoragePathNotRemoved, LineageTooLong, Scaffold, Benchmark,
               Inspection, Watcher, ShellStatusStale, StudioSnapshotDecode, WriteArtifact, DecodeArtifact,
               AuthoringArtifactExists, SourceChanged, CompositionAnalysis, Capability, EnterpriseStrict, Verification,
               InvalidEffectAttemptId, AttemptNotAwaitingReconciliation, EncodeReconcileResolution,
               ContradictionNotFound, EncodeContradictionResolution, AppendContradictionResolution, Cloud>
      value;
};

// The free-text case, the one the dispatcher builds for its own messages.
AppCommandError rejected(std::string message);
// "cloud command failed: {message}".
AppCommandError cloud_error(std::string message);

std::string message(const AppCommandError& error);

AppCommandError store_error(shell::store::ObservationStoreError error);
AppCommandError coded(CommandErrorCode code, std::string message);

// The stable code of an error: fixed for four store error kinds, otherwise read from the text
// (the part before the first colon of a coded text).
std::optional<CommandErrorCode> error_code(const AppCommandError& error);

}  // namespace tesmar::cli::app
