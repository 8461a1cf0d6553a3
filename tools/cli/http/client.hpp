// A small blocking HTTP/1.1 client for the server's own tests and benchmarks: one request per
// connection, the answer read to the end of the stream and split into status, headers and body.
// It speaks only what the server speaks (no chunked encoding, no keep-alive).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "cli/http/socket.hpp"

namespace tesmar::cli::http {

struct ClientResponse {
  std::uint16_t status = 0;
  std::string reason;
  std::map<std::string, std::string, std::less<>> headers;  // names in lower case
  std::string body;
  std::string raw;  // every byte received
};

// Splits received bytes into an answer; nothing when they do not start with a status line and a
// complete head.
std::optional<ClientResponse> parse_response(std::string raw);

// Sends `request` (complete bytes) and reads until the server closes.
std::expected<ClientResponse, std::string> exchange(const SocketAddress& address, std::string_view request,
                                                    std::chrono::milliseconds timeout = std::chrono::seconds(30));

// "{method} {target} HTTP/1.1\r\nhost: {host}\r\n{extra}content-length: {n}\r\n\r\n{body}"
// (content-length only with a body).
std::string request_text(std::string_view method, std::string_view target, std::string_view host,
                         std::string_view body = {}, std::string_view extra_headers = {});

}  // namespace tesmar::cli::http
