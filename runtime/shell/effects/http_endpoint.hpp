// The parsed endpoint of an outbound http or https URL: scheme, normalised host and port. It is
// the one URL parser of the HTTP effect: request preparation, the egress policy and the pinned
// resolver of the live client all read endpoints through it, so they agree on what a host is.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tesmar::shell::effects {

struct HttpEndpoint {
  std::string scheme;  // "http" or "https", as written
  std::string host;    // ASCII lower-case, no trailing dots, IPv6 without brackets
  std::uint16_t port = 0;
  friend bool operator==(const HttpEndpoint&, const HttpEndpoint&) = default;
};

// Every error text quotes the whole URL.
[[nodiscard]] std::expected<HttpEndpoint, std::string> parse_http_endpoint(std::string_view url);
// An unsigned 16-bit decimal; one leading "+" is accepted.
[[nodiscard]] std::expected<std::uint16_t, std::string> parse_http_port(std::string_view text);

}  // namespace tesmar::shell::effects
