// The POSIX socket layer of the HTTP module: an owning descriptor, IP addresses and socket
// addresses with their text forms and the loopback rule, a bound TCP listener, reads bounded by
// a time-out and whole writes. Everything above it (reading requests, framing answers, the
// accept loop) is written against these few calls.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tesmar::cli::http {

// The system's text for an errno value.
std::string error_text(int err);

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

// An IPv4 or IPv6 address, without a port.
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // the first 4 for IPv4

  // An address literal: dotted IPv4 or IPv6 without brackets; nothing for anything else
  // (host names, brackets, ports, blanks).
  static std::optional<IpAddress> parse(std::string_view text);
  static IpAddress v4_loopback();
  // IPv4 127.0.0.0/8, or exactly ::1. An IPv4-mapped IPv6 address is never loopback.
  bool is_loopback() const;
  // The standard text form ("127.0.0.1", "::1", "::ffff:127.0.0.1").
  std::string text() const;
  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

struct SocketAddress {
  IpAddress ip;
  std::uint16_t port = 0;

  // "a.b.c.d:port" or "[v6]:port"; nothing for host names or a missing port.
  static std::optional<SocketAddress> parse(std::string_view text);
  // "a.b.c.d:port", or the IPv6 address in square brackets and the port.
  std::string text() const;
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// A read from a connection: bytes, the peer's end of stream, a time-out, or an error.
struct ReadResult {
  enum class Kind { Data, Closed, TimedOut, Error };
  Kind kind = Kind::Closed;
  std::size_t size = 0;
  int error = 0;
};

// One accepted (or connected) TCP stream. Reads wait at most the time given; writes are whole
// and wait at most the write time-out per system call.
class Connection {
 public:
  Connection() = default;
  explicit Connection(Fd fd, std::chrono::steady_clock::time_point opened = std::chrono::steady_clock::now())
      : fd_(std::move(fd)), opened_(opened) {}
  int fd() const { return fd_.get(); }
  std::chrono::steady_clock::time_point opened() const { return opened_; }

  ReadResult read(std::span<char> buffer, std::chrono::milliseconds timeout);
  // The whole text; the error text on failure (a peer that went away, a write time-out).
  std::expected<void, std::string> write_all(std::string_view bytes);
  void set_write_timeout(std::chrono::milliseconds timeout);
  // Ends our half of the stream, then reads and drops what the peer still sends for at most
  // `budget` bytes or `time`, so that a closing answer is not lost to a reset caused by unread
  // input. Bounded: a peer that keeps sending is cut off.
  void linger_close(std::size_t budget, std::chrono::milliseconds time);

 private:
  Fd fd_;
  std::chrono::steady_clock::time_point opened_{};
};

// A bound, listening, non-blocking TCP socket.
class Listener {
 public:
  // Binds the address and port (0: the system chooses) and listens. Fails with errno.
  static std::expected<Listener, int> bind(const IpAddress& ip, std::uint16_t port);
  const SocketAddress& local_address() const { return local_; }
  int fd() const { return fd_.get(); }
  // One waiting connection, or nothing when none waits (or accepting failed).
  std::optional<Fd> accept_one();

 private:
  Fd fd_;
  SocketAddress local_;
};

// A blocking TCP connection to `address`, with read and write time-outs; errno on failure.
std::expected<Connection, int> connect_to(const SocketAddress& address, std::chrono::milliseconds timeout);

}  // namespace tesmar::cli::http
