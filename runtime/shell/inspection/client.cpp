#include "shell/inspection/client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <cstdint>

#include "core/json/reader.hpp"
#include "shell/inspection/socket_io.hpp"

namespace tesmar::shell::inspection {
namespace {

using socket_io::Fd;
// A peer that accepts but never answers (a port taken over after the session ended) must not
// hold the caller forever; a live session answers within its own 30 s time-outs.
constexpr int kClientTimeoutSeconds = 60;
constexpr std::size_t kMaxAnswerBytes = 256u << 20;

// Only a numeric loopback address is ever connected to: the request carries the session's
// access token, which must not leave the machine whatever a descriptor says.
std::expected<Fd, InspectionApiError> connect_to(const std::string& listen_addr) {
  const auto colon = listen_addr.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == listen_addr.size()) {
    return std::unexpected(InspectionApiError::io("invalid socket address: " + listen_addr));
  }
  std::string host = listen_addr.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string port_text = listen_addr.substr(colon + 1);
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port == 0 || port > 65535) {
    return std::unexpected(InspectionApiError::io("invalid socket address: " + listen_addr));
  }
  sockaddr_storage storage{};
  socklen_t length = 0;
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    if ((ntohl(v4.s_addr) >> 24) != 127) {
      return std::unexpected(InspectionApiError::io("inspection address is not a loopback address: " + listen_addr));
    }
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_addr = v4;
    a->sin_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6)) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_addr = v6;
    a->sin6_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof(sockaddr_in6);
  } else {
    return std::unexpected(InspectionApiError::io("inspection address is not a loopback address: " + listen_addr));
  }
  Fd fd(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::unexpected(InspectionApiError::io(socket_io::error_text(errno)));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    return std::unexpected(InspectionApiError::io(socket_io::error_text(errno)));
  }
  return fd;
}

}  // namespace

std::expected<core::json::Value, InspectionApiError> send_request_json(const InspectionDescriptor& descriptor,
                                                                       const InspectionRequest& request) {
  auto stream = connect_to(descriptor.listen_addr);
  if (!stream) return std::unexpected(stream.error());
  socket_io::set_timeouts(stream->get(), kClientTimeoutSeconds);
  auto text = encode_request(InspectionRequestEnvelope::for_descriptor(descriptor, request));
  if (!text) return std::unexpected(text.error());
  if (auto w = socket_io::write_all(stream->get(), *text); !w)
    return std::unexpected(InspectionApiError::io(w.error()));
  if (::shutdown(stream->get(), SHUT_WR) != 0)
    return std::unexpected(InspectionApiError::io(socket_io::error_text(errno)));
  auto answer = socket_io::read_all(stream->get(), kMaxAnswerBytes);
  if (!answer) return std::unexpected(InspectionApiError::io(answer.error()));
  auto value = core::json::parse(*answer, {.duplicates = core::json::DuplicateKeys::LaterWins});
  if (!value) {
    return std::unexpected(
        InspectionApiError::coding(InspectionApiError::Kind::DecodeResponse, core::json::message(value.error())));
  }
  return std::move(*value);
}

std::expected<InspectionResponse, InspectionApiError> send_request(const InspectionDescriptor& descriptor,
                                                                   const InspectionRequest& request) {
  auto value = send_request_json(descriptor, request);
  if (!value) return std::unexpected(value.error());
  return decode_answer_value(*value);
}

}  // namespace tesmar::shell::inspection
