// The Studio's readers of the store's run and committed-activation records, which the engine
// writes into the development server's lineage status and runs answers but never reads back.
// The records are the store's own (`shell::store::RunInvocationRecord`,
// `CommittedActivationRecord`); the readers take an object (exact keys, unknown keys skipped, a
// repeated key refused, optional keys absent or null) or an array of the fields in order, where
// trailing optional fields may be left out. Texts are taken as received: nothing is trimmed or
// checked against a list of values.
#pragma once

#include <string_view>

#include "shell/store/types.hpp"
#include "studio/json_read/record_read.hpp"

namespace tesmar::studio::readers {

using json_read::Read;
using json_read::Value;

Read<shell::store::RunInvocationRecord> run_invocation_from_json(const Value& v);
Read<shell::store::CommittedActivationRecord> committed_activation_from_json(const Value& v);

Read<shell::store::RunInvocationRecord> read_run_invocation(std::string_view text);
Read<shell::store::CommittedActivationRecord> read_committed_activation(std::string_view text);

}  // namespace tesmar::studio::readers
