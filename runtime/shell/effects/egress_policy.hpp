// The egress policy of outbound `http.fetch` requests: the TLS rule, the host allowlist of the
// bound HTTP resource and the classes of the addresses its host resolves to. It is checked when a
// request is prepared and again just before the live call, which then connects only to the
// addresses vetted here. Metadata endpoints are refused always; private and local addresses
// unless the resource allows the private network.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "shell/manifest/capability_config.hpp"

namespace tesmar::shell::effects {

// What the policy decided for one allowed request; it travels with the captured exchange.
struct HttpEgressAudit {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  std::string allowed_by;                 // "allowed_hosts" or "base_url"
  std::vector<std::string> resolved_ips;  // vetted addresses, in resolver order
  bool private_network_allowed = false;
  std::optional<std::string> credential_ref;
  std::string tls_policy;  // "https_only" or "allow_http"
  std::string redirect_policy = "deny";
  std::string proxy_policy = "direct";

  // The JSON form is part of the capture envelope's (http_capture.cpp).
  void write_json(core::json::Writer& w) const;
  [[nodiscard]] static std::expected<HttpEgressAudit, core::json::Error> from_json_value(const core::json::Value& v);
  friend bool operator==(const HttpEgressAudit&, const HttpEgressAudit&) = default;
};

inline constexpr std::string_view kEgressPolicyInvalid = "http.egress.policy_invalid";
inline constexpr std::string_view kEgressTlsDenied = "http.egress.tls_denied";
inline constexpr std::string_view kEgressAllowlistDenied = "http.egress.allowlist_denied";
inline constexpr std::string_view kEgressDnsDenied = "http.egress.dns_denied";
inline constexpr std::string_view kEgressPrivateIpDenied = "http.egress.private_ip_denied";
inline constexpr std::string_view kEgressMetadataEndpointDenied = "http.egress.metadata_endpoint_denied";

// A refusal: a stable reason code and the sentence behind it.
struct HttpEgressBoundaryError {
  std::string message;
  std::string code;
  // The host's name could not be resolved (no answer, or an empty one): the answer may differ on
  // a later try, so this refusal neither blocks a request nor fails an attempt for good.
  bool resolution_failed = false;
  friend bool operator==(const HttpEgressBoundaryError&, const HttpEgressBoundaryError&) = default;
};

// "<code>: <message>", the driver's error text of a refusal at execution.
std::string message(const HttpEgressBoundaryError& e);

// Resolves a host and port to addresses in standard text form, in the order the operating system
// would connect to them; an error is the resolver's own text.
using HostResolver =
    std::function<std::expected<std::vector<std::string>, std::string>(std::string_view host, std::uint16_t port)>;

// The operating system's resolver (getaddrinfo, stream sockets).
[[nodiscard]] std::expected<std::vector<std::string>, std::string> resolve_with_system(std::string_view host,
                                                                                       std::uint16_t port);

// One `allowed_hosts` entry: trimmed, trailing dots removed, lower-cased; or an error text.
[[nodiscard]] std::expected<std::string, std::string> normalize_allowed_host(std::string_view entry);

// The address classes alone, for one address that a connection to `host` is about to use: the
// socket guard of the live client calls it for every address it opens a socket to.
[[nodiscard]] std::expected<void, HttpEgressBoundaryError> check_egress_address(std::string_view host,
                                                                                std::string_view address,
                                                                                bool allow_private_network);

// Checks one request URL against the resource `client_ref`. Host names go through `resolve`;
// IP literals are never resolved.
[[nodiscard]] std::expected<HttpEgressAudit, HttpEgressBoundaryError> validate_http_egress(
    std::string_view client_ref, const manifest::TesmarHttpResourceConfig& resource, std::string_view url,
    const HostResolver& resolve = resolve_with_system);

}  // namespace tesmar::shell::effects
