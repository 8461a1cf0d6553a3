// The workspace list: the app directories the user works in (the current one and up to ten
// recent ones), the directory to open at start, the root of the Studio's own workspaces, the
// example apps that ship with the Studio, extra example source roots and the e-mail addresses
// used for the hosted cloud's e-mail code sign-in. Persisted as `workspaces.json` (see
// workspace_file.hpp for where and how); this file holds the record, its text form and the
// operations that change it in memory. The engine's example sync rewrites the same file's
// `bundled_examples` key, so the key names and shapes here are shared with it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "studio/json_read/record_read.hpp"

namespace tesmar::studio::model {

struct Workspace {
  std::filesystem::path path;  // the app directory
  std::string label;
  std::optional<std::string> last_selected_lineage;
  friend bool operator==(const Workspace&, const Workspace&) = default;
};

// One example app that ships with the Studio.
struct BundledExampleMeta {
  std::string id;
  std::optional<std::string> display_name;
  std::optional<std::string> summary;
  bool deterministic_by_default = false;
  std::vector<std::string> requires_credentials;  // names of the credentials the example needs
  std::optional<std::string> installed_version;
  bool installed = false;
  std::optional<std::filesystem::path> install_path;
  friend bool operator==(const BundledExampleMeta&, const BundledExampleMeta&) = default;
};

inline constexpr std::size_t kMaxRecentWorkspaces = 10;
inline constexpr std::size_t kMaxRecentSignInEmails = 5;

// The empty record is the default.
struct WorkspaceConfig {
  std::optional<Workspace> current;
  std::vector<Workspace> recent;  // most recent first
  std::optional<std::filesystem::path> default_workspace;
  std::optional<std::filesystem::path> local_workspace_root;
  std::vector<BundledExampleMeta> bundled_examples;  // ascending id
  std::vector<std::filesystem::path> example_source_roots;
  std::vector<std::string> recent_cloud_magic_auth_emails;  // newest first
  friend bool operator==(const WorkspaceConfig&, const WorkspaceConfig&) = default;

  // Makes `workspace` current and puts it first in `recent`, once: an entry naming the same
  // directory (compared component by component, so repeated or trailing separators and inner
  // "." components do not count; case does) is dropped; at most ten are kept.
  void set_current(Workspace workspace);
  // Replaces the entry with the same id in place, or appends and sorts by id (byte order, stable).
  void upsert_bundled_example(BundledExampleMeta example);
  // Remembers a normalised address first, dropping copies that differ in ASCII case; keeps five.
  void remember_cloud_magic_auth_email(std::string_view email);
  // The remembered addresses to offer: normalised, distinct ignoring ASCII case, at most five.
  std::vector<std::string> normalized_recent_cloud_magic_auth_emails() const;
};

// Trimmed and in lower case when it contains "@"; otherwise none.
std::optional<std::string> normalized_cloud_magic_auth_email(std::string_view email);

// Whether two paths name the same directory by the component rule of `set_current`.
bool same_workspace_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The file text: pretty-printed with two-space indentation, no final newline, each key only when
// it has a value. Fails only for a path that is not valid UTF-8.
std::expected<std::string, core::json::Error> workspace_config_to_json(const WorkspaceConfig& config);
json_read::Read<WorkspaceConfig> workspace_config_from_json(const json_read::Value& value);
json_read::Read<WorkspaceConfig> workspace_config_from_text(std::string_view text);

}  // namespace tesmar::studio::model
