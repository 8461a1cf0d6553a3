// The registration of the agent-session routes (subsystems of chat sessions, their timelines and
// the activity sessions of a worldview) into the development server's route table.
#pragma once

#include "cli/serve/router.hpp"

namespace tesmar::cli::sessions {

void add_agent_session_routes(serve::RouteTable& table);

}  // namespace tesmar::cli::sessions
