// Test helpers: app directories built in temporary folders.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "shell/manifest/loaded_manifest.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::shell::manifest::testing {

inline constexpr std::string_view kMinimalManifest = "app_id = \"demo\"\napp_version = \"0.1.0\"\n";

class TempApp {
 public:
  const std::string& root() const { return root_; }
  std::string path(std::string_view rel) const { return root_ + "/" + std::string(rel); }

  void write(std::string_view rel, std::string_view content) const { test_support::write_file(path(rel), content); }
  void manifest(std::string_view body) const { write("tesmar.toml", body); }

  std::expected<LoadedManifest, ManifestError> load() const { return LoadedManifest::load(root_); }
  // The text of the load's error, or "ok".
  std::string load_error() const {
    auto r = load();
    return r ? std::string("ok") : message(r.error());
  }

 private:
  test_support::TempDir dir_{"tesmar-manifest"};
  std::string root_ = std::filesystem::canonical(dir_.path()).string();
};

// The manifest text with the minimal two lines in front.
inline std::string with_header(std::string_view rest) { return std::string(kMinimalManifest) + std::string(rest); }

// The text of the parse or validation error of a manifest text, or "ok".
inline std::string manifest_error(std::string_view text) {
  auto parsed = TesmarManifest::parse(text);
  if (!parsed) return message(parsed.error());
  auto valid = parsed->validate();
  return valid ? std::string("ok") : message(valid.error());
}

}  // namespace tesmar::shell::manifest::testing
