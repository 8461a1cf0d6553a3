#include "shell/inspection/client.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <memory>

#include "core/json/reader.hpp"
#include "shell/inspection/socket_io.hpp"

namespace tesmar::shell::inspection {
namespace {

using socket_io::Fd;
// A peer that accepts but never answers (a port taken over after the session ended) must not
// hold the caller forever; a live session answers within its own 30 s time-outs.
constexpr int kClientTimeoutSeconds = 60;
constexpr std::size_t kMaxAnswerBytes = 256u << 20;

std::expected<Fd, InspectionApiError> connect_to(const std::string& listen_addr) {
  const auto colon = listen_addr.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == listen_addr.size()) {
    return std::unexpected(InspectionApiError::io("invalid socket address: " + listen_addr));
  }
  std::string host = listen_addr.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string port = listen_addr.substr(colon + 1);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return std::unexpected(InspectionApiError::io(::gai_strerror(rc)));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
  int last_error = ECONNREFUSED;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    Fd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!fd.valid()) {
      last_error = errno;
      continue;
    }
    if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) == 0) return fd;
    last_error = errno;
  }
  return std::unexpected(InspectionApiError::io(socket_io::error_text(last_error)));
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
