// The grammar of the binding references and lineage templates of agent interfaces: session
// contract arguments, session start bindings and idempotency key fields, append target
// templates, and the rule that a shared lineage takes no per-session template. Each check
// returns the first fault as a field error at the path it is given. Called by
// agent_interface_checks while the manifest loads.
#pragma once

#include <string_view>
#include <vector>

#include "shell/manifest/agent_interface.hpp"
#include "shell/manifest/field_rules.hpp"

namespace tesmar::shell::manifest {

// `path` is the authentication section or one lifecycle state mapping; faults are reported at
// "<path>.args" or "<path>.args[<i>]". The arguments must bind the session id.
FieldResult validate_session_contract_args(std::string_view path, const std::vector<std::string>& args);
// A lineage id in which "{session_id}" is the only binding.
FieldResult validate_append_target_template(std::string_view path, std::string_view tmpl);
// "actor.", "session." or "metadata." followed by binding segments.
FieldResult validate_session_start_binding_ref(std::string_view path, std::string_view value);
// `path` is the session start; faults are reported under "<path>.idempotency".
FieldResult validate_session_start_idempotency(std::string_view path,
                                               const TesmarAgentInterfaceSessionStartIdempotencyConfig& idempotency);
// `path` is the interface; a shared lineage cannot take a per-session start target.
FieldResult validate_session_start_append_target_policy(std::string_view path,
                                                        TesmarAgentInterfaceLineagePolicy lineage_policy,
                                                        std::string_view append_target);

}  // namespace tesmar::shell::manifest
