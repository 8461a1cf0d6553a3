// Reading of an agent interface table (`[agents.<id>.interfaces.<name>]`) with its session
// sections from the parsed TOML, by the manifest's reading rules. Used by the manifest decoder.
#pragma once

#include <string>

#include "shell/manifest/agent_interface.hpp"
#include "shell/manifest/toml_reader.hpp"

namespace tesmar::shell::manifest {

toml_read::Read<TesmarAgentInterfaceConfig> read_agent_interface(const toml::node& node, const std::string& path);

}  // namespace tesmar::shell::manifest
