// The per-user credential file: one JSON object {"secrets": {account: secret}}. Secrets are
// read only from a regular file that the current user owns and nobody else may access; every
// write goes to a fresh 0600 file beside it that replaces the old one by rename, under an
// exclusive lock, so a reader never sees half a file and two writers never lose an entry.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "core/host/file.hpp"
#include "core/json/json.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/text/utf8.hpp"
#include "shell/credentials/credential_store.hpp"

namespace tesmar::shell::credentials {
namespace {

using Kind = CredentialStoreError::Kind;
using Secrets = std::map<std::string, std::string, std::less<>>;

std::unexpected<CredentialStoreError> inaccessible(std::string cause) {
  return std::unexpected(CredentialStoreError{Kind::Inaccessible, std::move(cause)});
}
std::unexpected<CredentialStoreError> failed(std::string cause) {
  return std::unexpected(CredentialStoreError{Kind::OperationFailed, std::move(cause)});
}
std::string quoted(const std::string& path) { return "'" + path + "'"; }

using Fd = core::host::UniqueFd;

std::string parent_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates the directory chain; directories made here are private to the user.
std::expected<void, CredentialStoreError> make_dirs(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return inaccessible(quoted(dir) + " is not a directory");
    return {};
  }
  if (dir != "/" && dir != ".") {
    if (auto r = make_dirs(parent_of(dir)); !r) return r;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return inaccessible("cannot create " + quoted(dir) + ": " + std::strerror(errno));
  }
  return {};
}

// Reads the file when it exists; refuses one that is not the user's own private regular file.
std::expected<Secrets, CredentialStoreError> read_secrets(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) {
    if (errno == ENOENT) return Secrets{};
    return inaccessible("cannot open " + quoted(path) + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return inaccessible("cannot stat " + quoted(path) + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return inaccessible(quoted(path) + " is not a regular file");
  if (st.st_uid != ::geteuid()) return inaccessible(quoted(path) + " belongs to another user");
  if ((st.st_mode & 077) != 0) {
    return inaccessible(quoted(path) + " is accessible by group or others; make it private with chmod 600");
  }
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return inaccessible("cannot read " + quoted(path) + ": " + std::strerror(errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (core::text::is_blank(text)) return Secrets{};
  // The reader's own message may quote the file's bytes, which are secrets: it is not shown.
  const auto malformed = [&] { return failed(quoted(path) + " is not a valid credential file"); };
  auto doc = core::json::parse(text);
  if (!doc || !doc->is_object()) return malformed();
  const core::json::Value* secrets = doc->find("secrets");
  if (secrets == nullptr) return Secrets{};
  if (!secrets->is_object()) return malformed();
  Secrets out;
  for (const auto& [account, value] : secrets->as_object()) {
    if (!value.is_string()) return malformed();
    out.emplace(account, value.as_string());
  }
  return out;
}

std::expected<void, CredentialStoreError> write_secrets(const std::string& path, const Secrets& secrets) {
  core::json::Writer w(core::json::Layout::Pretty);
  w.begin_object();
  w.key("secrets");
  w.begin_object();
  for (const auto& [account, secret] : secrets) w.member(account, secret);
  w.end_object();
  w.end_object();
  std::string text = w.take_text();
  text += '\n';

  const std::string tmp = path + ".tmp-" + std::to_string(::getpid());
  ::unlink(tmp.c_str());
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return inaccessible("cannot create " + quoted(tmp) + ": " + std::strerror(errno));
  // The mode given to open is narrowed by the umask only, never widened; set it exactly.
  if (::fchmod(fd.get(), 0600) != 0) {
    ::unlink(tmp.c_str());
    return failed("cannot set the mode of " + quoted(tmp) + ": " + std::strerror(errno));
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::unlink(tmp.c_str());
      return failed("cannot write " + quoted(tmp) + ": " + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return failed("cannot replace " + quoted(path) + ": " + std::strerror(err));
  }
  return {};
}

// Holds an exclusive lock on "<path>.lock" for one read-modify-write.
class WriteLock {
 public:
  static std::expected<WriteLock, CredentialStoreError> take(const std::string& path) {
    const std::string lock_path = path + ".lock";
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return inaccessible("cannot open " + quoted(lock_path) + ": " + std::strerror(errno));
    WriteLock lock(fd);
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) return inaccessible("cannot lock " + quoted(lock_path) + ": " + std::strerror(errno));
    }
    return lock;
  }
  WriteLock(WriteLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  WriteLock& operator=(WriteLock&&) = delete;
  ~WriteLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  explicit WriteLock(int fd) : fd_(fd) {}
  int fd_;
};

template <class Change>
std::expected<void, CredentialStoreError> update(const std::string& path, Change&& change) {
  if (auto r = make_dirs(parent_of(path)); !r) return r;
  auto lock = WriteLock::take(path);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto secrets = read_secrets(path);
  if (!secrets) return std::unexpected(std::move(secrets.error()));
  if (!change(*secrets)) return {};
  return write_secrets(path, *secrets);
}

}  // namespace

std::expected<std::string, CredentialStoreError> FileCredentialSecretStore::default_path() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/tesmar/credentials.json";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/')
    return inaccessible("neither XDG_CONFIG_HOME nor HOME names an absolute directory");
  return std::string(home) + "/.config/tesmar/credentials.json";
}

std::expected<std::optional<std::string>, CredentialStoreError> FileCredentialSecretStore::load_secret(
    std::string_view account) const {
  auto secrets = read_secrets(path_);
  if (!secrets) return std::unexpected(std::move(secrets.error()));
  const auto it = secrets->find(account);
  if (it == secrets->end() || core::text::is_blank(it->second)) return std::optional<std::string>();
  return std::optional(it->second);
}

std::expected<void, CredentialStoreError> FileCredentialSecretStore::store_secret(std::string_view account,
                                                                                  std::string_view secret) const {
  if (core::text::is_blank(secret))
    return std::unexpected(CredentialStoreError{Kind::BlankSecret, std::string(account)});
  if (!core::text::is_valid_utf8(secret)) return failed("secrets must be UTF-8 text");
  return update(path_, [&](Secrets& s) {
    s.insert_or_assign(std::string(account), std::string(secret));
    return true;
  });
}

std::expected<void, CredentialStoreError> FileCredentialSecretStore::delete_secret(std::string_view account) const {
  return update(path_, [&](Secrets& s) {
    const auto it = s.find(account);
    if (it == s.end()) return false;
    s.erase(it);
    return true;
  });
}

}  // namespace tesmar::shell::credentials
