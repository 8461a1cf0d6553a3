// The one JSON form of the effect request and attempt records, as the read model and the
// development server show them: keys in declared order, optional members left out when absent,
// except an attempt's `started_at` and `terminal_at`, which are written as null.
#pragma once

#include <string>

#include "core/json/writer.hpp"
#include "shell/ledger/records.hpp"

namespace tesmar::shell::ledger {

void write_json(core::json::Writer& w, const EffectRequestRecord& r);
void write_json(core::json::Writer& w, const EffectAttemptRecord& a);
void write_json(core::json::Writer& w, const EffectAttemptWithRequest& pair);

// Compact text of any of the three.
template <typename Record>
std::string to_json(const Record& r) {
  core::json::Writer w;
  write_json(w, r);
  return w.take_text();
}

}  // namespace tesmar::shell::ledger
