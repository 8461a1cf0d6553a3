#include "cli/entry/inspection_commands.hpp"

#include <cstdio>

#include "cli/app/agent_inspection.hpp"
#include "cli/app/agent_interface_inspection.hpp"
#include "cli/app/agent_trace.hpp"
#include "cli/app/audits.hpp"
#include "cli/app/contradictions.hpp"
#include "cli/app/projection_report.hpp"
#include "cli/app/reconcile.hpp"
#include "cli/composition/composition_check.hpp"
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

// The command layer's text and one newline.
Outcome print_line_result(std::expected<std::string, app::AppCommandError> text) {
  if (!text) return std::unexpected(std::move(text.error()));
  std::printf("%s\n", text->c_str());
  return {};
}

// An execution that failed is its message as the error; one without its record is an unexpected
// response. A local run after a session did not answer says so on standard error.
Outcome checked_execution(const std::expected<app::CommandExecution, app::AppCommandError>& execution,
                          bool has_record) {
  if (!execution) return std::unexpected(execution.error());
  if (!execution->ok) return std::unexpected(app::rejected(execution->message));
  if (!has_record) return std::unexpected(app::AppCommandError{app::AppCommandError::UnexpectedResponse{}});
  if (execution->local_fallback_lineage) std::fprintf(stderr, "%s\n", execution->message.c_str());
  return {};
}

template <class Item, class Write>
Outcome print_json_list(const std::vector<Item>& items, Write write) {
  core::json::Writer w(core::json::Layout::Pretty);
  w.begin_array();
  for (const auto& item : items) write(w, item);
  w.end_array();
  return write_json_text(stdout, w.take_text());
}

template <class Record>
Outcome print_inspection_record(const Record& record) {
  core::json::Writer w(core::json::Layout::Pretty);
  shell::inspection::write_json(w, record);
  return write_json_text(stdout, w.take_text());
}

std::string decision_label(grammar::ContradictionDecisionArg decision) {
  switch (decision) {
    case grammar::ContradictionDecisionArg::AcceptAssertion:
      return "accept_assertion";
    case grammar::ContradictionDecisionArg::AcceptRetraction:
      return "accept_retraction";
    case grammar::ContradictionDecisionArg::Defer:
      break;
  }
  return "defer";
}

shell::ledger::EffectReconcileResolution resolution_of(grammar::ReconcileResolutionArg resolution) {
  switch (resolution) {
    case grammar::ReconcileResolutionArg::Succeeded:
      return shell::ledger::EffectReconcileResolution::Succeeded;
    case grammar::ReconcileResolutionArg::Failed:
      return shell::ledger::EffectReconcileResolution::Failed;
    case grammar::ReconcileResolutionArg::Retry:
      break;
  }
  return shell::ledger::EffectReconcileResolution::Retry;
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

Outcome run_audit(const grammar::AuditCommand& command) {
  using C = grammar::AuditCommand;
  const auto& v = command.value;
  if (const auto* facts = std::get_if<C::Facts>(&v)) {
    return print_line_result(app::execute_audit_facts_command(".", facts->lineage, facts->from_head, facts->to_head));
  }
  if (const auto* intents = std::get_if<C::Intents>(&v)) {
    return print_line_result(
        app::execute_audit_intents_command(".", intents->lineage, intents->from_head, intents->to_head));
  }
  return print_line_result(app::execute_audit_attempts_command(".", std::get<C::Attempts>(v).lineage));
}

Outcome run_contradiction(const grammar::ContradictionCommand& command) {
  using C = grammar::ContradictionCommand;
  const auto& v = command.value;
  if (std::holds_alternative<C::List>(v)) {
    auto execution = app::execute_list_contradictions_command(".");
    if (auto checked = checked_execution(execution, true); !checked) return checked;
    return print_json_list(execution->contradictions,
                           [](core::json::Writer& w, const core::json::Value& c) { w.value(c); });
  }
  if (const auto* preview = std::get_if<C::Preview>(&v)) {
    auto execution = app::execute_preview_contradiction_resolution_command(
        ".", preview->contradiction_id, decision_label(preview->decision), preview->note);
    if (auto checked = checked_execution(execution, execution && execution->contradiction_preview); !checked) {
      return checked;
    }
    return print_inspection_record(*execution->contradiction_preview);
  }
  const auto& resolve = std::get<C::Resolve>(v);
  auto execution = app::execute_commit_contradiction_resolution_command(".", resolve.contradiction_id,
                                                                        decision_label(resolve.decision), resolve.note);
  if (auto checked = checked_execution(execution, execution && execution->contradiction_commit); !checked) {
    return checked;
  }
  return print_inspection_record(*execution->contradiction_commit);
}

Outcome run_reconcile(const grammar::ReconcileCommand& command) {
  using C = grammar::ReconcileCommand;
  if (std::holds_alternative<C::Inspect>(command.value)) {
    auto execution = app::execute_inspect_reconcile_command(".");
    if (auto checked = checked_execution(execution, true); !checked) return checked;
    return print_json_list(execution->reconcile_attempts,
                           [](core::json::Writer& w, const shell::inspection::ReconcileAttemptSummary& a) {
                             shell::inspection::write_json(w, a);
                           });
  }
  const auto& resolve = std::get<C::Resolve>(command.value);
  auto execution = app::execute_resolve_reconcile_command(".", resolve.attempt_id, resolution_of(resolve.resolution));
  if (auto checked = checked_execution(execution, execution && execution->reconcile_commit); !checked) return checked;
  return print_inspection_record(*execution->reconcile_commit);
}

// The receipt's line, then a failed verdict as the same text on the error path.
Outcome run_composition(const grammar::CompositionCommand& command) {
  using C = grammar::CompositionCommand;
  std::string text;
  bool passed = false;
  if (const auto* check = std::get_if<C::Check>(&command.value)) {
    std::optional<std::filesystem::path> report;
    if (check->report) report = std::filesystem::path(*check->report);
    auto receipt = composition::execute_composition_check_command(".", report);
    if (!receipt) return std::unexpected(std::move(receipt.error()));
    text = receipt->message;
    passed = receipt->passed;
  } else {
    auto receipt = composition::execute_verify_composition_report_command(
        ".", std::filesystem::path(std::get<C::VerifyReport>(command.value).report));
    if (!receipt) return std::unexpected(std::move(receipt.error()));
    text = receipt->message;
    passed = receipt->verified;
  }
  std::printf("%s\n", text.c_str());
  if (!passed) return std::unexpected(app::rejected(text));
  return {};
}

}  // namespace tesmar::cli::entry
