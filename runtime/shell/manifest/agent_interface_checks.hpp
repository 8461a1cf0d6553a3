// The load-time checks of one agent interface and its session sections against the rest of
// the manifest (identifiers, observation kinds, relation names, declared projections and write
// policies, templates, fork sources). Called by `validate_agent_configs` for every interface.
#pragma once

#include <string_view>

#include "shell/manifest/agent_interface.hpp"
#include "shell/manifest/field_rules.hpp"
#include "shell/manifest/projections.hpp"
#include "shell/manifest/write_policies.hpp"

namespace tesmar::shell::manifest {

// `agent_path` is "[agents.<id>]"; faults are reported under "<agent_path>.interfaces.<name>".
FieldResult validate_agent_interface(std::string_view agent_path, std::string_view name,
                                     const TesmarAgentInterfaceConfig& interface, const TesmarProjections& projections,
                                     const TesmarWritePolicies& write_policies);

}  // namespace tesmar::shell::manifest
