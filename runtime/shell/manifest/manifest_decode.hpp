// Decoding of a parsed TOML document into `TesmarManifest` (the reading rules of every table).
#pragma once

#include "shell/manifest/manifest.hpp"
#include "shell/manifest/toml_reader.hpp"

namespace tesmar::shell::manifest {

toml_read::Read<TesmarManifest> decode_manifest(const toml::table& document);
// The `source` table of a projection, also held by an agent interface's `fork_source`.
toml_read::Read<TesmarProjectionSourceConfig> read_projection_source(const toml::node& node, const std::string& path);

}  // namespace tesmar::shell::manifest
