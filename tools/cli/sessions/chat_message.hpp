// One chat turn: the user's message appended as an observation of the interface's input kind to
// the session's lineage under the interface's write policy, the lineage run until quiescent under
// the lineage's run lease (a second message while a run holds the lineage is refused, never
// queued), and the assistant replies that run derived into the interface's output relation,
// read through the interface's projection. Also the assistant-message projection the transcript
// shares.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/app/run.hpp"
#include "cli/serve/request_context.hpp"
#include "cli/serve/request_types.hpp"
#include "cli/sessions/session_addressing.hpp"
#include "core/json/json.hpp"
#include "core/json/writer.hpp"

namespace tesmar::cli::sessions {

// Bounds on what one message may make the server run: beyond them the request is refused.
inline constexpr std::uint32_t kMaxChatRounds = 100;
inline constexpr std::uint32_t kMaxChatEffects = 1000;

struct ChatAssistantMessageProjection {
  std::string fact_id;
  std::string relation;
  std::uint64_t committed_head = 0;
  core::json::Value value;
  std::string provenance_url;
  void write_json(core::json::Writer& w) const;
};

struct AgentChatMessageReceipt {
  std::string agent_id;
  std::string interface_id;
  std::string session_id;
  std::string lineage_id;
  std::string lineage_policy;
  bool lineage_created = false;
  std::string observation_address;
  std::uint64_t observation_id = 0;
  std::string observation_ref;
  std::uint64_t head = 0;
  std::string run_id;
  std::string transcript_url;
  std::string events_url;
  app::RunReceipt run;
  std::vector<ChatAssistantMessageProjection> assistant_messages;
  void write_json(core::json::Writer& w) const;
};

serve::HandlerResult handle_agent_chat_message(serve::RequestContext& ctx, const std::string& agent_id,
                                               const std::string& interface_id, const std::string& raw_session,
                                               serve::HttpChatMessageRequest body);

// {session_key: session, session_id, message_id, actor_id?, actor_kind?, tenant_id?, text}.
core::json::Value agent_chat_payload(const TesmarAgentInterfaceConfig& interface, const ProjectionActorContext& actor,
                                     const std::string& session_id, const std::string& message_id,
                                     const std::string& text);

// The output relation's added facts up to `head` that the projection shows the actor, by head,
// then fact id.
std::expected<std::vector<ChatAssistantMessageProjection>, ServeError> projected_agent_chat_messages(
    const std::filesystem::path& app_dir, const std::string& lineage_id, const std::string& evaluator_digest,
    const std::string& projection, const std::string& output_relation, const ProjectionActorContext& actor,
    std::uint64_t head, const std::string& base_path);

// The messages whose tuple names `message_id` in its second element.
std::vector<ChatAssistantMessageProjection> assistant_replies_for_message(
    const std::vector<ChatAssistantMessageProjection>& messages, const std::string& message_id);

}  // namespace tesmar::cli::sessions
