// Host-only helpers of the operating system that many modules need: reading a whole file, the
// owning file descriptor and the system's error texts. Never part of the WebAssembly guest (the
// sources are *_host.cpp); callers turn FileError into their own module's error.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace tesmar::core::host {

struct FileError {
  enum class Kind : std::uint8_t { Open, Read, NotUtf8 };
  Kind kind = Kind::Open;
  int code = 0;  // the system's error number of Open and Read
  friend bool operator==(const FileError&, const FileError&) = default;
};

// The system's text of the error number, as strerror gives it ("No such file or directory").
std::string system_error_text(int code);
// The same followed by " (os error <code>)", the form the composition reports write.
std::string os_error_text(int code);
// NotUtf8: "stream did not contain valid UTF-8"; Open and Read: system_error_text(code).
std::string message(const FileError& e);

// The whole file's bytes.
[[nodiscard]] std::expected<std::string, FileError> read_file(const std::filesystem::path& path);
// The whole file, which must be valid UTF-8.
[[nodiscard]] std::expected<std::string, FileError> read_text_file(const std::filesystem::path& path);

// Writes `bytes` as the whole file at `path` so that no reader ever sees part of it: a fresh
// file beside the target, written, synced and renamed over it. On failure the fresh file is
// removed and an earlier file at `path` stays as it was. The folder must exist. The error is the
// system's error number.
[[nodiscard]] std::expected<void, int> replace_file(const std::filesystem::path& path, std::string_view bytes);

// An owning file descriptor: closed when it goes, moved but never copied.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes the descriptor held, then holds `fd`.
  void reset(int fd = -1);
  // Hands the descriptor over without closing it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

}  // namespace tesmar::core::host
