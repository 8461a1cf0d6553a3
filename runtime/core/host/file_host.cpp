#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "core/host/file.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::core::host {

std::string system_error_text(int code) { return std::error_code(code, std::generic_category()).message(); }

std::string os_error_text(int code) { return system_error_text(code) + " (os error " + std::to_string(code) + ")"; }

std::string message(const FileError& e) {
  if (e.kind == FileError::Kind::NotUtf8) return "stream did not contain valid UTF-8";
  return system_error_text(e.code);
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::expected<std::string, FileError> read_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(FileError{FileError::Kind::Open, errno});
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FileError{FileError::Kind::Read, errno});
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::expected<std::string, FileError> read_text_file(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (bytes && !text::is_valid_utf8(*bytes)) return std::unexpected(FileError{FileError::Kind::NotUtf8, 0});
  return bytes;
}

namespace {
// Separates the fresh files of two writers in one process; the process id separates processes.
std::atomic<std::uint64_t> g_next_fresh_file{0};
}  // namespace

std::expected<void, int> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path fresh = path;
  fresh += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(g_next_fresh_file.fetch_add(1));
  UniqueFd fd(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd.valid()) return std::unexpected(errno);
  const auto fail = [&](int code) -> std::expected<void, int> {
    fd.reset();
    ::unlink(fresh.c_str());
    return std::unexpected(code);
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);
  if (::rename(fresh.c_str(), path.c_str()) != 0) return fail(errno);
  return {};
}

}  // namespace tesmar::core::host
