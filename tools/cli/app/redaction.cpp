#include "cli/app/redaction.hpp"

#include <fstream>
#include <iterator>

#include "core/host/file.hpp"
#include "shell/manifest/loaded_manifest.hpp"
#include "shell/manifest/manifest.hpp"
#include "shell/redaction/credentials.hpp"

namespace tesmar::cli::app {

// The manifest is only parsed, not validated: an app whose manifest fails its checks still has
// its credentials kept out of the error that reports the failure. Without an app the policy has
// no secret values and still masks bearer tokens and key-like words.
std::string redact_user_error(const std::filesystem::path& start, std::string text) {
  shell::redaction::RedactionPolicy policy;
  if (auto dir = shell::manifest::find_app_dir(start.string())) {
    const std::string source =
        core::host::read_file(std::filesystem::path(*dir) / shell::manifest::kManifestFileName).value_or("");
    if (auto manifest = shell::manifest::TesmarManifest::parse(source)) {
      policy = shell::redaction::resolve_manifest_credentials(*manifest).redaction_policy();
    }
  }
  return policy.redact_text(text);
}

}  // namespace tesmar::cli::app
