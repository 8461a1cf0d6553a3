#include "cli/cloud/client.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "core/digest/encoding.hpp"
#include "core/host/file.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/text/utf8.hpp"
#include "shell/http_client/http_transport.hpp"

namespace tesmar::cli::app::cloud {
namespace {

namespace json = core::json;
namespace transport = shell::http_client;

std::optional<std::chrono::milliseconds> positive_ms(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  std::uint64_t value = 0;
  const char* end = text + std::char_traits<char>::length(text);
  auto [ptr, ec] = std::from_chars(text, end, value);
  if (ec != std::errc() || ptr != end || value == 0 || value > 86'400'000) return std::nullopt;
  return std::chrono::milliseconds(value);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The host of an absolute URL: after "://", up to the first "/", "?" or "#", without userinfo
// and port; an IPv6 literal keeps its brackets.
std::string url_host(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (rest.starts_with("[")) {
    auto close = rest.find(']');
    return ascii_lower(rest.substr(0, close == std::string_view::npos ? rest.size() : close + 1));
  }
  return ascii_lower(rest.substr(0, rest.find(':')));
}

bool loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 written as a dotted IPv4 literal.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t start = 0;
  while (start <= host.size()) {
    auto dot = host.find('.', start);
    std::string_view part = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || ec != std::errc() || ptr != part.data() + part.size() || value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

std::string accepted_list(std::initializer_list<std::uint16_t> accepted) {
  std::string out = "[";
  bool first = true;
  for (auto status : accepted) {
    if (!first) out += ", ";
    out += std::to_string(status);
    first = false;
  }
  return out + "]";
}

bool contains(std::initializer_list<std::uint16_t> accepted, std::uint16_t status) {
  return std::find(accepted.begin(), accepted.end(), status) != accepted.end();
}

bool blank(std::string_view text) { return core::text::trim(text).empty(); }

std::vector<std::string> secrets_of(const std::optional<std::string>& bearer) {
  if (bearer && !bearer->empty()) return {*bearer};
  return {};
}

}  // namespace

bool is_live_session(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

std::string without_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string quoted_body(std::string_view body, const std::vector<std::string>& secrets, std::size_t limit) {
  std::string text = core::text::to_utf8_lossy(body);
  for (const auto& secret : secrets) {
    if (secret.empty()) continue;
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
      text.replace(at, secret.size(), "[redacted]");
      at += 10;
    }
  }
  // A credential an answer echoes back ("Bearer abc...") is cut out up to the next blank or quote.
  for (std::string_view mark : {"Bearer ", "bearer "}) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
      const auto start = at + mark.size();
      at = start + 10;
      if (text.compare(start, 10, "[redacted]") == 0) continue;
      auto end = text.find_first_of(" \t\r\n\"',;()[]{}<>", start);
      if (end == std::string::npos) end = text.size();
      text.replace(start, end - start, "[redacted]");
    }
  }
  std::size_t chars = 0;
  std::size_t i = 0;
  while (i < text.size() && chars < limit) {
    i += std::max<std::size_t>(1, core::text::utf8_sequence_length(std::string_view(text).substr(i)));
    ++chars;
  }
  text.resize(std::min(i, text.size()));
  return text;
}

CloudHttpTimeouts cloud_http_timeouts() {
  CloudHttpTimeouts t;
  if (auto v = positive_ms("TESMAR_CLOUD_HTTP_CONNECT_TIMEOUT_MS")) t.connect = *v;
  if (auto v = positive_ms("TESMAR_CLOUD_HTTP_TIMEOUT_MS")) t.total = *v;
  return t;
}

std::expected<CloudHttpAnswer, std::string> cloud_http_exchange(const CloudHttpRequest& request) {
  if (!is_live_session(request.url)) return std::unexpected("refusing a URL that is not http:// or https://");
  const std::string host = url_host(request.url);
  if (host.empty()) return std::unexpected("refusing a URL without a host");
  if (request.url.starts_with("http://") && !loopback_host(host)) {
    return std::unexpected("refusing plain http:// to " + host +
                           "; the cloud client speaks http only to loopback hosts (use https://)");
  }
  transport::HttpTransportRequest out;
  out.method = request.method;
  out.url = request.url;
  out.headers["Accept"] = "application/json";
  out.headers["Content-Type"] = "application/json";
  for (const auto& [name, value] : request.headers) out.headers[name] = value;
  if (request.bearer) out.headers["Authorization"] = "Bearer " + *request.bearer;
  out.body = request.body;
  transport::HttpTransportSettings settings = transport::settings_from_environment();
  const auto timeouts = cloud_http_timeouts();
  settings.connect_timeout = timeouts.connect;
  settings.total_timeout = timeouts.total;
  settings.max_redirects = 0;
  auto answer = transport::send_http_request(out, settings);
  if (!answer) return std::unexpected(answer.error().message);
  return CloudHttpAnswer{answer->status, std::move(answer->body)};
}

std::expected<json::Value, AppCommandError> http_json_request(std::string_view method, std::string_view url,
                                                              const std::optional<json::Value>& body,
                                                              const std::optional<std::string>& bearer,
                                                              std::initializer_list<std::uint16_t> accepted,
                                                              std::string_view label) {
  CloudHttpRequest request{std::string(method), std::string(url), std::nullopt, bearer, {}};
  if (body) request.body = json::write_compact(*body);
  auto answer = cloud_http_exchange(request);
  const std::string name(label);
  if (!answer) return std::unexpected(cloud_error(name + " failed: " + answer.error()));
  const auto secrets = secrets_of(bearer);
  if (answer->status >= 400) {
    std::string detail;
    auto parsed = json::parse(answer->body, {.duplicates = json::DuplicateKeys::LaterWins});
    const json::Value* error = parsed ? parsed->find("error") : nullptr;
    detail = (error != nullptr && error->is_string()) ? quoted_body(error->as_string(), secrets)
                                                      : quoted_body(answer->body, secrets);
    return std::unexpected(cloud_error(name + " returned HTTP " + std::to_string(answer->status) + ": " + detail));
  }
  if (!contains(accepted, answer->status)) {
    return std::unexpected(cloud_error(name + " returned HTTP " + std::to_string(answer->status) +
                                       "; expected one of " + accepted_list(accepted)));
  }
  if (!core::text::is_valid_utf8(answer->body)) {
    return std::unexpected(cloud_error("failed to read " + name + " response: stream did not contain valid UTF-8"));
  }
  if (blank(answer->body)) return json::Value{};
  auto parsed = json::parse(answer->body, {.duplicates = json::DuplicateKeys::LaterWins});
  if (!parsed) {
    return std::unexpected(cloud_error("failed to decode " + name + " response: " + json::message(parsed.error())));
  }
  return std::move(*parsed);
}

std::expected<json::Value, AppCommandError> live_management_json_request(
    const CloudSession& session, std::string_view method, std::string_view path, const std::optional<json::Value>& body,
    std::initializer_list<std::uint16_t> accepted) {
  return http_json_request(method, without_trailing_slashes(session.management_plane_url) + std::string(path), body,
                           session.session_token_digest, accepted, "live management");
}

std::expected<json::Value, AppCommandError> live_json_post(std::string_view url, const json::Value& body,
                                                           std::initializer_list<std::uint16_t> accepted,
                                                           std::string_view label) {
  CloudHttpRequest request{"POST", std::string(url), json::write_compact(body), std::nullopt, {}};
  auto answer = cloud_http_exchange(request);
  const std::string name(label);
  if (!answer) return std::unexpected(cloud_error(name + " failed: " + answer.error()));
  const std::string status = std::to_string(answer->status);
  if (answer->status >= 400) {
    auto parsed = json::parse(answer->body, {.duplicates = json::DuplicateKeys::LaterWins});
    std::string detail;
    if (!parsed) {
      detail = quoted_body(answer->body);
    } else {
      std::vector<std::string> parts;
      const json::Value* error = parsed->find("error");
      if (error != nullptr && error->is_object()) {
        push_json_string(error->find("code"), parts);
        push_json_string(error->find("message"), parts);
      } else if (error != nullptr && error->is_string() && !blank(error->as_string())) {
        parts.push_back(error->as_string());
      }
      for (std::string_view key : {"code", "message", "detail", "error_description", "request_id"}) {
        push_json_string(parsed->find(key), parts);
      }
      std::string joined;
      for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) joined += ": ";
        joined += parts[i];
      }
      detail = quoted_body(parts.empty() ? std::string_view(answer->body) : std::string_view(joined));
    }
    return std::unexpected(cloud_error(name + " returned HTTP " + status + ": " + detail));
  }
  if (!contains(accepted, answer->status)) return std::unexpected(cloud_error(name + " returned HTTP " + status));
  if (!core::text::is_valid_utf8(answer->body)) {
    return std::unexpected(cloud_error("failed to read " + name + " response: stream did not contain valid UTF-8"));
  }
  auto parsed = json::parse(answer->body, {.duplicates = json::DuplicateKeys::LaterWins});
  if (!parsed) {
    return std::unexpected(cloud_error("failed to decode " + name + " response: " + json::message(parsed.error())));
  }
  return std::move(*parsed);
}

bool cloud_management_plane_available(std::string_view management_url) {
  if (!is_live_session(management_url)) return true;
  auto answer = http_json_request("GET", without_trailing_slashes(management_url) + "/api/v0/health", std::nullopt,
                                  std::nullopt, {200}, "http get");
  return answer.has_value();
}

std::expected<CloudSelection, AppCommandError> selected_scope(const CloudSession& session) {
  if (!session.selection) {
    return std::unexpected(cloud_error("run `tesmar cloud select --project <id> --environment <id>` before deploy"));
  }
  return *session.selection;
}

std::expected<std::string, AppCommandError> runtime_endpoint(const CloudSession& session) {
  if (session.runtime_token) return session.runtime_token->runtime_endpoint;
  auto scope = selected_scope(session);
  if (!scope) return std::unexpected(std::move(scope.error()));
  return runtime_endpoint_for(session.runtime_cell_url, *scope);
}

std::string runtime_endpoint_for(std::string_view base, const CloudSelection& scope) {
  return without_trailing_slashes(base) + "/v0/apps/" + percent_encode(scope.app_id) + "/envs/" +
         percent_encode(scope.environment_id);
}

std::expected<std::string, AppCommandError> json_required_string(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  if (member == nullptr || !member->is_string()) {
    return std::unexpected(cloud_error("live login response omitted " + std::string(key)));
  }
  return member->as_string();
}

std::string json_string_or(const json::Value& value, std::string_view key, std::string_view fallback) {
  const json::Value* member = value.find(key);
  if (member == nullptr || !member->is_string()) return std::string(fallback);
  return member->as_string();
}

std::optional<std::string> json_optional_string(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->as_string();
}

std::optional<std::vector<std::string>> json_text_array(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  if (member == nullptr || !member->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : member->as_array()) {
    if (item.is_string()) out.push_back(item.as_string());
  }
  return out;
}

std::optional<std::uint64_t> json_u64(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  if (member == nullptr) return std::nullopt;
  return member->as_u64();
}

std::string live_runtime_cell_url(const std::optional<std::string>& given) {
  if (given) {
    auto trimmed = core::text::trim(*given);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  for (const char* name : {"TESMAR_RUNTIME_CELL_URL", "TESMAR_RUNTIME_URL"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || !core::text::is_valid_utf8(value)) continue;
    auto trimmed = core::text::trim(value);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(kDefaultRuntimeCellUrl);
}

std::expected<json::Value, AppCommandError> parse_payload_json(const std::optional<std::string>& text) {
  if (!text) return json::Value(json::Object{{"source", json::Value("tesmar-cli")}});
  auto parsed = json::parse(*text);
  if (!parsed) return std::unexpected(cloud_error("failed to decode --payload-json: " + json::message(parsed.error())));
  return std::move(*parsed);
}

std::expected<std::string, std::string> random_bytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t filled = 0;
  while (filled < n) {
    const ssize_t got = ::getrandom(out.data() + filled, n - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(core::host::system_error_text(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return out;
}

std::expected<std::string, AppCommandError> random_base64url() {
  auto bytes = random_bytes(32);
  if (!bytes) return std::unexpected(cloud_error("failed to generate PKCE randomness: " + bytes.error()));
  return core::digest::base64url_encode(*bytes);
}

void push_json_string(const json::Value* candidate, std::vector<std::string>& parts) {
  if (candidate == nullptr || !candidate->is_string()) return;
  std::string text(core::text::trim(candidate->as_string()));
  if (text.empty()) return;
  if (std::find(parts.begin(), parts.end(), text) != parts.end()) return;
  parts.push_back(std::move(text));
}

}  // namespace tesmar::cli::app::cloud
