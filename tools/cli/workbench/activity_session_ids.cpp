#include "cli/workbench/activity_session_ids.hpp"

#include <algorithm>
#include <string_view>

#include "core/text/utf8.hpp"

namespace tesmar::cli::workbench {
namespace {

using core::canonical::CanonicalValue;
using core::json::Value;

std::optional<std::string> usable(std::string_view text) {
  const std::string_view t = core::text::trim(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

bool is_text(const CanonicalValue& v) { return v.kind() == CanonicalValue::Kind::String; }
bool is_list(const CanonicalValue& v) { return v.kind() == CanonicalValue::Kind::Array; }

}  // namespace

std::optional<std::string> activity_session_filter(const http::QueryParams& query) {
  const auto it = query.find("session_id");
  if (it == query.end()) return std::nullopt;
  return usable(it->second);
}

std::optional<std::size_t> activity_session_field_ordinal(const std::vector<std::string>& fields) {
  for (std::string_view name : {"session_id", "chat_session_id", "session"}) {
    const auto at = std::find(fields.begin(), fields.end(), name);
    if (at != fields.end()) return static_cast<std::size_t>(at - fields.begin());
  }
  return std::nullopt;
}

std::optional<std::string> relation_value_activity_session_id(const serve::RelationIndex& index,
                                                              const std::string& relation,
                                                              const CanonicalValue& value) {
  const CanonicalValue* chosen = nullptr;
  if (value.kind() == CanonicalValue::Kind::Object) {
    for (std::string_view name : {"session_id", "chat_session_id", "session"}) {
      const auto it = value.as_object().find(name);
      if (it != value.as_object().end()) {
        chosen = &it->second;
        break;
      }
    }
  } else if (is_list(value)) {
    const auto fields = index.find(relation);
    if (fields == index.end()) return std::nullopt;
    const auto at = activity_session_field_ordinal(fields->second);
    if (!at || *at >= value.as_array().size()) return std::nullopt;
    chosen = &value.as_array()[*at];
  }
  if (!chosen || !is_text(*chosen)) return std::nullopt;
  return usable(chosen->as_string());
}

std::optional<std::string> json_relation_value_activity_session_id(const serve::RelationIndex& index,
                                                                   const std::string& relation, const Value& value) {
  if (!value.is_array()) return std::nullopt;
  const auto fields = index.find(relation);
  if (fields == index.end()) return std::nullopt;
  const auto at = activity_session_field_ordinal(fields->second);
  if (!at || *at >= value.as_array().size()) return std::nullopt;
  const Value& element = value.as_array()[*at];
  if (!element.is_string()) return std::nullopt;
  return usable(element.as_string());
}

bool attempt_report_matches_activity_session(const serve::RelationIndex& index, const Value& report,
                                             const std::string& session_id) {
  bool matched = false;
  for_each_rejected_checkpoint_entry(report, [&](const std::string& relation, const Value& value) {
    if (!matched && json_relation_value_activity_session_id(index, relation, value) == session_id) matched = true;
  });
  return matched;
}

}  // namespace tesmar::cli::workbench
