// The text forms of the agent, agent interface and projection reports, printed by `agent list`,
// `agent inspect`, `agent trace`, `agent interface list|inspect` and `projection list|inspect`
// when `--json` is not given. Every text ends with a line break; lists are joined with ", " and
// an empty list reads "none" (the relations of a projection read as nothing).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/app/agent_inspection.hpp"
#include "cli/app/agent_interface_inspection.hpp"
#include "cli/app/agent_trace.hpp"
#include "cli/app/projection_report.hpp"
#include "core/canonical/canonical_value.hpp"

namespace tesmar::cli::entry {

// "{name} ({digest})", the name alone, or "none" without a name.
std::string render_optional_digest_ref(const std::optional<std::string>& name,
                                       const std::optional<std::string>& digest);
// Compact JSON of the value.
std::string render_trace_value(const core::canonical::CanonicalValue& value);
// "{relation} {value}" per fact joined with ", "; "none" when empty.
std::string render_trace_facts(const std::vector<app::AgentTraceDerivedFact>& facts);

std::string render_agent_list_report(const app::AgentInspectionReport& report);
std::string render_agent_inspect_report(const app::AgentInspectReport& report);
std::string render_agent_trace_report(const app::AgentTraceReport& report);
std::string render_agent_interface_report(const app::AgentInterfaceInspectionReport& report);
std::string render_projection_report(const app::ProjectionInspectionReport& report);

}  // namespace tesmar::cli::entry
