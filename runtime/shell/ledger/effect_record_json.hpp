// The one JSON form of the effect request and attempt records, as the read model and the
// development server show them: keys in declared order, optional members left out when absent,
// except an attempt's `started_at` and `terminal_at`, which are written as null. The readers are
// strict: a missing required key, a key given twice, a wrong type or an unknown state text fails
// the whole record; unknown keys are ignored; a state may also be the object {"<text>": null}.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "shell/ledger/records.hpp"

namespace tesmar::shell::ledger {

void write_json(core::json::Writer& w, const EffectRequestRecord& r);
void write_json(core::json::Writer& w, const EffectAttemptRecord& a);
void write_json(core::json::Writer& w, const EffectAttemptWithRequest& pair);

[[nodiscard]] std::expected<EffectRequestRecord, core::json::Error> effect_request_from_json_value(
    const core::json::Value& v);
[[nodiscard]] std::expected<EffectAttemptRecord, core::json::Error> effect_attempt_from_json_value(
    const core::json::Value& v);
[[nodiscard]] std::expected<EffectAttemptWithRequest, core::json::Error> effect_attempt_with_request_from_json_value(
    const core::json::Value& v);
// The same from text; a key given twice in any object is refused.
[[nodiscard]] std::expected<EffectRequestRecord, core::json::Error> effect_request_from_json(std::string_view text);
[[nodiscard]] std::expected<EffectAttemptRecord, core::json::Error> effect_attempt_from_json(std::string_view text);
[[nodiscard]] std::expected<EffectAttemptWithRequest, core::json::Error> effect_attempt_with_request_from_json(
    std::string_view text);

// Compact text of any of the three.
template <typename Record>
std::string to_json(const Record& r) {
  core::json::Writer w;
  write_json(w, r);
  return w.take_text();
}

}  // namespace tesmar::shell::ledger
