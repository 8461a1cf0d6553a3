// The engine's one outbound HTTP client: a blocking request -> response exchange over libcurl,
// shared by the `http.fetch` effect, the model provider adapters and the cloud client. Each call
// builds its own client and drops it afterwards, so no connection, address or cookie outlives a
// request. Every call ignores proxy settings of the environment, bounds the connection time, the
// whole exchange and the response body, follows redirects only when asked to (and then never
// carries a credential header to another origin), can pin a host to vetted addresses, and lets
// the caller vet every address the client is about to connect to. Header and method texts that
// could split a request are refused before anything is sent.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesmar::shell::http_client {

// Name -> value; sent in name order, one line per name.
using HttpHeaderMap = std::map<std::string, std::string, std::less<>>;

struct HttpTransportRequest {
  std::string method;  // an HTTP token, sent as written ("GET", "POST", ...)
  std::string url;     // absolute http:// or https:// URL
  HttpHeaderMap headers;
  std::optional<std::string> body;  // sent with its length; none sends no body
};

struct HttpTransportResponse {
  std::uint16_t status = 0;
  // Every header line of the final response, names and values as received, in order.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // raw bytes
  std::string url;   // the URL that answered (differs from the request's after a redirect)
};

// A failed exchange. `permanent` is set when another attempt cannot help (a refused request, an
// oversized body, a refused address); connection, TLS, time-out and resolution failures are
// transient. `http_status` and `provider_error_code` are left to callers that read error bodies.
struct HttpTransportError {
  std::string message;
  bool permanent = false;
  std::optional<std::uint16_t> http_status;
  std::optional<std::string> provider_error_code;
  friend bool operator==(const HttpTransportError&, const HttpTransportError&) = default;
};

// The connection to `host`:`port` goes only to `addresses` (IP texts, in this order); a request
// or redirect to any other host and port is refused before it is sent.
struct HttpAddressPin {
  std::string host;  // lower-case, IPv6 without brackets
  std::uint16_t port = 0;
  std::vector<std::string> addresses;
};

// Called with the text form of every address the client is about to open a socket to (after
// name resolution, before connect); an error text refuses the connection.
using HttpAddressGuard = std::function<std::expected<void, std::string>(std::string_view address)>;

inline constexpr std::chrono::milliseconds kDefaultConnectTimeout{30'000};
inline constexpr std::chrono::milliseconds kDefaultTotalTimeout{120'000};
inline constexpr std::size_t kDefaultMaxResponseBodyBytes = 16u * 1024u * 1024u;

struct HttpTransportSettings {
  // Time to establish the connection (TCP and TLS).
  std::chrono::milliseconds connect_timeout = kDefaultConnectTimeout;
  // Time for the whole exchange, redirects included; a time-out is a transient failure.
  std::chrono::milliseconds total_timeout = kDefaultTotalTimeout;
  // A response body longer than this is a permanent failure; nothing past it is kept.
  std::size_t max_response_body_bytes = kDefaultMaxResponseBodyBytes;
  // 0: a redirect response is returned like any other. Otherwise up to this many redirects are
  // followed; a hop to another origin (scheme, host, port) drops `credential_headers`.
  std::uint32_t max_redirects = 0;
  std::vector<std::string> credential_headers = {"authorization", "proxy-authorization", "x-api-key", "cookie"};
  std::optional<HttpAddressPin> pin;
  HttpAddressGuard address_guard;  // empty: every address may be used
};

// Settings with the defaults above, overridden by TESMAR_HTTP_CONNECT_TIMEOUT_MS,
// TESMAR_HTTP_TIMEOUT_MS and TESMAR_HTTP_MAX_RESPONSE_BYTES when they hold a positive decimal.
HttpTransportSettings settings_from_environment();

// The checks run before sending, exposed for callers that want to refuse early: a method must be
// an HTTP token; a header name a token; a header value free of CR, LF and NUL.
[[nodiscard]] std::expected<void, std::string> check_request_texts(const HttpTransportRequest& request);

// One exchange. A response with any status (an error status or a redirect that is not followed
// included) is a response; only a failure to complete the exchange is an error. Failure texts:
//   "http request refused: {reason}" (permanent, nothing sent)
//   "blocked resolver request for {host}:{port}; pinned to {host}:{port}" (permanent)
//   "http transport failed: {client reason}" (transient; a refused address is permanent)
//   "failed to read http response body: {client reason}" (permanent; the headers had arrived)
//   "http response body exceeds the limit of {n} bytes" (permanent)
//   "too many redirects (limit {n})" (permanent)
[[nodiscard]] std::expected<HttpTransportResponse, HttpTransportError> send_http_request(
    const HttpTransportRequest& request, const HttpTransportSettings& settings);

}  // namespace tesmar::shell::http_client
