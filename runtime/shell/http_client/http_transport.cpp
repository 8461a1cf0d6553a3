#include "shell/http_client/http_transport.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/text/ascii.hpp"

namespace tesmar::shell::http_client {
namespace {

using Clock = std::chrono::steady_clock;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// RFC 9110 token characters.
bool is_tchar(char c) {
  if (core::text::is_ascii_alphanumeric(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_tchar(c)) return false;
  return true;
}

HttpTransportError permanent(std::string message) { return HttpTransportError{std::move(message), true, {}, {}}; }
HttpTransportError transient(std::string message) { return HttpTransportError{std::move(message), false, {}, {}}; }

// An address in bytes, for comparing texts that spell one address differently.
struct AddressBytes {
  int family = AF_UNSPEC;
  std::array<unsigned char, 16> bytes{};
  friend bool operator==(const AddressBytes&, const AddressBytes&) = default;
};

std::optional<AddressBytes> parse_ip(std::string_view text) {
  const std::string s(text);
  AddressBytes a;
  if (inet_pton(AF_INET, s.c_str(), a.bytes.data()) == 1) {
    a.family = AF_INET;
    return a;
  }
  if (inet_pton(AF_INET6, s.c_str(), a.bytes.data()) == 1) {
    a.family = AF_INET6;
    return a;
  }
  return std::nullopt;
}

// scheme://host:port of a URL, host lower-cased without brackets or trailing dots.
struct Origin {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  friend bool operator==(const Origin&, const Origin&) = default;
};

std::expected<Origin, std::string> origin_of(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) return std::unexpected(std::string("out of memory"));
  if (auto rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
    return std::unexpected("invalid URL '" + url + "': " + curl_url_strerror(rc));
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* out = nullptr;
    if (curl_url_get(u.get(), which, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  };
  Origin o;
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::unexpected("invalid URL '" + url + "'");
  o.scheme = core::text::to_ascii_lowercase(*scheme);
  if (o.scheme != "http" && o.scheme != "https") return std::unexpected("URL '" + url + "' must use http or https");
  std::string h = *host;
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  while (!h.empty() && h.back() == '.') h.pop_back();
  o.host = core::text::to_ascii_lowercase(h);
  o.port = static_cast<std::uint16_t>(std::strtoul(port->c_str(), nullptr, 10));
  return o;
}

std::string pin_text(std::string_view host, std::uint16_t port) {
  return std::string(host) + ":" + std::to_string(port);
}

// What one hop of the exchange collects through libcurl's callbacks.
struct HopState {
  const HttpTransportSettings* settings = nullptr;
  std::vector<AddressBytes> pinned;  // non-empty: the only addresses a socket may open to
  std::vector<std::pair<std::string, std::string>> headers;
  bool headers_done = false;
  std::string body;
  bool body_over_limit = false;
  std::optional<std::string> refused_address;  // the last refusal of the socket guard
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<HopState*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {  // a new response block (an interim 1xx comes first)
    state->headers.clear();
    state->headers_done = false;
    return n;
  }
  if (line.empty()) {
    state->headers_done = true;
    return n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  state->headers.emplace_back(std::string(name), std::string(value));
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<HopState*>(user);
  const std::size_t n = size * count;
  if (state->body.size() + n > state->settings->max_response_body_bytes) {
    state->body_over_limit = true;
    return 0;  // aborts the transfer
  }
  state->body.append(data, n);
  return n;
}

std::string address_text(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
  } else if (sa->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, buf, sizeof buf);
  }
  return buf;
}

curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* state = static_cast<HopState*>(user);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  const std::string text = address_text(&address->addr);
  auto refuse = [&](std::string why) {
    state->refused_address =
        "connection to " + (text.empty() ? std::string("an unknown address") : text) + " refused: " + std::move(why);
    return CURL_SOCKET_BAD;
  };
  if (text.empty()) return refuse("not an IP address");
  if (!state->pinned.empty()) {
    auto bytes = parse_ip(text);
    bool vetted = false;
    for (const auto& p : state->pinned) vetted = vetted || (bytes && *bytes == p);
    if (!vetted) return refuse("the address is not among the pinned addresses");
  }
  if (state->settings->address_guard) {
    if (auto ok = state->settings->address_guard(text); !ok) return refuse(ok.error());
  }
  return socket(address->family, address->socktype, address->protocol);
}

struct Hop {
  std::string method;
  std::string url;
  HttpHeaderMap headers;
  std::optional<std::string> body;
};

struct HopResult {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> redirect_url;
};

std::expected<HopResult, HttpTransportError> perform_hop(const Hop& hop, const HttpTransportSettings& settings,
                                                         const Origin& origin, std::chrono::milliseconds remaining) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(transient("http transport failed: could not create an HTTP client"));
  CURL* h = curl.get();

  HopState state;
  state.settings = &settings;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolve(nullptr, curl_slist_free_all);
  if (settings.pin) {
    std::string entry = pin_text(settings.pin->host, settings.pin->port) + ":";
    for (std::size_t i = 0; i < settings.pin->addresses.size(); ++i) {
      const auto& a = settings.pin->addresses[i];
      auto bytes = parse_ip(a);
      if (!bytes) return std::unexpected(permanent("invalid pinned HTTP resolver address '" + a + "'"));
      state.pinned.push_back(*bytes);
      if (i > 0) entry += ",";
      entry += bytes->family == AF_INET6 ? "[" + a + "]" : a;
    }
    // A literal IP host is never resolved; the socket guard still holds it to the pin.
    if (!parse_ip(origin.host)) resolve.reset(curl_slist_append(nullptr, entry.c_str()));
  }

  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(nullptr, curl_slist_free_all);
  auto add_header = [&](const std::string& line) {
    header_list.reset(curl_slist_append(header_list.release(), line.c_str()));
  };
  bool has_expect = false;
  bool has_accept = false;
  for (const auto& [name, value] : hop.headers) {
    has_expect = has_expect || core::text::eq_ignore_ascii_case(name, "expect");
    has_accept = has_accept || core::text::eq_ignore_ascii_case(name, "accept");
    add_header(value.empty() ? name + ";" : name + ": " + value);
  }
  if (!has_expect) add_header("Expect:");  // no 100-continue round trip
  if (!has_accept) add_header("Accept:");  // send only the headers the caller chose

  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");  // an empty proxy disables the environment's proxies
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, remaining.count())));
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.max_response_body_bytes));
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  if (hop.method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  if (hop.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, hop.body->data());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
  if (resolve) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &state);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);

  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK) {
    const std::string reason = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
    const std::string limit =
        "http response body exceeds the limit of " + std::to_string(settings.max_response_body_bytes) + " bytes";
    if (state.body_over_limit || rc == CURLE_FILESIZE_EXCEEDED) return std::unexpected(permanent(limit));
    if (rc == CURLE_OPERATION_TIMEDOUT) return std::unexpected(transient("http transport failed: " + reason));
    if (state.refused_address && (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST))
      return std::unexpected(permanent("http transport failed: " + *state.refused_address));
    if (state.headers_done && status >= 200)
      return std::unexpected(permanent("failed to read http response body: " + reason));
    return std::unexpected(transient("http transport failed: " + reason));
  }

  HopResult out;
  out.status = status;
  out.headers = std::move(state.headers);
  out.body = std::move(state.body);
  char* location = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr)
    out.redirect_url = location;
  return out;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::size_t> positive_env(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr || *raw == '\0') return std::nullopt;
  std::size_t value = 0;
  for (const char* p = raw; *p != '\0'; ++p) {
    if (!core::text::is_ascii_digit(*p)) return std::nullopt;
    if (value > (SIZE_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(*p - '0');
  }
  if (value == 0) return std::nullopt;
  return value;
}

}  // namespace

HttpTransportSettings settings_from_environment() {
  HttpTransportSettings s;
  if (auto v = positive_env("TESMAR_HTTP_CONNECT_TIMEOUT_MS"))
    s.connect_timeout = std::chrono::milliseconds(static_cast<std::int64_t>(*v));
  if (auto v = positive_env("TESMAR_HTTP_TIMEOUT_MS"))
    s.total_timeout = std::chrono::milliseconds(static_cast<std::int64_t>(*v));
  if (auto v = positive_env("TESMAR_HTTP_MAX_RESPONSE_BYTES")) s.max_response_body_bytes = *v;
  return s;
}

std::expected<void, std::string> check_request_texts(const HttpTransportRequest& request) {
  if (!is_token(request.method)) return std::unexpected("method '" + request.method + "' is not an HTTP token");
  for (char c : request.url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
      return std::unexpected(std::string("the URL holds a space or a control character"));
  }
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name)) return std::unexpected("header name '" + name + "' is not an HTTP token");
    for (char c : value) {
      if (c == '\r' || c == '\n' || c == '\0')
        return std::unexpected("header '" + name + "' holds a line break or a NUL character");
    }
  }
  return {};
}

std::expected<HttpTransportResponse, HttpTransportError> send_http_request(const HttpTransportRequest& request,
                                                                           const HttpTransportSettings& settings) {
  if (auto ok = check_request_texts(request); !ok)
    return std::unexpected(permanent("http request refused: " + ok.error()));
  global_init();

  auto first_origin = origin_of(request.url);
  if (!first_origin) return std::unexpected(permanent("http request refused: " + first_origin.error()));
  const Origin origin = *first_origin;

  const auto deadline = Clock::now() + settings.total_timeout;
  Hop hop{request.method, request.url, request.headers, request.body};
  Origin hop_origin = origin;
  for (std::uint32_t redirects = 0;; ++redirects) {
    if (settings.pin && (hop_origin.host != settings.pin->host || hop_origin.port != settings.pin->port)) {
      return std::unexpected(permanent("blocked resolver request for " + pin_text(hop_origin.host, hop_origin.port) +
                                       "; pinned to " + pin_text(settings.pin->host, settings.pin->port)));
    }
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0)
      return std::unexpected(transient("http transport failed: the exchange took longer than " +
                                       std::to_string(settings.total_timeout.count()) + " ms"));
    auto result = perform_hop(hop, settings, hop_origin, remaining);
    if (!result) return std::unexpected(std::move(result.error()));

    if (settings.max_redirects == 0 || !is_redirect(result->status) || !result->redirect_url) {
      HttpTransportResponse out;
      out.status = static_cast<std::uint16_t>(result->status);
      out.headers = std::move(result->headers);
      out.body = std::move(result->body);
      out.url = hop.url;
      return out;
    }
    if (redirects >= settings.max_redirects)
      return std::unexpected(permanent("too many redirects (limit " + std::to_string(settings.max_redirects) + ")"));

    auto next_origin = origin_of(*result->redirect_url);
    if (!next_origin) return std::unexpected(permanent("http transport failed: redirect to " + next_origin.error()));
    // A 303, and a 301 or 302 answering a POST, continue as a GET without a body.
    const long status = result->status;
    if (status == 303 || ((status == 301 || status == 302) && hop.method == "POST")) {
      if (hop.method != "HEAD") hop.method = "GET";
      hop.body.reset();
      for (auto it = hop.headers.begin(); it != hop.headers.end();) {
        const bool body_header = core::text::eq_ignore_ascii_case(it->first, "content-type") ||
                                 core::text::eq_ignore_ascii_case(it->first, "content-length");
        it = body_header ? hop.headers.erase(it) : std::next(it);
      }
    }
    // Credentials go only to the origin the caller addressed.
    if (*next_origin != origin) {
      for (auto it = hop.headers.begin(); it != hop.headers.end();) {
        bool credential = false;
        for (const auto& c : settings.credential_headers)
          credential = credential || core::text::eq_ignore_ascii_case(it->first, c);
        it = credential ? hop.headers.erase(it) : std::next(it);
      }
    }
    hop.url = *result->redirect_url;
    hop_origin = *next_origin;
  }
}

}  // namespace tesmar::shell::http_client
