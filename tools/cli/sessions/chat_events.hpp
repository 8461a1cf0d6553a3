// The chat event stream of a session: one finite batch of server-sent events since a resume
// point (an event id, an observation head, or the client's Last-Event-ID), made from the
// session's lineage events (user messages; fact deltas read as assistant messages, proposals,
// decisions or plain fact changes; run outcomes), the proposal and candidate atoms of the
// lineage's current checkpoint, and, for interfaces that stream raw tokens, the token-by-token
// text of unratified proposals. Events are built only up to the requested limit.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli/http/query.hpp"
#include "cli/serve/projection_filters.hpp"
#include "cli/serve/request_context.hpp"
#include "cli/serve/responses.hpp"
#include "cli/sessions/session_addressing.hpp"
#include "shell/evaluator/records.hpp"
#include "shell/ledger/fact_plane.hpp"
#include "shell/store/types.hpp"

namespace tesmar::cli::sessions {

// The most events one answer may ask for.
inline constexpr std::uint64_t kMaxChatEventLimit = 10000;

struct AgentChatEventScope {
  serve::EventResumePoint resume;
  std::string agent_id;
  std::string interface_id;
  std::string session_id;
  std::string lineage_id;
  const TesmarAgentInterfaceConfig* interface = nullptr;
  const http::QueryParams* query = nullptr;
};

serve::HandlerResult handle_agent_chat_events(serve::RequestContext& ctx, const std::string& agent_id,
                                              const std::string& interface_id, const std::string& raw_session);

// The chat event type of a lineage event, or none when it is not a chat state event.
std::optional<std::string> agent_chat_state_event_type(const std::string& output_relation,
                                                       const shell::store::LineageEventRecord& event);
std::expected<serve::SseEvent, ServeError> agent_chat_state_event(const std::string& agent_id,
                                                                  const std::string& interface_id,
                                                                  const std::string& session_id,
                                                                  const std::string& output_relation,
                                                                  const shell::store::LineageEventRecord& event);
bool agent_chat_message_event_matches(const shell::store::LineageEventRecord& event,
                                      const TesmarAgentInterfaceConfig& interface, const std::string& session_id);

// Each builder appends at most `budget` events and reports how many it could not add.
std::expected<void, ServeError> agent_chat_atom_row_events(
    const AgentChatEventScope& scope, const std::vector<shell::evaluator::CheckpointAtomBatch>& batches,
    std::vector<serve::SseEvent>& out, std::size_t budget);
std::expected<void, ServeError> agent_chat_raw_token_events(
    const AgentChatEventScope& scope, const serve::RelationIndex& index,
    const std::vector<const shell::store::LineageEventRecord*>& events, std::vector<serve::SseEvent>& out,
    std::size_t budget);
void agent_chat_raw_token_atom_events(const AgentChatEventScope& scope,
                                      const std::vector<shell::evaluator::CheckpointAtomBatch>& batches,
                                      std::vector<serve::SseEvent>& out, std::size_t budget);

// Runs of non-white-space characters, and each white-space character on its own.
std::vector<std::string> chat_raw_token_deltas(std::string_view text);

bool agent_chat_fact_matches_session(const shell::ledger::FactPlaneEntryRecord& fact, const serve::RelationIndex& index,
                                     const std::string& session_key, const std::string& session_id);

}  // namespace tesmar::cli::sessions
