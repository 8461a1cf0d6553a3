// The file watcher of a `dev` session: it watches a whole app directory (every folder at any
// depth, new folders as they appear) with Linux's inotify, keeps only the paths that belong to
// the app (the manifest and the files its path globs select), merges the changes that arrive
// close together into one `WatchedChange`, and names the one reload that covers them. The
// app's own `.tesmar/` folder (store, descriptor) is never watched, so the session's writes
// never wake it; a kernel queue overflow stands for a change of everything. Called by the
// session's watch thread only: one receiver, no locking.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/host/file.hpp"
#include "shell/manifest/loaded_manifest.hpp"
#include "shell/manifest/manifest_error.hpp"

namespace tesmar::shell::watch {

struct WatchError {
  enum class Kind : std::uint8_t { Platform, ChannelClosed };
  Kind kind = Kind::Platform;
  std::string error;  // the platform's own description
};
// "failed to start watcher: {}" or "watcher channel closed unexpectedly".
std::string message(const WatchError& e);

// One change as the platform reports it. Only the paths are read; `directory` says the path
// was a folder when the event happened (it may be gone by the time the event is read).
struct WatchEvent {
  std::vector<std::filesystem::path> paths;
  bool directory = false;
};

struct WatchedPath {
  std::filesystem::path path;  // absolute
  manifest::SourceKind kind;
  friend bool operator==(const WatchedPath&, const WatchedPath&) = default;
};

// One debounced change: its paths in the order first reported, their distinct kinds (manifest
// first, fixtures last) and the reload of the highest precedence among them.
struct WatchedChange {
  std::vector<WatchedPath> paths;
  std::vector<manifest::SourceKind> kinds;
  manifest::ReloadPath reload_path = manifest::ReloadPath::ManifestReload;

  // Each path relative to the app directory, "/"-separated; a path outside it whole.
  std::vector<std::string> relative_paths(const std::filesystem::path& app_dir) const;
};

// The texts of a path's components joined with "/" ("ontology//a.dh/" gives "ontology/a.dh").
std::string normalize_path(const std::filesystem::path& path);

// The paths of one event that matter to the app, sorted component by component and without
// repeats; none when nothing matters. A folder (existing, or reported as one) stands for the
// manifest and every loaded source file beneath it.
std::optional<std::vector<std::filesystem::path>> extract_relevant_paths(const WatchEvent& event,
                                                                         const manifest::LoadedManifest& manifest);

class FileWatcher {
 public:
  // Starts watching `app_dir` and every folder below it (but its `.tesmar`).
  [[nodiscard]] static std::expected<FileWatcher, WatchError> create(const std::filesystem::path& app_dir);

  FileWatcher(FileWatcher&& other) noexcept = default;
  FileWatcher& operator=(FileWatcher&&) = delete;

  // Waits up to `wait` in all for the first relevant event (irrelevant ones do not extend the
  // wait), then collects further events for the fixed `window`, and answers the merged change,
  // or nothing when no relevant path was reported.
  [[nodiscard]] std::expected<std::optional<WatchedChange>, WatchError> poll_change(
      const manifest::LoadedManifest& manifest, std::chrono::milliseconds wait, std::chrono::milliseconds window);

  // The next event reported before `deadline`, or nothing at the deadline.
  [[nodiscard]] std::expected<std::optional<WatchEvent>, WatchError> next_event(
      std::chrono::steady_clock::time_point deadline);

 private:
  explicit FileWatcher(int fd, std::filesystem::path root) : fd_(fd), root_(std::move(root)) {}
  // Watches `dir` and the folders below it; the regular files found on the way are reported
  // as events, since they may have appeared before their folder was watched.
  [[nodiscard]] std::expected<void, WatchError> watch_tree(const std::filesystem::path& dir, bool report_contents);
  [[nodiscard]] std::expected<void, WatchError> read_events();

  core::host::UniqueFd fd_;
  std::filesystem::path root_;
  std::map<int, std::filesystem::path> folders_;  // watch descriptor to folder
  std::deque<WatchEvent> pending_;
};

}  // namespace tesmar::shell::watch
