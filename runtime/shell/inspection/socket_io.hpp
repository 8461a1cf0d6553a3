// The small POSIX socket layer shared by the inspection server and client: an owning descriptor,
// whole writes, reads to the end of the stream, and the system's error texts.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/host/file.hpp"

namespace tesmar::shell::inspection::socket_io {

using Fd = core::host::UniqueFd;

inline std::string error_text(int err) { return core::host::system_error_text(err); }

inline void set_timeouts(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The whole text, repeating writes interrupted by a signal; the error text on failure.
[[nodiscard]] inline std::expected<void, std::string> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error_text(errno));
    }
    if (n == 0) return std::unexpected(std::string("failed to write whole buffer"));
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Everything up to the end of the stream; `limit` bytes at most (more is an error).
[[nodiscard]] inline std::expected<std::string, std::string> read_all(int fd, std::size_t limit) {
  std::string out;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error_text(errno));
    }
    if (n == 0) return out;
    if (out.size() + static_cast<std::size_t>(n) > limit) {
      return std::unexpected("message exceeds " + std::to_string(limit) + " bytes");
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// Everything up to the end of the stream, `limit` bytes at most, all of it by `deadline`: a
// peer that trickles its bytes cannot hold the reader longer than that, however it paces them.
[[nodiscard]] inline std::expected<std::string, std::string> read_all_by(
    int fd, std::size_t limit, std::chrono::steady_clock::time_point deadline) {
  std::string out;
  char buffer[16384];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(std::string("timed out reading the whole message"));
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error_text(errno));
    }
    if (ready == 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return std::unexpected(error_text(errno));
    }
    if (n == 0) return out;
    if (out.size() + static_cast<std::size_t>(n) > limit) {
      return std::unexpected("message exceeds " + std::to_string(limit) + " bytes");
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace tesmar::shell::inspection::socket_io
