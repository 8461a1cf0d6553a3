// Pieces shared by the ledger's source files; not part of the module's interface.
#pragma once

#include <string>
#include <string_view>

#include "shell/ledger/ledger.hpp"

namespace tesmar::shell::ledger::detail {

// The joined attempt row: the 24 request columns, then the 27 attempt columns.
std::string joined_select();

// Reads every joined row of a prepared, bound statement, decoding each.
[[nodiscard]] StoreResult<std::vector<EffectAttemptWithRequest>> read_joined_rows(sqlite::Statement& st);

// Inserts attempt n+1 (saturating at the largest attempt number) of a completed or resolved
// attempt, admitted at `scheduled_at` and ready at `ready_at_ms`.
[[nodiscard]] StoreResult<void> insert_next_attempt(sqlite::Connection& c, const EffectAttemptRecord& previous,
                                                    std::string_view scheduled_at, std::int64_t ready_at_ms,
                                                    EffectRetryDecision decision);

}  // namespace tesmar::shell::ledger::detail
