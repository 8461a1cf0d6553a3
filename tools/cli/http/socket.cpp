#include "cli/http/socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

namespace tesmar::cli::http {
namespace {

int poll_timeout(std::chrono::milliseconds timeout) {
  if (timeout.count() <= 0) return 0;
  if (timeout.count() > 24 * 3600 * 1000) return 24 * 3600 * 1000;
  return static_cast<int>(timeout.count());
}

void set_socket_timeout(int fd, int option, std::chrono::milliseconds timeout) {
  const auto ms = timeout.count() < 0 ? 0 : timeout.count();
  timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

sockaddr_storage to_sockaddr(const IpAddress& ip, std::uint16_t port, socklen_t& length) {
  sockaddr_storage storage{};
  if (ip.v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    std::memcpy(&a->sin6_addr, ip.bytes.data(), 16);
    length = sizeof(sockaddr_in6);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    std::memcpy(&a->sin_addr, ip.bytes.data(), 4);
    length = sizeof(sockaddr_in);
  }
  return storage;
}

std::optional<SocketAddress> from_sockaddr(const sockaddr_storage& storage) {
  SocketAddress out;
  if (storage.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&storage);
    out.ip.v6 = true;
    std::memcpy(out.ip.bytes.data(), &a->sin6_addr, 16);
    out.port = ntohs(a->sin6_port);
    return out;
  }
  if (storage.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&storage);
    std::memcpy(out.ip.bytes.data(), &a->sin_addr, 4);
    out.port = ntohs(a->sin_port);
    return out;
  }
  return std::nullopt;
}

}  // namespace

std::string error_text(int err) { return std::error_code(err, std::generic_category()).message(); }

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    reset();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  const std::string s(text);
  IpAddress ip;
  if (s.find(':') == std::string::npos) {
    in_addr a{};
    if (::inet_pton(AF_INET, s.c_str(), &a) != 1) return std::nullopt;
    std::memcpy(ip.bytes.data(), &a, 4);
    return ip;
  }
  in6_addr a{};
  if (::inet_pton(AF_INET6, s.c_str(), &a) != 1) return std::nullopt;
  ip.v6 = true;
  std::memcpy(ip.bytes.data(), &a, 16);
  return ip;
}

IpAddress IpAddress::v4_loopback() {
  IpAddress ip;
  ip.bytes[0] = 127;
  ip.bytes[3] = 1;
  return ip;
}

bool IpAddress::is_loopback() const {
  if (!v6) return bytes[0] == 127;
  for (std::size_t i = 0; i < 15; ++i) {
    if (bytes[i] != 0) return false;
  }
  return bytes[15] == 1;
}

std::string IpAddress::text() const {
  char buffer[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buffer, sizeof buffer);
  return buffer;
}

std::optional<SocketAddress> SocketAddress::parse(std::string_view text) {
  std::string_view host;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    if (host.find(':') == std::string_view::npos) return std::nullopt;  // brackets hold IPv6 only
  } else {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (port.empty() || port.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (ec != std::errc() || ptr != port.data() + port.size() || value > 65535) return std::nullopt;
  auto ip = IpAddress::parse(host);
  if (!ip) return std::nullopt;
  return SocketAddress{*ip, static_cast<std::uint16_t>(value)};
}

std::string SocketAddress::text() const {
  const std::string host = ip.text();
  return ip.v6 ? "[" + host + "]:" + std::to_string(port) : host + ":" + std::to_string(port);
}

ReadResult Connection::read(std::span<char> buffer, std::chrono::milliseconds timeout) {
  for (;;) {
    pollfd p{fd_.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, poll_timeout(timeout));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return {ReadResult::Kind::Error, 0, errno};
    }
    if (ready == 0) return {ReadResult::Kind::TimedOut, 0, 0};
    const ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n > 0) return {ReadResult::Kind::Data, static_cast<std::size_t>(n), 0};
    if (n == 0) return {ReadResult::Kind::Closed, 0, 0};
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return {ReadResult::Kind::Error, 0, errno};
  }
}

std::expected<void, std::string> Connection::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error_text(errno));
    }
    if (n == 0) return std::unexpected(std::string("failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void Connection::set_write_timeout(std::chrono::milliseconds timeout) {
  set_socket_timeout(fd_.get(), SO_SNDTIMEO, timeout);
}

void Connection::linger_close(std::size_t budget, std::chrono::milliseconds time) {
  ::shutdown(fd_.get(), SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + time;
  char sink[4096];
  while (budget > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    auto r = read(std::span<char>(sink, std::min(sizeof sink, budget)), left);
    if (r.kind != ReadResult::Kind::Data) break;
    budget -= r.size;
  }
  fd_.reset();
}

std::expected<Listener, int> Listener::bind(const IpAddress& ip, std::uint16_t port) {
  Fd fd(::socket(ip.v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::unexpected(errno);
  const int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (ip.v6) ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  socklen_t length = 0;
  const sockaddr_storage address = to_sockaddr(ip, port, length);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) return std::unexpected(errno);
  if (::listen(fd.get(), SOMAXCONN) != 0) return std::unexpected(errno);
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return std::unexpected(errno);
  sockaddr_storage bound{};
  socklen_t bound_length = sizeof bound;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &bound_length) != 0) return std::unexpected(errno);
  auto local = from_sockaddr(bound);
  if (!local) return std::unexpected(EAFNOSUPPORT);
  Listener listener;
  listener.fd_ = std::move(fd);
  listener.local_ = *local;
  return listener;
}

std::optional<Fd> Listener::accept_one() {
  const int fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return std::nullopt;
  return Fd(fd);
}

std::expected<Connection, int> connect_to(const SocketAddress& address, std::chrono::milliseconds timeout) {
  Fd fd(::socket(address.ip.v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::unexpected(errno);
  set_socket_timeout(fd.get(), SO_RCVTIMEO, timeout);
  set_socket_timeout(fd.get(), SO_SNDTIMEO, timeout);
  socklen_t length = 0;
  const sockaddr_storage target = to_sockaddr(address.ip, address.port, length);
  for (;;) {
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&target), length) == 0) break;
    if (errno == EINTR) continue;
    return std::unexpected(errno);
  }
  return Connection(std::move(fd));
}

}  // namespace tesmar::cli::http
