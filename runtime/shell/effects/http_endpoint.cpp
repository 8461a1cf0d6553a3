#include "shell/effects/http_endpoint.hpp"

#include <initializer_list>

#include "shell/effects/canonical_convert.hpp"

namespace tesmar::shell::effects {
namespace {

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out += p;
  return out;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string normalize_host(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  std::string out(host);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::expected<std::uint16_t, std::string> parse_http_port(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (text.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  if (!all_digits(digits)) return std::unexpected(std::string("invalid digit found in string"));
  std::uint32_t value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::unexpected(std::string("number too large to fit in target type"));
  }
  return static_cast<std::uint16_t>(value);
}

std::expected<HttpEndpoint, std::string> parse_http_endpoint(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::unexpected(cat({"http URL '", url, "' is missing a scheme"}));
  HttpEndpoint out;
  out.scheme = std::string(url.substr(0, sep));
  if (out.scheme != "http" && out.scheme != "https")
    return std::unexpected(cat({"http URL '", url, "' must start with http:// or https://"}));
  const std::uint16_t default_port = out.scheme == "https" ? 443 : 80;

  std::string_view rest = url.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return std::unexpected(cat({"http URL '", url, "' is missing a host"}));
  if (authority.find('@') != std::string_view::npos)
    return std::unexpected(std::string("http.fetch URLs must not include userinfo"));

  std::string_view host;
  std::string_view port_text;
  bool has_port = false;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(cat({"http URL '", url, "' has an invalid IPv6 host"}));
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected(cat({"http URL '", url, "' has an invalid IPv6 authority"}));
      if (after.size() == 1) return std::unexpected(cat({"http URL '", url, "' has an empty port"}));
      port_text = after.substr(1);
      has_port = true;
    }
  } else {
    const auto colon = authority.rfind(':');
    if (colon != std::string_view::npos && all_digits(authority.substr(colon + 1))) {
      host = authority.substr(0, colon);
      port_text = authority.substr(colon + 1);
      has_port = true;
    } else if (colon != std::string_view::npos && authority.find(':') != colon) {
      return std::unexpected(cat({"http URL '", url, "' must bracket IPv6 hosts"}));
    } else {
      // A name followed by ":" and no digits is taken whole; the allowlist and resolver refuse it.
      host = authority;
    }
  }
  out.port = default_port;
  if (has_port) {
    auto port = parse_http_port(port_text);
    if (!port) return std::unexpected(cat({"http URL port '", port_text, "' is invalid: ", port.error()}));
    out.port = *port;
  }
  out.host = normalize_host(host);
  if (auto ok = validate_http_capture_field("url.host", out.host); !ok)
    return std::unexpected(std::move(ok.error().message));
  return out;
}

}  // namespace tesmar::shell::effects
