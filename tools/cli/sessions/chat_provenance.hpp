// Why an assistant message of a chat session exists: the provenance neighbourhood of one of the
// interface's output facts, after checking that the fact is one the interface's projection shows
// the requesting actor, filtered for that projection. Also the two identities of a committed
// fact ("fact-id:" and "relation-value:") that the timeline shares.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/serve/request_context.hpp"
#include "cli/sessions/chat_message.hpp"
#include "shell/ledger/fact_plane.hpp"

namespace tesmar::cli::sessions {

// The widest neighbourhood one request may ask for.
inline constexpr std::uint32_t kMaxProvenanceRadius = 16;

serve::HandlerResult handle_agent_chat_provenance(serve::RequestContext& ctx, const std::string& agent_id,
                                                  const std::string& interface_id, const std::string& raw_session);

std::expected<void, ServeError> ensure_agent_chat_fact_seed_visible(const std::filesystem::path& app_dir,
                                                                    const TesmarAgentInterfaceConfig& interface,
                                                                    const ProjectionActorContext& actor,
                                                                    const std::string& lineage_id,
                                                                    const std::string& evaluator_digest,
                                                                    const std::string& fact_id, std::uint64_t head);

// "relation-value:{relation}:{canonical JSON of the value}".
std::string agent_session_fact_semantic_identity(const shell::ledger::FactPlaneEntryRecord& entry);
// Each added row under both of its identities; a later row replaces an earlier one.
std::map<std::string, shell::ledger::FactPlaneEntryRecord, std::less<>> agent_session_committed_fact_entries(
    const std::vector<shell::ledger::FactPlaneEntryRecord>& entries);

}  // namespace tesmar::cli::sessions
