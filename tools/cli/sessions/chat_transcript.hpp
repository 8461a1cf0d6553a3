// The transcript of one chat session: the user turns (the session's input observations that the
// actor may see) and the assistant turns (the output relation's facts the interface's projection
// shows the actor), merged in one order. Also the small session-scoping tests over chat payloads,
// relation values and lineage events that the event stream and the timeline share.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/serve/projection_filters.hpp"
#include "cli/serve/request_context.hpp"
#include "cli/sessions/chat_message.hpp"
#include "core/canonical/canonical_value.hpp"
#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "shell/store/types.hpp"

namespace tesmar::cli::sessions {

struct ChatTranscriptMessageProjection {
  std::string id;
  std::string role;
  std::string session_id;
  std::string message_id;
  std::string text;
  std::uint64_t head = 0;
  std::optional<std::uint64_t> observation_id;
  std::optional<std::string> observation_ref;
  std::optional<std::string> fact_id;
  std::optional<std::string> relation;
  std::optional<core::json::Value> value;
  std::optional<std::string> provenance_url;
  std::optional<std::string> source;
  std::optional<std::string> observed_at;
  // Absent members are left out.
  void write_json(core::json::Writer& w) const;
};

struct AgentChatTranscriptReceipt {
  std::string agent_id;
  std::string interface_id;
  std::string session_id;
  std::string lineage_id;
  std::string projection_id;
  std::string output_relation;
  std::vector<ChatTranscriptMessageProjection> messages;
  std::vector<ChatAssistantMessageProjection> assistant_messages;
  void write_json(core::json::Writer& w) const;
};

serve::HandlerResult handle_agent_chat_transcript(serve::RequestContext& ctx, const std::string& agent_id,
                                                  const std::string& interface_id, const std::string& raw_session);

// The session's user turns of a local lineage up to `head`, sorted by head then id.
std::expected<std::vector<ChatTranscriptMessageProjection>, ServeError> projected_agent_chat_user_messages(
    const std::filesystem::path& app_dir, const std::string& lineage_id, const TesmarAgentInterfaceConfig& interface,
    const ProjectionActorContext& actor, const std::string& session_id, std::uint64_t head);

ChatTranscriptMessageProjection chat_transcript_message_from_assistant(const ChatAssistantMessageProjection& message,
                                                                       const std::string& session_id);
// Nothing when the observation is not a visible user turn of the session; an error when its
// payload is not JSON.
std::expected<std::optional<ChatTranscriptMessageProjection>, ServeError> chat_transcript_message_from_user_observation(
    const shell::store::StoredObservation& observation, const TesmarAgentInterfaceConfig& interface,
    const ProjectionActorContext& actor, const std::string& session_id);

// The text of an object's first string member among `keys`, or of the array element at `position`.
std::optional<std::string> chat_transcript_value_string(const core::json::Value& value,
                                                        std::initializer_list<std::string_view> keys,
                                                        std::size_t position);

// A chat payload naming an actor, actor kind or tenant is shown only to a request that carries
// that field with the same value; a payload naming none is shown to every actor.
bool agent_chat_payload_visible_to_actor(const core::json::Value& payload, const ProjectionActorContext& actor);
// The session id under the session key or "session_id", at any depth.
bool agent_chat_payload_contains_session(const core::json::Value& value, const std::string& session_key,
                                         const std::string& session_id);
bool relation_value_matches_agent_session(const serve::RelationIndex& index, const std::string& relation,
                                          const core::canonical::CanonicalValue& value, const std::string& session_key,
                                          const std::string& session_id);
std::expected<bool, ServeError> agent_chat_record_in_scope_for_session(const shell::store::LineageEventRecord& event,
                                                                       const serve::RelationIndex& index,
                                                                       const TesmarAgentInterfaceConfig& interface,
                                                                       const std::string& session_id);

// Transcript order: head, then role (user, assistant, others), then id.
void sort_transcript(std::vector<ChatTranscriptMessageProjection>& messages);

}  // namespace tesmar::cli::sessions
