// The stored evaluation attempt reports of a lineage as the server sends them: the report's own
// JSON plus a stable id, whether it was committed, whether its state was kept, the projection
// the read was made under, and, for a rejected attempt with a kept state, that state.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli/serve/serve_error.hpp"
#include "core/json/json.hpp"
#include "shell/ledger/attempt_reports.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::serve {

std::expected<core::json::Value, ServeError> studio_attempt_report_value(
    shell::ledger::AttemptReportSnapshot snapshot, const std::optional<std::string>& projection_id);
// Newest attempted head first.
std::expected<std::vector<core::json::Value>, ServeError> studio_attempt_reports(
    shell::store::ObservationStore& store, const std::string& lineage_id, const std::string& evaluator_digest,
    const std::optional<std::string>& projection_id);

}  // namespace tesmar::cli::serve
