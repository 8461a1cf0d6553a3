// Feeds arbitrary bytes to the manifest reader and its table checks: every input must end in a
// manifest or an error with a message, never a crash; accepted tables must write their JSON.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/text/utf8.hpp"
#include "shell/manifest/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tesmar::shell::manifest;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!tesmar::core::text::is_valid_utf8(text)) return 0;  // the loader refuses these before parsing
  auto parsed = TesmarManifest::parse(text);
  if (!parsed) {
    (void)message(parsed.error());
    return 0;
  }
  if (auto valid = parsed->validate(); !valid) (void)message(valid.error());
  for (const auto& [name, p] : parsed->projections) (void)p.to_json();
  for (const auto& [id, w] : parsed->write_policies) (void)w.to_json();
  for (const auto& [id, a] : parsed->agents) (void)a.to_json();
  for (const auto& patterns : {parsed->paths.ontology, parsed->paths.mappings}) {
    for (const auto& pattern : patterns) (void)normalize_relative_path(pattern);
  }
  return 0;
}
