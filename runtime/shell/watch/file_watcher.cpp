#include "shell/watch/file_watcher.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>
#include <utility>

#include "shell/manifest/manifest.hpp"

namespace tesmar::shell::watch {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Every kind of change counts; what changed is decided by the paths alone.
constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                  IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// The app's own state folder: the store and the session descriptor live there.
constexpr std::string_view kStateFolder = ".tesmar";

WatchError platform(std::string error) { return {WatchError::Kind::Platform, std::move(error)}; }
std::string system_text(int err) { return std::error_code(err, std::generic_category()).message(); }

bool lies_within(const fs::path& dir, const fs::path& path) {
  const auto d = manifest::path_components(dir.native());
  const auto p = manifest::path_components(path.native());
  return d.size() <= p.size() && std::equal(d.begin(), d.end(), p.begin());
}

struct ComponentLess {
  bool operator()(const fs::path& a, const fs::path& b) const {
    return manifest::path_components(a.native()) < manifest::path_components(b.native());
  }
};

}  // namespace

std::string message(const WatchError& e) {
  if (e.kind == WatchError::Kind::ChannelClosed) return "watcher channel closed unexpectedly";
  return "failed to start watcher: " + e.error;
}

std::string normalize_path(const fs::path& path) {
  std::string out;
  for (const auto& part : path) {
    if (part.empty()) continue;  // what a trailing separator leaves
    const std::string text = part.native();
    if (!out.empty() && out != "/") out += '/';
    out += text;
  }
  return out;
}

std::vector<std::string> WatchedChange::relative_paths(const fs::path& app_dir) const {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back(manifest::render_relative_path(app_dir.native(), p.path.native()));
  return out;
}

std::optional<std::vector<fs::path>> extract_relevant_paths(const WatchEvent& event,
                                                            const manifest::LoadedManifest& manifest) {
  std::set<fs::path, ComponentLess> found;
  for (const auto& path : event.paths) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    const bool gone = ec || status.type() == fs::file_type::not_found;
    if ((!gone && fs::is_directory(status)) || (gone && event.directory)) {
      if (lies_within(path, manifest.manifest_path())) found.insert(manifest.manifest_path());
      for (const auto& [kind, files] : manifest.files()) {
        for (const auto& file : files) {
          if (lies_within(path, file)) found.insert(file);
        }
      }
    } else if (gone || fs::is_regular_file(status)) {
      if (manifest.classify_path(path.native())) found.insert(path);
    }
  }
  if (found.empty()) return std::nullopt;
  return std::vector<fs::path>(found.begin(), found.end());
}

std::expected<FileWatcher, WatchError> FileWatcher::create(const fs::path& app_dir) {
  std::error_code ec;
  const auto status = fs::status(app_dir, ec);
  if (ec) return std::unexpected(platform(ec.message()));
  if (!fs::is_directory(status)) return std::unexpected(platform(system_text(ENOTDIR)));
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return std::unexpected(platform(system_text(errno)));
  FileWatcher watcher(fd, app_dir);
  if (auto watched = watcher.watch_tree(app_dir, false); !watched) return std::unexpected(watched.error());
  return watcher;
}

std::expected<void, WatchError> FileWatcher::watch_tree(const fs::path& dir, bool report_contents) {
  // A work list instead of recursion: folder depth is the user's, not bounded by the stack.
  std::vector<fs::path> todo{dir};
  while (!todo.empty()) {
    fs::path folder = std::move(todo.back());
    todo.pop_back();
    const int wd = ::inotify_add_watch(fd_.get(), folder.c_str(), kEvents | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (wd < 0) {
      // A folder that vanished (or turned into something else) before it was watched is no error.
      if (errno == ENOENT || errno == ENOTDIR) continue;
      return std::unexpected(platform(system_text(errno)));
    }
    folders_[wd] = folder;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const auto& path = it->path();
      const auto type = it->symlink_status(ec).type();
      if (ec) {
        ec.clear();
        continue;
      }
      if (type == fs::file_type::directory) {
        if (folder == root_ && path.filename() == kStateFolder) continue;
        todo.push_back(path);
      } else if (report_contents && type == fs::file_type::regular) {
        pending_.push_back({{path}, false});
      }
    }
  }
  return {};
}

std::expected<void, WatchError> FileWatcher::read_events() {
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
      return std::unexpected(platform(system_text(errno)));
    }
    if (n == 0) return std::unexpected(WatchError{WatchError::Kind::ChannelClosed, {}});
    for (ssize_t offset = 0; offset < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + offset);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (e->mask & IN_Q_OVERFLOW) {
        // Events were lost: the app folder itself stands for every file of the app.
        pending_.push_back({{root_}, true});
        continue;
      }
      const auto folder = folders_.find(e->wd);
      if (folder == folders_.end()) continue;
      if (e->mask & IN_IGNORED) {
        const bool root_gone = folder->second == root_;
        folders_.erase(folder);
        if (root_gone) return std::unexpected(platform("the app directory " + root_.string() + " is gone"));
        continue;
      }
      const bool directory = (e->mask & IN_ISDIR) != 0;
      if (e->len == 0 || e->name[0] == '\0') {
        pending_.push_back({{folder->second}, true});
        continue;
      }
      const std::string name(e->name);
      if (folder->second == root_ && name == kStateFolder) continue;
      fs::path path = folder->second / name;
      if (directory && (e->mask & (IN_CREATE | IN_MOVED_TO))) {
        // New folders are watched as they appear; a folder that cannot be watched any more
        // (the system's watch limit) still reports what it held now.
        (void)watch_tree(path, true);
      }
      pending_.push_back({{std::move(path)}, directory});
    }
  }
}

std::expected<std::optional<WatchEvent>, WatchError> FileWatcher::next_event(Clock::time_point deadline) {
  for (;;) {
    if (!pending_.empty()) {
      WatchEvent event = std::move(pending_.front());
      pending_.pop_front();
      return event;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(platform(system_text(errno)));
    }
    if (ready == 0) continue;
    if (auto read = read_events(); !read) return std::unexpected(read.error());
  }
}

std::expected<std::optional<WatchedChange>, WatchError> FileWatcher::poll_change(
    const manifest::LoadedManifest& manifest, std::chrono::milliseconds wait, std::chrono::milliseconds window) {
  // The first wait is one deadline: a stream of events that matter to nothing (or a burst of
  // them) cannot keep the caller from its next turn.
  std::vector<fs::path> collected;
  const auto first_deadline = Clock::now() + wait;
  for (;;) {
    auto event = next_event(first_deadline);
    if (!event) return std::unexpected(event.error());
    if (!*event) return std::nullopt;
    if (auto relevant = extract_relevant_paths(**event, manifest)) {
      collected = std::move(*relevant);
      break;
    }
  }
  // The window is fixed at the first relevant event; later events do not extend it.
  const auto window_end = Clock::now() + window;
  for (;;) {
    auto event = next_event(window_end);
    if (!event) return std::unexpected(event.error());
    if (!*event) break;
    if (auto relevant = extract_relevant_paths(**event, manifest)) {
      collected.insert(collected.end(), relevant->begin(), relevant->end());
    }
  }

  WatchedChange change;
  std::set<fs::path, ComponentLess> seen;
  std::set<manifest::SourceKind> kinds;
  for (auto& path : collected) {
    if (!seen.insert(path).second) continue;
    const auto kind = manifest.classify_path(path.native());
    if (!kind) continue;
    kinds.insert(*kind);
    change.paths.push_back({std::move(path), *kind});
  }
  if (change.paths.empty()) return std::nullopt;
  change.kinds.assign(kinds.begin(), kinds.end());
  change.reload_path = *manifest::reload_path_for_changes(change.kinds);
  return change;
}

}  // namespace tesmar::shell::watch
