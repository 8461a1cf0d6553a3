#include "shell/effects/http_endpoint.hpp"

#include <gtest/gtest.h>

namespace tesmar::shell::effects {
namespace {

struct Ok {
  std::string_view url;
  std::string_view scheme;
  std::string_view host;
  std::uint16_t port;
};
constexpr Ok kParsed[] = {
    {"https://api.example.com/v1?q=1", "https", "api.example.com", 443},
    {"http://API.Example.COM.", "http", "api.example.com", 80},
    {"https://example.com:8443/x", "https", "example.com", 8443},
    {"https://[::1]:+8443", "https", "::1", 8443},
    {"https://example.com:+8443", "https", "example.com:+8443", 443},
    {"https://::1/", "https", ":", 1},
    {"https://example.com:0", "https", "example.com", 0},
    {"https://example.com:08443#frag", "https", "example.com", 8443},
    {"https://[::1]/", "https", "::1", 443},
    {"https://[FE80::1]:8080", "https", "fe80::1", 8080},
    {"https://example.com:abc/x", "https", "example.com:abc", 443},
    {"https://example.com:/x", "https", "example.com:", 443},
    {"http://127.0.0.1:65535", "http", "127.0.0.1", 65535},
};

TEST(HttpEndpoint, ParsesSchemeHostAndPort) {
  for (const auto& c : kParsed) {
    auto e = parse_http_endpoint(c.url);
    ASSERT_TRUE(e) << c.url << ": " << e.error();
    EXPECT_EQ(*e, (HttpEndpoint{std::string(c.scheme), std::string(c.host), c.port})) << c.url;
  }
}

struct Bad {
  std::string_view url;
  std::string_view want;
};
constexpr Bad kRefused[] = {
    {"example.com/x", "http URL 'example.com/x' is missing a scheme"},
    {"ftp://example.com", "http URL 'ftp://example.com' must start with http:// or https://"},
    {"HTTPS://example.com", "http URL 'HTTPS://example.com' must start with http:// or https://"},
    {"https:///path", "http URL 'https:///path' is missing a host"},
    {"https://user:pw@example.com", "http.fetch URLs must not include userinfo"},
    {"https://[::1", "http URL 'https://[::1' has an invalid IPv6 host"},
    {"https://[::1]x", "http URL 'https://[::1]x' has an invalid IPv6 authority"},
    {"https://[::1]:", "http URL 'https://[::1]:' has an empty port"},
    {"https://[::1]:8x", "http URL port '8x' is invalid: invalid digit found in string"},
    {"https://::1x/", "http URL 'https://::1x/' must bracket IPv6 hosts"},
    {"https://example.com:65536", "http URL port '65536' is invalid: number too large to fit in target type"},
    {"https://...:80", "url.host must not be blank"},
    {"https://:443", "url.host must not be blank"},
};

TEST(HttpEndpoint, RefusesWithExactTexts) {
  for (const auto& c : kRefused) {
    auto e = parse_http_endpoint(c.url);
    ASSERT_FALSE(e) << c.url;
    EXPECT_EQ(e.error(), c.want) << c.url;
  }
}

}  // namespace
}  // namespace tesmar::shell::effects
