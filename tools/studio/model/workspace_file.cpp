#include "studio/model/workspace_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tesmar::studio::model {
namespace {

namespace fs = std::filesystem;
using Kind = WorkspaceFileError::Kind;

std::unexpected<WorkspaceFileError> fail(Kind kind, const fs::path& path, std::string detail) {
  return std::unexpected(WorkspaceFileError{kind, path, std::move(detail)});
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] == '\0') return std::nullopt;
  return std::string(v);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::expected<void, std::string> make_private_dirs(const fs::path& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return std::unexpected("'" + dir.string() + "' is not a directory");
    return {};
  }
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto r = make_private_dirs(dir.parent_path()); !r) return r;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("cannot create '" + dir.string() + "': " + std::strerror(errno));
  return {};
}

std::expected<void, std::string> write_all(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(std::string(std::strerror(errno)));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::string message(const WorkspaceFileError& e) {
  const std::string where = "workspace list '" + e.path.string() + "'";
  switch (e.kind) {
    case Kind::NoConfigDir:
      return "the workspace list has no place: set HOME or TESMAR_STUDIO_CONFIG_DIR";
    case Kind::Read:
      return where + " could not be read: " + e.detail;
    case Kind::Decode:
      return where + " is not valid: " + e.detail;
    case Kind::Write:
      return where + " could not be written: " + e.detail;
  }
  return e.detail;
}

std::optional<fs::path> workspace_config_path() {
  if (auto dir = env("TESMAR_STUDIO_CONFIG_DIR")) return fs::path(*dir) / "workspaces.json";
  auto home = env("HOME");
  if (!home) home = env("USERPROFILE");
  if (!home) return std::nullopt;
  return fs::path(*home) / ".tesmar-studio" / "workspaces.json";
}

std::expected<WorkspaceConfig, WorkspaceFileError> read_workspace_config(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return WorkspaceConfig{};
    return fail(Kind::Read, path, std::strerror(errno));
  }
  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Kind::Read, path, std::strerror(errno));
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  auto config = workspace_config_from_text(text);
  if (!config) return fail(Kind::Decode, path, core::json::message(config.error()));
  return std::move(*config);
}

std::expected<void, WorkspaceFileError> write_workspace_config(const fs::path& path, const WorkspaceConfig& config) {
  auto text = workspace_config_to_json(config);
  if (!text) return fail(Kind::Write, path, text.error().text);
  if (auto r = make_private_dirs(path.parent_path()); !r) return fail(Kind::Write, path, r.error());

  const fs::path tmp = path.string() + ".tmp-" + std::to_string(::getpid());
  ::unlink(tmp.c_str());
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return fail(Kind::Write, path, "cannot create '" + tmp.string() + "': " + std::strerror(errno));
  // The umask can only narrow the mode given to open; set it exactly.
  auto written =
      ::fchmod(fd.get(), 0600) == 0 ? write_all(fd.get(), *text) : std::unexpected(std::string(std::strerror(errno)));
  if (written && ::fsync(fd.get()) != 0) written = std::unexpected(std::string(std::strerror(errno)));
  if (written && ::rename(tmp.c_str(), path.c_str()) != 0) written = std::unexpected(std::string(std::strerror(errno)));
  if (!written) {
    ::unlink(tmp.c_str());
    return fail(Kind::Write, path, written.error());
  }
  return {};
}

WorkspaceConfig load_workspace_config() {
  const auto path = workspace_config_path();
  if (!path) return {};
  auto config = read_workspace_config(*path);
  if (config) return std::move(*config);
  if (config.error().kind == Kind::Decode) {
    const fs::path aside = path->string() + ".corrupt";
    std::error_code ec;
    fs::rename(*path, aside, ec);
  }
  return {};
}

std::expected<void, WorkspaceFileError> save_workspace_config(const WorkspaceConfig& config) {
  const auto path = workspace_config_path();
  if (!path) return fail(Kind::NoConfigDir, {}, {});
  return write_workspace_config(*path, config);
}

bool sync_bundled_examples(WorkspaceConfig& config, std::span<const BundledExampleMeta> catalog) {
  const auto before = config.bundled_examples;
  for (const auto& entry : catalog) config.upsert_bundled_example(entry);
  return config.bundled_examples != before;
}

}  // namespace tesmar::studio::model
