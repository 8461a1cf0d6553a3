#include "shell/effects/egress_policy.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstring>
#include <initializer_list>

#include "shell/effects/http_endpoint.hpp"

namespace tesmar::shell::effects {
namespace {

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out += p;
  return out;
}

constexpr std::string_view kBlanks = " \t\n\r\f\v";

std::string_view trim(std::string_view s) {
  const auto b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kBlanks) - b + 1);
}

HttpEgressBoundaryError refuse(std::string_view code, std::string message) {
  return HttpEgressBoundaryError{std::move(message), std::string(code)};
}

// An address in the form the classifier reads: 4 or 16 bytes.
struct Address {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};
};

std::optional<Address> parse_address(std::string_view text) {
  const std::string s(text);
  Address a;
  if (inet_pton(AF_INET, s.c_str(), a.bytes.data()) == 1) return a;
  if (inet_pton(AF_INET6, s.c_str(), a.bytes.data()) == 1) {
    a.v6 = true;
    return a;
  }
  return std::nullopt;
}

std::string address_text(const Address& a) {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(a.v6 ? AF_INET6 : AF_INET, a.bytes.data(), buf, sizeof buf);
  return buf;
}

enum class AddressClass { Public, Private, Metadata };

AddressClass classify_v4(const std::uint8_t* b) {
  const auto is = [&](std::uint8_t x, std::uint8_t y, std::uint8_t z, std::uint8_t w) {
    return b[0] == x && b[1] == y && b[2] == z && b[3] == w;
  };
  if (is(169, 254, 169, 254) || is(169, 254, 170, 2)) return AddressClass::Metadata;
  if (b[0] == 0 || b[0] == 10 || b[0] == 127) return AddressClass::Private;
  if (b[0] == 100 && (b[1] & 0xc0) == 64) return AddressClass::Private;  // 100.64.0.0/10, carrier-grade NAT
  if (b[0] == 169 && b[1] == 254) return AddressClass::Private;
  if (b[0] == 172 && (b[1] & 0xf0) == 16) return AddressClass::Private;
  if (b[0] == 192 && b[1] == 168) return AddressClass::Private;
  if (b[0] == 192 && b[1] == 0 && b[2] == 2) return AddressClass::Private;
  if (b[0] == 198 && (b[1] & 0xfe) == 18) return AddressClass::Private;  // 198.18.0.0/15, benchmarking
  if (b[0] == 198 && b[1] == 51 && b[2] == 100) return AddressClass::Private;
  if (b[0] == 203 && b[1] == 0 && b[2] == 113) return AddressClass::Private;
  if ((b[0] & 0xf0) == 224) return AddressClass::Private;  // 224.0.0.0/4, multicast
  if ((b[0] & 0xf0) == 240) return AddressClass::Private;  // 240.0.0.0/4, reserved and broadcast
  return AddressClass::Public;
}

AddressClass classify(const Address& a) {
  if (!a.v6) return classify_v4(a.bytes.data());
  const auto& b = a.bytes;
  // Forms that carry an IPv4 address reach (or translate to) that host: they get its class.
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  static constexpr std::uint8_t kNat64[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::memcmp(b.data(), kMapped, 12) == 0) return classify_v4(b.data() + 12);  // ::ffff:0:0/96
  if (std::memcmp(b.data(), kNat64, 12) == 0) return classify_v4(b.data() + 12);   // 64:ff9b::/96
  if (b[0] == 0x20 && b[1] == 0x02) return classify_v4(b.data() + 2);              // 2002::/16, 6to4
  bool zero_prefix = true;
  for (int i = 0; i < 15; ++i) zero_prefix = zero_prefix && b[i] == 0;
  if (zero_prefix && b[15] == 1) return AddressClass::Metadata;              // ::1
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return AddressClass::Metadata;  // fe80::/10
  if (zero_prefix && b[15] == 0) return AddressClass::Private;               // ::
  if ((b[0] & 0xfe) == 0xfc) return AddressClass::Private;                   // fc00::/7
  if (b[0] == 0xff) return AddressClass::Private;                            // ff00::/8, multicast
  if (b[0] == 0 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && b[4] == 0 && b[5] == 1)
    return AddressClass::Private;  // 64:ff9b:1::/48, local-use NAT64
  return AddressClass::Public;
}

bool host_matches(std::string_view pattern, std::string_view host) {
  if (pattern.starts_with("*.")) {
    const std::string_view domain = pattern.substr(1);  // ".example.com"
    return host.size() > domain.size() && host.ends_with(domain);
  }
  return pattern == host;
}

std::expected<void, HttpEgressBoundaryError> check_address(std::string_view host, const Address& a,
                                                           bool allow_private_network) {
  const std::string text = address_text(a);
  switch (classify(a)) {
    case AddressClass::Metadata:
      return std::unexpected(
          refuse(kEgressMetadataEndpointDenied,
                 cat({"http.fetch to host '", host, "' is blocked: resolved metadata endpoint ", text})));
    case AddressClass::Private:
      if (!allow_private_network)
        return std::unexpected(
            refuse(kEgressPrivateIpDenied,
                   cat({"http.fetch to host '", host, "' is blocked: resolved private or local address ", text})));
      break;
    case AddressClass::Public:
      break;
  }
  return {};
}

}  // namespace

std::expected<void, HttpEgressBoundaryError> check_egress_address(std::string_view host, std::string_view address,
                                                                  bool allow_private_network) {
  auto a = parse_address(address);
  if (!a) return std::unexpected(refuse(kEgressPolicyInvalid, cat({"'", address, "' is not an IP address"})));
  return check_address(host, *a, allow_private_network);
}

std::string message(const HttpEgressBoundaryError& e) { return e.code + ": " + e.message; }

std::expected<std::vector<std::string>, std::string> resolve_with_system(std::string_view host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string h(host);
  const std::string p = std::to_string(port);
  if (const int rc = getaddrinfo(h.c_str(), p.c_str(), &hints, &list); rc != 0)
    return std::unexpected(std::string(gai_strerror(rc)));
  std::vector<std::string> out;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (ai->ai_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr, buf, sizeof buf);
    } else if (ai->ai_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr, buf, sizeof buf);
    } else {
      continue;
    }
    out.emplace_back(buf);
  }
  freeaddrinfo(list);
  return out;
}

std::expected<std::string, std::string> normalize_allowed_host(std::string_view entry) {
  std::string_view t = trim(entry);
  while (!t.empty() && t.back() == '.') t.remove_suffix(1);
  std::string out(t);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (trim(out).empty()) return std::unexpected(std::string("allowed_hosts must not be blank"));
  if (out == "*" || out == "*." || out.find("://") != std::string::npos || out.find('/') != std::string::npos ||
      out.find('@') != std::string::npos)
    return std::unexpected(
        std::string("allowed_hosts entries must be hostnames, IP literals, or wildcard hosts like *.example.com"));
  return out;
}

std::expected<HttpEgressAudit, HttpEgressBoundaryError> validate_http_egress(
    std::string_view client_ref, const manifest::TesmarHttpResourceConfig& resource, std::string_view url,
    const HostResolver& resolve) {
  auto endpoint = parse_http_endpoint(url);
  if (!endpoint) return std::unexpected(refuse(kEgressPolicyInvalid, endpoint.error()));

  const std::string tls = resource.tls ? std::string(trim(*resource.tls)) : std::string("https_only");
  if (tls == "https_only") {
    if (endpoint->scheme != "https")
      return std::unexpected(refuse(kEgressTlsDenied, cat({"http.fetch to '", url, "' is blocked: resources.http.",
                                                           client_ref, ".tls defaults to https_only"})));
  } else if (tls != "allow_http") {
    return std::unexpected(refuse(kEgressPolicyInvalid,
                                  cat({"resources.http.", client_ref, ".tls must be 'https_only' or 'allow_http'"})));
  }

  std::vector<std::string> patterns;
  std::string allowed_by;
  if (!resource.allowed_hosts.empty()) {
    for (const auto& entry : resource.allowed_hosts) {
      auto pattern = normalize_allowed_host(entry);
      if (!pattern) return std::unexpected(refuse(kEgressPolicyInvalid, pattern.error()));
      patterns.push_back(std::move(*pattern));
    }
    allowed_by = "allowed_hosts";
  } else if (!resource.base_url) {
    return std::unexpected(refuse(kEgressPolicyInvalid, cat({"http.fetch requires resources.http.", client_ref,
                                                             ".allowed_hosts when base_url is absent"})));
  } else {
    auto base = parse_http_endpoint(*resource.base_url);
    if (!base) return std::unexpected(refuse(kEgressPolicyInvalid, base.error()));
    patterns.push_back(base->host);
    allowed_by = "base_url";
  }

  bool matched = false;
  for (const auto& p : patterns) matched = matched || host_matches(p, endpoint->host);
  if (!matched)
    return std::unexpected(
        refuse(kEgressAllowlistDenied, cat({"http.fetch to host '", endpoint->host,
                                            "' is blocked: not in resources.http.", client_ref, ".allowed_hosts"})));

  // Every candidate is parsed back into bytes: a resolver answer that is not an address is not
  // something the classes below can vouch for.
  std::vector<Address> candidates;
  if (auto literal = parse_address(endpoint->host)) {
    candidates.push_back(*literal);
  } else {
    auto answer = resolve(endpoint->host, endpoint->port);
    if (!answer || answer->empty()) {
      auto refusal = !answer ? refuse(kEgressPolicyInvalid,
                                      cat({"failed to resolve http host '", endpoint->host, "': ", answer.error()}))
                             : refuse(kEgressDnsDenied, cat({"http.fetch to host '", endpoint->host,
                                                             "' is blocked: DNS resolution returned no addresses"}));
      refusal.resolution_failed = true;
      return std::unexpected(std::move(refusal));
    }
    for (const auto& text : *answer) {
      auto a = parse_address(text);
      if (!a)
        return std::unexpected(refuse(kEgressPolicyInvalid, cat({"failed to resolve http host '", endpoint->host,
                                                                 "': '", text, "' is not an IP address"})));
      candidates.push_back(*a);
    }
  }

  HttpEgressAudit audit;
  for (const auto& a : candidates) {
    const std::string text = address_text(a);
    if (auto ok = check_address(endpoint->host, a, resource.allow_private_network); !ok)
      return std::unexpected(std::move(ok.error()));
    audit.resolved_ips.push_back(text);
  }

  audit.scheme = endpoint->scheme;
  audit.host = endpoint->host;
  audit.port = endpoint->port;
  audit.allowed_by = allowed_by;
  audit.private_network_allowed = resource.allow_private_network;
  if (resource.credential_ref) audit.credential_ref = std::string(trim(*resource.credential_ref));
  audit.tls_policy = tls;
  return audit;
}

}  // namespace tesmar::shell::effects
