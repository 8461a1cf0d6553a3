// Who may see a session and what its declared contracts say: whether the interface's projection
// lets the request's actor see the session (from the access facts the session's lineage derives),
// whether a contract relation of the interface's authentication or lifecycle declarations holds,
// the start evidence (the first start observation naming the actor and the session), and the
// access relation that guards the session. Every operation loads what it needs per call.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/serve/projection_filters.hpp"
#include "cli/sessions/session_addressing.hpp"
#include "cli/sessions/session_start_values.hpp"
#include "core/json/writer.hpp"
#include "shell/evaluator/records.hpp"
#include "shell/store/types.hpp"

namespace tesmar::cli::sessions {

struct AgentSessionProvenancePointerReceipt {
  std::string source;
  std::optional<std::string> observation_address;
  std::optional<std::string> observation_ref;
  std::optional<std::string> fact_id;
  std::optional<std::string> relation;
  std::optional<std::string> url;
  void write_json(core::json::Writer& w) const;
};

struct AgentSessionStartEvidenceReceipt {
  bool required = false;
  bool present = false;
  std::optional<std::string> observation_kind;
  std::optional<std::string> observation_address;
  std::optional<std::uint64_t> observation_id;
  std::optional<std::string> observation_ref;
  std::optional<std::string> append_target;
  std::optional<std::string> start_url;
  std::optional<AgentSessionProvenancePointerReceipt> provenance;
  void write_json(core::json::Writer& w) const;
};

// The core test: the session tuple of the output relation (the session id in its session
// fields, "" elsewhere) checked against the projection's policy for the output relation.
std::expected<bool, ServeError> agent_chat_session_visible_from_access_facts(
    const std::filesystem::path& app_dir, const TesmarAgentInterfaceConfig& interface,
    const ProjectionActorContext& actor, const std::string& session_id, const serve::AccessKeys& keys);
std::expected<bool, ServeError> agent_chat_session_visible_with_evaluator(
    const std::filesystem::path& app_dir, const std::string& lineage_id, const std::string& evaluator_digest,
    const TesmarAgentInterfaceConfig& interface, const ProjectionActorContext& actor, const std::string& session_id,
    std::uint64_t head);
// On the lineage's state for its evaluator digest at its head; a missing lineage is an error.
std::expected<bool, ServeError> agent_chat_session_visible(const std::filesystem::path& app_dir,
                                                           const std::string& lineage_id,
                                                           const TesmarAgentInterfaceConfig& interface,
                                                           const ProjectionActorContext& actor,
                                                           const std::string& session_id);

// The `allow` relation of the projection's first policy for the output relation without `from`.
std::expected<std::optional<std::string>, ServeError> agent_session_access_relation(
    const std::filesystem::path& app_dir, const TesmarAgentInterfaceConfig& interface);

// Whether a fact of `relation` matches the bindings element by element (extra elements ignored).
std::expected<bool, ServeError> session_contract_relation_present(
    const std::string& relation, const std::vector<std::string>& args, const ProjectionActorContext& actor,
    const SessionValues& ids, const std::vector<shell::evaluator::MaterializedFact>& facts);

std::expected<AgentSessionStartEvidenceReceipt, ServeError> agent_chat_session_start_evidence_for_lineage(
    const std::filesystem::path& app_dir, const std::string& lineage_id, const std::optional<std::string>& base_path,
    const TesmarAgentInterfaceConfig& interface, const ProjectionActorContext& actor, const std::string& session_id);
AgentSessionStartEvidenceReceipt agent_session_start_evidence_from_records(
    const std::string& lineage_id, const std::optional<std::string>& base_path,
    const TesmarAgentInterfaceConfig& interface, const ProjectionActorContext& actor, const std::string& session_id,
    const std::vector<shell::store::StoredObservation>& observations);

}  // namespace tesmar::cli::sessions
