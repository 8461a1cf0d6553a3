// Small pure helpers that several routes of the development server share: the constant
// retention statement the server reports, the JSON-to-canonical-value conversion, scenario
// slugs, provenance links, and the fallback, filter and ordering rules of the Studio reads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/canonical/canonical_value.hpp"
#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "shell/store/types.hpp"

namespace tesmar::cli::serve {

// What the server keeps and deletes: never anything on its own.
struct ServeRetentionStatus {
  bool automatic_gc = false;
  std::string event_retention = "durable_unbounded_until_explicit_gc";
  std::vector<std::string> no_silent_gc = {"observations",    "provider_captures", "attempt_reports",
                                           "run_invocations", "lineage_events",    "idempotency_rows"};
  void write_json(core::json::Writer& w) const;
};
ServeRetentionStatus serve_retention_status();

// Integers above the signed 64-bit range become the nearest float; objects keep their keys.
core::canonical::CanonicalValue json_to_canonical_value(const core::json::Value& value);

// The file stem of a path, lower-cased, with every run of other characters than ASCII letters
// and digits written as one "-", trimmed of "-"; "scenario" when nothing is left.
std::string sanitized_scenario_slug(std::string_view path);

// "/v1/provenance?lineage_id={}&evaluator_digest={}&{seed_param}={}[&projection={}]", every value
// percent-encoded, the parameter name written as it is.
std::string studio_provenance_url(std::string_view lineage_id, std::string_view evaluator_digest,
                                  const std::optional<std::string>& projection_id, std::string_view seed_param,
                                  std::string_view seed_value);

// The observations whose payload does not name another session (`session_id` string member).
std::vector<shell::store::Observation> observations_of_session(const std::vector<shell::store::Observation>& all,
                                                               std::string_view session_id);

// Stable order: `latest_sequence` largest first (missing counts 0), then `session_id` ascending.
void sort_activity_sessions(std::vector<core::json::Value>& sessions);

// The Studio worldview entry made from the first run invocation seen for a worldview.
core::json::Value worldview_entry_from_run(std::string_view worldview_id, const shell::store::RunInvocationRecord& run);

// Whether the variable is set to "1", "on", "yes" or "true" (trimmed, any ASCII case); unset,
// anything else or text that is not UTF-8 is off. Read at every call.
bool env_flag_on(const char* name);

}  // namespace tesmar::cli::serve
