// The arms of the inspection and resolution commands: `agent` (list, inspect, trace, interface),
// `projection`, `audit`, `contradiction`, `reconcile` and `composition`. Each calls one operation
// of the command layer with the start directory "." and prints its record as text or JSON.
#pragma once

#include <expected>

#include "cli/app/app_command_error.hpp"
#include "cli/grammar/records.hpp"

namespace tesmar::cli::entry {

std::expected<void, app::AppCommandError> run_agent(const grammar::AgentCommand& command);
std::expected<void, app::AppCommandError> run_projection(const grammar::ProjectionCommand& command);
std::expected<void, app::AppCommandError> run_audit(const grammar::AuditCommand& command);
std::expected<void, app::AppCommandError> run_contradiction(const grammar::ContradictionCommand& command);
std::expected<void, app::AppCommandError> run_reconcile(const grammar::ReconcileCommand& command);
std::expected<void, app::AppCommandError> run_composition(const grammar::CompositionCommand& command);

}  // namespace tesmar::cli::entry
