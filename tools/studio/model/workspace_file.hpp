// Where the workspace list lives and how it is read and written: `workspaces.json` in
// TESMAR_STUDIO_CONFIG_DIR, else in ".tesmar-studio" under the home directory (HOME, else
// USERPROFILE). The file holds sign-in e-mail addresses and paths of the user's apps, so it is
// private to the user (mode 0600, directories created 0700), and it is replaced whole through a
// temporary file so that a crash never leaves half a list. The Studio's boot reads it leniently
// (anything wrong gives the empty list); a file that exists but does not decode is first kept
// aside as "workspaces.json.corrupt", so the next save cannot destroy what the user had.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "studio/model/workspace_config.hpp"

namespace tesmar::studio::model {

struct WorkspaceFileError {
  enum class Kind {
    NoConfigDir,  // "the workspace list has no place: set HOME or TESMAR_STUDIO_CONFIG_DIR"
    Read,         // "workspace list '{path}' could not be read: {detail}"
    Decode,       // "workspace list '{path}' is not valid: {detail}"
    Write,        // "workspace list '{path}' could not be written: {detail}"
  };
  Kind kind = Kind::Read;
  std::filesystem::path path;
  std::string detail;
  friend bool operator==(const WorkspaceFileError&, const WorkspaceFileError&) = default;
};
std::string message(const WorkspaceFileError& e);

// TESMAR_STUDIO_CONFIG_DIR/workspaces.json, else {HOME or USERPROFILE}/.tesmar-studio/workspaces.json;
// none when none of them is set (an empty value counts as unset).
std::optional<std::filesystem::path> workspace_config_path();

// The list in the file; a file that does not exist gives the empty list.
std::expected<WorkspaceConfig, WorkspaceFileError> read_workspace_config(const std::filesystem::path& path);
// Creates the missing directories and replaces the file with the list's text.
std::expected<void, WorkspaceFileError> write_workspace_config(const std::filesystem::path& path,
                                                               const WorkspaceConfig& config);

// The boot's reading: the list at `workspace_config_path`, or the empty list when there is no
// path or the file cannot be read or decoded (an undecodable file is kept aside first).
WorkspaceConfig load_workspace_config();
// Writes the list at `workspace_config_path`; failures are returned for whoever wants to show them.
std::expected<void, WorkspaceFileError> save_workspace_config(const WorkspaceConfig& config);

// Brings `bundled_examples` up to date with the example catalog's entries; true when that
// changed the list (the caller then saves it).
bool sync_bundled_examples(WorkspaceConfig& config, std::span<const BundledExampleMeta> catalog);

}  // namespace tesmar::studio::model
