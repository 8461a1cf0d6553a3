// Hosted chat liveness: for every hosted production chat interface of an app (type chat, run
// until quiescent) whose agent has model-backed reply intents, checks that the interface says
// when a message counts as answered (a terminal predicate keyed by session and message), that
// the rule program derives that predicate from accepted evidence, and that no reply intent is
// guarded by the output relation alone, so a reply cannot fire again for an answered message.
// Reads a loaded snapshot only. Called by verification (as warnings) and cloud deployment.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/app/app_command_error.hpp"
#include "cli/app/snapshot.hpp"

namespace tesmar::cli::app {

struct HostedChatLivenessDiagnostic {
  std::string code;  // always "hosted_chat_liveness"
  CommandErrorCode error_code = CommandErrorCode::HostedChatLivenessMissing;
  std::string message;
  std::string agent_id;
  std::string interface_id;
  std::string output_relation;
  std::vector<std::string> terminal_key;
  std::optional<std::string> terminal_predicate;
  std::string reply_intent;
  std::string evaluator_digest;
  std::string package_digest;
  std::string remediation;
  friend bool operator==(const HostedChatLivenessDiagnostic&, const HostedChatLivenessDiagnostic&) = default;
};

// One finding as its diagnostic: the message formatted, the snapshot's digests copied.
HostedChatLivenessDiagnostic hosted_chat_liveness_diagnostic(
    const AppSnapshot& snapshot, const std::string& agent_id, const std::string& interface_id,
    const std::string& output_relation, const std::vector<std::string>& terminal_key, std::string_view reason,
    const std::string& reply_intent, const std::optional<std::string>& terminal_predicate, CommandErrorCode code);

// Every finding, agents in id order and interfaces in name order; empty when all is sound.
std::vector<HostedChatLivenessDiagnostic> hosted_chat_liveness_diagnostics_for_snapshot(const AppSnapshot& snapshot);

}  // namespace tesmar::cli::app
