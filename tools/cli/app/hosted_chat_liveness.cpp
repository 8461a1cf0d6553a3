#include "cli/app/hosted_chat_liveness.hpp"

#include <algorithm>
#include <set>
#include <variant>

namespace tesmar::cli::app {
namespace {

namespace manifest = shell::manifest;
namespace ir = lang::ir;

constexpr std::string_view kMetadataReason =
    "Hosted production chat requires terminal_predicate and terminal_key metadata.";
constexpr std::string_view kDerivationReason =
    "The declared terminal predicate is not positively derived from accepted reply, receipt, proposal, or decision "
    "evidence.";
constexpr std::string_view kGuardReason =
    "The reply intent is guarded by assistant output/display negation without a terminal-predicate retry guard for "
    "the same message.";
constexpr std::string_view kRemediation =
    "Add terminal_predicate = \"chat.message_answered\" and terminal_key = [\"session_id\", \"message_id\"] to the "
    "chat interface, declare chat.message_answered(session_id, message_id), derive it from accepted reply "
    "evidence, and change reply intents to guard on the terminal predicate.";

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The agent's model-backed reply intents: its proposers' trigger intents when any proposer
// calls the model, else every intent the manifest binds to the model capability.
std::set<std::string> reply_intents(const manifest::TesmarManifest& m, const manifest::TesmarAgentConfig& agent) {
  std::set<std::string> out;
  for (const auto& name : agent.proposers) {
    const auto it = m.proposers.find(name);
    if (it == m.proposers.end()) continue;
    if (contains(it->second.capabilities, "llm.complete") && it->second.trigger_intent) {
      out.insert(*it->second.trigger_intent);
    }
  }
  if (!out.empty()) return out;
  for (const auto& [relation, binding] : m.capabilities.intents) {
    if (binding.capability == shell::capabilities::TesmarEffectCapability::LlmComplete) out.insert(relation);
  }
  return out;
}

bool metadata_complete(const ir::Program& program, const manifest::TesmarAgentInterfaceConfig& i) {
  if (!i.terminal_predicate || i.terminal_key.empty()) return false;
  if (!contains(i.terminal_key, i.session_key) || !contains(i.terminal_key, "message_id")) return false;
  const auto relation = std::find_if(program.relations.begin(), program.relations.end(),
                                     [&](const ir::RelationDecl& r) { return r.name == *i.terminal_predicate; });
  if (relation == program.relations.end() || relation->fields.empty()) return false;
  return std::all_of(i.terminal_key.begin(), i.terminal_key.end(), [&](const std::string& key) {
    return std::any_of(relation->fields.begin(), relation->fields.end(),
                       [&](const ir::FieldDecl& f) { return f.name == key; });
  });
}

bool positively_derived(const ir::Program& program, const std::string& predicate, const std::string& output) {
  for (const auto& rule : program.rules) {
    if (rule.head.name != predicate || rule.body.empty()) continue;
    for (const auto& clause : rule.body) {
      const auto* atom = std::get_if<ir::RelationAtom>(&clause);
      if (atom == nullptr) continue;
      const std::string& name = atom->name;
      if (name == output || name.starts_with("proposal.") || name.starts_with("decision.") ||
          name.starts_with("receipt.") || name.starts_with("llm.")) {
        return true;
      }
    }
  }
  return false;
}

bool negates(const ir::Rule& rule, const std::string& relation) {
  return std::any_of(rule.body.begin(), rule.body.end(), [&](const ir::Clause& clause) {
    const auto* negated = std::get_if<ir::NegatedRelation>(&clause);
    return negated != nullptr && negated->atom.name == relation;
  });
}

}  // namespace

HostedChatLivenessDiagnostic hosted_chat_liveness_diagnostic(
    const AppSnapshot& snapshot, const std::string& agent_id, const std::string& interface_id,
    const std::string& output_relation, const std::vector<std::string>& terminal_key, std::string_view reason,
    const std::string& reply_intent, const std::optional<std::string>& terminal_predicate, CommandErrorCode code) {
  HostedChatLivenessDiagnostic d;
  d.code = "hosted_chat_liveness";
  d.error_code = code;
  d.message = std::string(reason) + " " + reply_intent + " uses hosted production chat interface '" + agent_id + "." +
              interface_id + "' with output relation '" + output_relation +
              "'. Migration: derive chat.message_answered(session_id, message_id) from accepted assistant reply "
              "evidence and guard reply intents with not chat.message_answered(session_id, message_id).";
  d.agent_id = agent_id;
  d.interface_id = interface_id;
  d.output_relation = output_relation;
  d.terminal_key = terminal_key;
  d.terminal_predicate = terminal_predicate;
  d.reply_intent = reply_intent;
  d.evaluator_digest = snapshot.evaluator_digest;
  d.package_digest = snapshot.package_digest;
  d.remediation = std::string(kRemediation);
  return d;
}

std::vector<HostedChatLivenessDiagnostic> hosted_chat_liveness_diagnostics_for_snapshot(const AppSnapshot& snapshot) {
  std::vector<HostedChatLivenessDiagnostic> out;
  const auto& m = snapshot.manifest.manifest();
  const auto& program = snapshot.program;
  for (const auto& [agent_id, agent] : m.agents) {
    const auto intents = reply_intents(m, agent);
    if (intents.empty() || agent.interfaces.empty()) continue;
    const std::string& first = *intents.begin();
    for (const auto& [interface_id, i] : agent.interfaces) {
      if (i.type != manifest::TesmarAgentInterfaceType::Chat ||
          i.run != manifest::TesmarAgentInterfaceRunMode::UntilQuiescent) {
        continue;
      }
      const auto finding = [&](std::string_view reason, const std::string& intent, CommandErrorCode code) {
        out.push_back(hosted_chat_liveness_diagnostic(snapshot, agent_id, interface_id, i.output_relation,
                                                      i.terminal_key, reason, intent, i.terminal_predicate, code));
      };
      if (!metadata_complete(program, i)) {
        finding(kMetadataReason, first, CommandErrorCode::HostedChatLivenessMissing);
        continue;
      }
      if (!positively_derived(program, *i.terminal_predicate, i.output_relation)) {
        finding(kDerivationReason, first, CommandErrorCode::HostedChatLivenessMissing);
        continue;
      }
      for (const auto& intent : intents) {
        for (const auto& rule : program.rules) {
          if (rule.head.name != intent || rule.body.empty()) continue;
          if (negates(rule, i.output_relation) && !negates(rule, *i.terminal_predicate)) {
            finding(kGuardReason, intent, CommandErrorCode::HostedChatOutputGuardUnproven);
            break;
          }
        }
      }
    }
  }
  return out;
}

}  // namespace tesmar::cli::app
