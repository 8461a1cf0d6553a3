#include "cli/entry/inspection_commands.hpp"

#include <cstdio>

#include "cli/app/agent_inspection.hpp"
#include "cli/app/agent_interface_inspection.hpp"
#include "cli/app/agent_trace.hpp"
#include "cli/app/projection_report.hpp"
#include "cli/entry/agent_output.hpp"
#include "cli/entry/json_output.hpp"

namespace tesmar::cli::entry {
namespace {

using Outcome = std::expected<void, app::AppCommandError>;

Outcome print_text(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  return {};
}

// The report as pretty JSON with `--json`, else its text form.
template <class Report, class Render>
Outcome print_report(std::expected<Report, app::AppCommandError> report, bool json, Render render) {
  if (!report) return std::unexpected(std::move(report.error()));
  if (json) return print_json(*report);
  return print_text(render(*report));
}

Outcome run_agent_interface(const grammar::AgentInterfaceCommand& command) {
  using C = grammar::AgentInterfaceCommand;
  if (const auto* list = std::get_if<C::List>(&command.value)) {
    return print_report(app::execute_agent_interface_list_command(".", list->agent), list->json,
                        render_agent_interface_report);
  }
  const auto& inspect = std::get<C::Inspect>(command.value);
  return print_report(app::execute_agent_interface_inspect_command(".", inspect.agent_id, inspect.interface_id),
                      inspect.json, render_agent_interface_report);
}

}  // namespace

Outcome run_agent(const grammar::AgentCommand& command) {
  using C = grammar::AgentCommand;
  const auto& v = command.value;
  if (const auto* list = std::get_if<C::List>(&v)) {
    return print_report(app::execute_agent_list_command("."), list->json, render_agent_list_report);
  }
  if (const auto* inspect = std::get_if<C::Inspect>(&v)) {
    return print_report(app::execute_agent_inspect_command(".", inspect->agent_id), inspect->json,
                        render_agent_inspect_report);
  }
  if (const auto* trace = std::get_if<C::Trace>(&v)) {
    app::AgentTraceCommand request;
    request.lineage = trace->lineage;
    if (trace->fixture) request.fixture = std::filesystem::path(*trace->fixture);
    request.agent = trace->agent;
    request.projection = trace->projection;
    request.sensor = trace->sensor;
    request.proposer = trace->proposer;
    request.actor_kind = trace->actor_kind;
    request.relay_namespace = trace->relay_namespace;
    return print_report(app::execute_agent_trace_command(".", request), trace->json, render_agent_trace_report);
  }
  return run_agent_interface(std::get<C::Interface>(v).command);
}

Outcome run_projection(const grammar::ProjectionCommand& command) {
  using C = grammar::ProjectionCommand;
  if (const auto* list = std::get_if<C::List>(&command.value)) {
    return print_report(app::execute_projection_list_command("."), list->json, render_projection_report);
  }
  const auto& inspect = std::get<C::Inspect>(command.value);
  return print_report(app::execute_projection_inspect_command(".", inspect.projection_id), inspect.json,
                      render_projection_report);
}

}  // namespace tesmar::cli::entry
