// Decoding of a parsed TOML document into `TesmarManifest` (the reading rules of every table).
#pragma once

#include "shell/manifest/manifest.hpp"
#include "shell/manifest/toml_reader.hpp"

namespace tesmar::shell::manifest {

toml_read::Read<TesmarManifest> decode_manifest(const toml::table& document);

}  // namespace tesmar::shell::manifest
