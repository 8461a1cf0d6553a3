#include <fcntl.h>
#include <unistd.h>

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

}  // namespace tesmar::core::host
