// The test-only fake HTTP endpoint: a small HTTP/1.1 server program that tests start on a free
// loopback port. It answers from a JSON script (one route per path, a sequence of scripted
// responses per route: status, headers, body, delays, slow or endless bodies, closed
// connections, redirects) and logs every request it receives as one JSON line, so a test can
// assert what was sent, and that nothing was. Routes may instead name a handler: C++ code that
// builds the answer from the request (for example a provider-style API). A handler registers
// itself from its own source file with a static `FakeHandlerRegistration`.
//
// Script:
//   {"routes": [{"method": "GET", "path": "/ok", "handler": "scripted",
//                "responses": [{"status": 200, "headers": {"content-type": "text/plain"},
//                               "body": "hello", "delay_ms": 0}]}]}
// `method` is optional (any method); `handler` defaults to "scripted". A route's responses are
// used in order and the last one repeats. A response may also hold:
//   "close": "before_response"   close the connection without answering
//   "close": "mid_body"          send the headers with the full length, half the body, then close
//   "stream": {"chunk": "x", "count": 3, "interval_ms": 10}
//                                the body as `count` chunks (no count: without end), each after a
//                                pause, delimited by the connection's close
// "{port}" in header values and bodies is replaced by the endpoint's own port. Unknown paths get
// 404. The log line of a request: {"method", "target", "headers" (lower-case names), "body"}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"

namespace tesmar::shell::http_client::testing {

struct FakeRequest {
  std::string method;
  std::string target;                                        // path and query as sent
  std::string path;                                          // the target without its query
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  std::uint16_t port = 0;  // the endpoint's own port

  const std::string* header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return &v;
    return nullptr;
  }
};

struct FakeStream {
  std::string chunk;
  std::optional<std::uint64_t> count;  // none: without end
  std::uint64_t interval_ms = 0;
};

struct FakeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::uint64_t delay_ms = 0;
  std::optional<std::string> close;  // "before_response" or "mid_body"
  std::optional<FakeStream> stream;
};

// Builds the answer for one request; `route` is the route's whole script object and `index` the
// number of earlier requests on this route.
using FakeHandler =
    std::function<FakeResponse(const FakeRequest& request, const core::json::Value& route, std::size_t index)>;

// Reads one scripted response object; an error text for a malformed one.
std::expected<FakeResponse, std::string> scripted_response(const core::json::Value& response);

std::vector<std::pair<std::string, FakeHandler>>& fake_handlers();

struct FakeHandlerRegistration {
  FakeHandlerRegistration(std::string name, FakeHandler handler) {
    fake_handlers().emplace_back(std::move(name), std::move(handler));
  }
};

}  // namespace tesmar::shell::http_client::testing
