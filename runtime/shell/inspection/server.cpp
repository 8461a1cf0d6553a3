#include "shell/inspection/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "shell/inspection/socket_io.hpp"

namespace tesmar::shell::inspection {

struct InspectionServer::Shared {
  InspectionHandler handler;
  std::shared_ptr<std::atomic<unsigned>> in_flight = std::make_shared<std::atomic<unsigned>>(0);
  InspectionProtocolContext context;
  redaction::RedactionPolicy policy;
  std::string access_token;
  InspectionServerLimits limits;
  // Threads that finish refused connections (see `refuse_busy`).
  std::shared_ptr<std::atomic<unsigned>> draining = std::make_shared<std::atomic<unsigned>>(0);
};

namespace {

using socket_io::Fd;
constexpr auto kAcceptPause = std::chrono::milliseconds(50);
constexpr int kRequestTimeoutSeconds = 30;

InspectionApiError io_error(int err) { return InspectionApiError::io(socket_io::error_text(err)); }

// A fresh random token from the system's generator, as 64 hexadecimal digits.
std::expected<std::string, InspectionApiError> fresh_access_token() {
  std::ifstream random("/dev/urandom", std::ios::binary);
  unsigned char bytes[32];
  if (!random.read(reinterpret_cast<char*>(bytes), sizeof bytes)) {
    return std::unexpected(InspectionApiError::io("could not read the system's random source"));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 15]);
  }
  return token;
}

// Compares without stopping at the first difference, so timing tells nothing about the token.
bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::expected<void, InspectionApiError> write_response(int fd, const InspectionWireEnvelope& envelope,
                                                       const redaction::RedactionPolicy& policy) {
  auto text = encode_answer(envelope, policy);
  if (!text) return std::unexpected(text.error());
  if (auto w = socket_io::write_all(fd, *text); !w) return std::unexpected(InspectionApiError::io(w.error()));
  return {};
}

// The request of one connection, or why it cannot be served.
std::expected<InspectionRequest, InspectionApiError> read_request(int fd, std::string_view access_token,
                                                                  const InspectionServerLimits& limits) {
  auto bytes = socket_io::read_all_by(fd, limits.max_request_bytes,
                                      std::chrono::steady_clock::now() + limits.request_read_deadline);
  if (!bytes) return std::unexpected(InspectionApiError::io(bytes.error()));
  auto envelope = decode_request(*bytes);
  if (!envelope) return std::unexpected(envelope.error());
  if (auto ok = validate_envelope(kRequestType, envelope->message_type, envelope->protocol_version); !ok) {
    return std::unexpected(ok.error());
  }
  if (!envelope->access_token || !same_token(*envelope->access_token, access_token)) {
    return std::unexpected(
        InspectionApiError::coding(InspectionApiError::Kind::DecodeRequest, "missing or wrong access token"));
  }
  return std::move(envelope->request);
}

void serve_connection(Fd connection, AdmissionSlot slot, std::shared_ptr<InspectionServer::Shared> shared) {
  (void)slot;  // held until the exchange ends
  const int fd = connection.get();
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  socket_io::set_timeouts(fd, kRequestTimeoutSeconds);
  InspectionWireEnvelope answer;
  bool refused = false;
  try {
    auto request = read_request(fd, shared->access_token, shared->limits);
    if (!request) {
      refused = true;
      answer = inspection_error_envelope(shared->context, "invalid_request", message(request.error()));
    } else {
      auto [context, response] = shared->handler(*request);
      answer = wire_response(context, std::move(response));
    }
  } catch (...) {
    return;  // a handler that throws gets no answer; the slot and the connection are released
  }
  if (!write_response(fd, answer, shared->policy) || !refused) return;
  // A request cut off unread (too large, too slow) would reset the connection on close and
  // could destroy the answer before the client reads it: end the stream, then drop what is left.
  ::shutdown(fd, SHUT_WR);
  (void)socket_io::read_all_by(fd, kMaxRequestBytes, std::chrono::steady_clock::now() + std::chrono::seconds(1));
}

// Closing a socket whose request was never read resets the connection, and the reset can
// destroy the backpressure answer before the client reads it. So the answer is followed by an
// end of stream and the request is read and dropped before closing, on a short-lived thread of
// its own (a bounded number; beyond that the connection is closed at once).
void refuse_busy(Fd connection, const std::shared_ptr<InspectionServer::Shared>& shared) {
  const int flags = ::fcntl(connection.get(), F_GETFL);
  if (flags >= 0) ::fcntl(connection.get(), F_SETFL, flags & ~O_NONBLOCK);
  socket_io::set_timeouts(connection.get(), 1);
  auto busy = inspection_error_envelope(shared->context, "inspection_backpressure", std::string(kBackpressureMessage));
  if (!write_response(connection.get(), busy, shared->policy)) return;
  ::shutdown(connection.get(), SHUT_WR);
  auto slot = try_admit_inspection_request(shared->draining);
  if (!slot) return;
  try {
    std::thread([fd = std::move(connection), slot = std::move(*slot)]() mutable {
      (void)socket_io::read_all_by(fd.get(), kMaxRequestBytes,
                                   std::chrono::steady_clock::now() + std::chrono::seconds(1));
    }).detach();
  } catch (...) {
  }
}

void accept_loop(Fd listener, std::shared_ptr<std::atomic<bool>> stop,
                 std::shared_ptr<InspectionServer::Shared> shared) {
  while (!stop->load()) {
    Fd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.valid()) {
      std::this_thread::sleep_for(kAcceptPause);
      continue;
    }
    auto slot = try_admit_inspection_request(shared->in_flight);
    if (!slot) {
      refuse_busy(std::move(connection), shared);
      continue;
    }
    try {
      std::thread(serve_connection, std::move(connection), std::move(*slot), shared).detach();
    } catch (...) {
      // No thread could be started: the slot and the connection are released here.
    }
  }
}

}  // namespace

std::optional<AdmissionSlot> try_admit_inspection_request(const std::shared_ptr<std::atomic<unsigned>>& in_flight) {
  unsigned seen = in_flight->load();
  while (seen < kMaxInFlightRequests) {
    if (in_flight->compare_exchange_weak(seen, seen + 1)) return AdmissionSlot(in_flight);
  }
  return std::nullopt;
}

std::expected<std::unique_ptr<InspectionServer>, InspectionApiError> InspectionServer::start_with_redaction(
    const std::filesystem::path& app_dir, std::string app_id, std::string session_id, std::string started_at,
    InspectionProtocolContext context, redaction::RedactionPolicy policy, InspectionHandler handler,
    InspectionServerLimits limits) {
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) return std::unexpected(io_error(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return std::unexpected(io_error(errno));
  if (::listen(listener.get(), 128) != 0) return std::unexpected(io_error(errno));
  const int flags = ::fcntl(listener.get(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0) return std::unexpected(io_error(errno));
  socklen_t len = sizeof addr;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return std::unexpected(io_error(errno));

  auto token = fresh_access_token();
  if (!token) return std::unexpected(token.error());

  std::unique_ptr<InspectionServer> server(new InspectionServer());
  InspectionDescriptor& d = server->descriptor_;
  d.lineage_id = context.lineage_id;
  d.committed_head = context.committed_head;
  d.evaluator_digest = context.evaluator_digest;
  d.prompt_bundle_digest = context.prompt_bundle_digest;
  d.package_digest = context.package_digest;
  d.app_id = std::move(app_id);
  d.app_dir = path_text(app_dir);
  d.session_id = std::move(session_id);
  d.listen_addr = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  d.pid = static_cast<std::uint32_t>(::getpid());
  d.started_at = std::move(started_at);
  d.access_token = *token;
  server->descriptor_path_ = inspection::descriptor_path(app_dir);
  if (auto w = write_descriptor(server->descriptor_path_, d, policy); !w) return std::unexpected(w.error());

  auto shared = std::make_shared<Shared>();
  shared->handler = std::move(handler);
  shared->context = std::move(context);
  shared->policy = std::move(policy);
  shared->access_token = std::move(*token);
  shared->limits = limits;
  server->stop_ = std::make_shared<std::atomic<bool>>(false);
  try {
    server->accept_thread_ = std::thread(accept_loop, std::move(listener), server->stop_, shared);
  } catch (const std::system_error& e) {
    std::error_code ec;
    std::filesystem::remove(server->descriptor_path_, ec);
    server->stop_->store(true);
    return std::unexpected(InspectionApiError::io(e.code().message()));
  }
  return server;
}

void InspectionServer::stop() {
  if (!stop_ || stop_->exchange(true)) return;
  // Wake the accept loop at once instead of waiting out its pause.
  {
    Fd wake(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto colon = descriptor_.listen_addr.rfind(':');
    addr.sin_port = htons(static_cast<std::uint16_t>(std::stoul(descriptor_.listen_addr.substr(colon + 1))));
    if (wake.valid() && ::connect(wake.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      ::shutdown(wake.get(), SHUT_RDWR);
    }
  }
  if (accept_thread_.joinable()) accept_thread_.join();
  // A later session may have written its own descriptor over this one: leave that in place.
  if (auto current = read_descriptor(std::filesystem::path(descriptor_path_).parent_path().parent_path());
      current && current->session_id == descriptor_.session_id && current->pid == descriptor_.pid) {
    std::error_code ec;
    std::filesystem::remove(descriptor_path_, ec);
  }
}

}  // namespace tesmar::shell::inspection
