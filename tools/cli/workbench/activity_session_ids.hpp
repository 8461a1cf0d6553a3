// Activity-session ids: the agent session a fact, intent, effect request or attempt report
// belongs to, read from its relation value by the field names "session_id", "chat_session_id"
// and "session" (an object by member, a tuple by the relation's declared field), and the
// `session_id` filter of the Studio reads. The Studio reads and the activity sessions share them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/http/query.hpp"
#include "cli/serve/projection_filters.hpp"
#include "core/canonical/canonical_value.hpp"
#include "core/json/json.hpp"

namespace tesmar::cli::workbench {

// The trimmed `session_id` parameter, or nothing when it is absent or blank.
std::optional<std::string> activity_session_filter(const http::QueryParams& query);
std::optional<std::size_t> activity_session_field_ordinal(const std::vector<std::string>& fields);
std::optional<std::string> relation_value_activity_session_id(const serve::RelationIndex& index,
                                                              const std::string& relation,
                                                              const core::canonical::CanonicalValue& value);
std::optional<std::string> json_relation_value_activity_session_id(const serve::RelationIndex& index,
                                                                   const std::string& relation,
                                                                   const core::json::Value& value);
// Whether one of the facts or intents of a report's rejected checkpoint names the session.
bool attempt_report_matches_activity_session(const serve::RelationIndex& index, const core::json::Value& report,
                                             const std::string& session_id);

// Every entry of a report's rejected `facts` and `intents` that names a relation and a value.
template <class F>
void for_each_rejected_checkpoint_entry(const core::json::Value& report, F&& each) {
  const core::json::Value* checkpoint = report.is_object() ? report.find("rejected_checkpoint") : nullptr;
  if (!checkpoint || !checkpoint->is_object()) return;
  for (std::string_view list : {"facts", "intents"}) {
    const core::json::Value* entries = checkpoint->find(list);
    if (!entries || !entries->is_array()) continue;
    for (const auto& e : entries->as_array()) {
      const core::json::Value* relation = e.is_object() ? e.find("relation") : nullptr;
      const core::json::Value* value = e.is_object() ? e.find("value") : nullptr;
      if (relation && relation->is_string() && value) each(relation->as_string(), *value);
    }
  }
}

}  // namespace tesmar::cli::workbench
