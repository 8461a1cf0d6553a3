#include "shell/effects/egress_policy.hpp"

#include <gtest/gtest.h>

#include <map>

#include "shell/effects/block_reason.hpp"

namespace tesmar::shell::effects {
namespace {

using manifest::TesmarHttpResourceConfig;

// A fixed answer per host; no lookup leaves the process.
HostResolver fake_resolver(std::map<std::string, std::vector<std::string>, std::less<>> answers) {
  return [answers = std::move(answers)](std::string_view host,
                                        std::uint16_t) -> std::expected<std::vector<std::string>, std::string> {
    if (host == "broken.example.com") return std::unexpected(std::string("Name or service not known"));
    auto it = answers.find(host);
    if (it == answers.end()) return std::unexpected(std::string("unknown host"));
    return it->second;
  };
}

const HostResolver kResolver = fake_resolver({
    {"api.example.com", {"93.184.216.34"}},
    {"example.com", {"93.184.216.35"}},
    {"deep.sub.example.com", {"93.184.216.36", "2606:2800:220:1::1"}},
    {"mixed.example.com", {"93.184.216.34", "10.1.2.3"}},
    {"inner.example.com", {"192.168.1.5"}},
    {"meta.example.com", {"169.254.169.254"}},
    {"mapped.example.com", {"::ffff:127.0.0.1"}},
    {"empty.example.com", {}},
});

TesmarHttpResourceConfig hosts(std::vector<std::string> allowed, bool private_ok = false) {
  TesmarHttpResourceConfig r;
  r.allowed_hosts = std::move(allowed);
  r.allow_private_network = private_ok;
  return r;
}

TesmarHttpResourceConfig with_tls(TesmarHttpResourceConfig r, std::string tls) {
  r.tls = std::move(tls);
  return r;
}

TesmarHttpResourceConfig base(std::string url) {
  TesmarHttpResourceConfig r;
  r.base_url = std::move(url);
  return r;
}

struct Case {
  std::string name;
  TesmarHttpResourceConfig resource;
  std::string url;
  std::string code;  // empty: allowed
  std::string message;
};

std::vector<Case> cases() {
  const std::vector<std::string> any_public = {"*.example.com", "example.com"};
  return {
      // Allowed.
      {"exact host", hosts({"api.example.com"}), "https://api.example.com/v1", "", ""},
      {"wildcard any depth", hosts({"*.example.com"}), "https://deep.sub.example.com/", "", ""},
      {"pattern with capitals and trailing dot", hosts({" API.Example.COM. "}), "https://api.example.com", "", ""},
      {"base_url host", base("https://api.example.com/v1/"), "https://api.example.com:9443/x", "", ""},
      {"http when allowed", with_tls(hosts({"api.example.com"}), " allow_http "), "http://api.example.com", "", ""},
      {"loopback literal with private network", hosts({"127.0.0.1"}, true), "https://127.0.0.1:8443", "", ""},
      {"link-local v4 with private network", hosts({"169.254.1.1"}, true), "https://169.254.1.1", "", ""},
      {"public v6 literal", hosts({"2606:2800:220:1::1"}), "https://[2606:2800:220:1::1]", "", ""},
      // Configuration that cannot be used.
      {"nothing configured", TesmarHttpResourceConfig{}, "https://api.example.com", "http.egress.policy_invalid",
       "http.fetch requires resources.http.web.allowed_hosts when base_url is absent"},
      {"tls in capitals", with_tls(hosts({"api.example.com"}), "HTTPS_ONLY"), "https://api.example.com",
       "http.egress.policy_invalid", "resources.http.web.tls must be 'https_only' or 'allow_http'"},
      {"entry with scheme", hosts({"https://api.example.com"}), "https://api.example.com", "http.egress.policy_invalid",
       "allowed_hosts entries must be hostnames, IP literals, or wildcard hosts like *.example.com"},
      {"entry with path", hosts({"api.example.com/v1"}), "https://api.example.com", "http.egress.policy_invalid",
       "allowed_hosts entries must be hostnames, IP literals, or wildcard hosts like *.example.com"},
      {"entry with userinfo", hosts({"me@api.example.com"}), "https://api.example.com", "http.egress.policy_invalid",
       "allowed_hosts entries must be hostnames, IP literals, or wildcard hosts like *.example.com"},
      {"bare star", hosts({"*"}), "https://api.example.com", "http.egress.policy_invalid",
       "allowed_hosts entries must be hostnames, IP literals, or wildcard hosts like *.example.com"},
      {"blank entry", hosts({"api.example.com", " . "}), "https://api.example.com", "http.egress.policy_invalid",
       "allowed_hosts must not be blank"},
      {"bad base_url", base("ftp://files.example.com"), "https://files.example.com", "http.egress.policy_invalid",
       "http URL 'ftp://files.example.com' must start with http:// or https://"},
      {"bad request url", hosts({"api.example.com"}), "https://me@api.example.com", "http.egress.policy_invalid",
       "http.fetch URLs must not include userinfo"},
      {"resolver failure", hosts({"broken.example.com"}), "https://broken.example.com", "http.egress.policy_invalid",
       "failed to resolve http host 'broken.example.com': Name or service not known"},
      // TLS.
      {"plain http by default", hosts({"api.example.com"}), "http://api.example.com", "http.egress.tls_denied",
       "http.fetch to 'http://api.example.com' is blocked: resources.http.web.tls defaults to https_only"},
      {"plain http configured https_only", with_tls(hosts({"api.example.com"}), "https_only"), "http://api.example.com",
       "http.egress.tls_denied",
       "http.fetch to 'http://api.example.com' is blocked: resources.http.web.tls defaults to https_only"},
      // Allowlist.
      {"wildcard excludes bare domain", hosts({"*.example.com"}), "https://example.com", "http.egress.allowlist_denied",
       "http.fetch to host 'example.com' is blocked: not in resources.http.web.allowed_hosts"},
      {"suffix without dot", hosts({"*.example.com"}), "https://badexample.com", "http.egress.allowlist_denied",
       "http.fetch to host 'badexample.com' is blocked: not in resources.http.web.allowed_hosts"},
      {"entry with port never matches", hosts({"api.example.com:443"}), "https://api.example.com:443",
       "http.egress.allowlist_denied",
       "http.fetch to host 'api.example.com' is blocked: not in resources.http.web.allowed_hosts"},
      {"bracketed v6 entry never matches", hosts({"[2606:2800:220:1::1]"}), "https://[2606:2800:220:1::1]",
       "http.egress.allowlist_denied",
       "http.fetch to host '2606:2800:220:1::1' is blocked: not in resources.http.web.allowed_hosts"},
      {"other host than base_url", base("https://api.example.com"), "https://example.com",
       "http.egress.allowlist_denied",
       "http.fetch to host 'example.com' is blocked: not in resources.http.web.allowed_hosts"},
      {"host taken whole with colon", hosts({"api.example.com"}), "https://api.example.com:abc",
       "http.egress.allowlist_denied",
       "http.fetch to host 'api.example.com:abc' is blocked: not in resources.http.web.allowed_hosts"},
      // Addresses.
      {"empty answer", hosts({"empty.example.com"}), "https://empty.example.com", "http.egress.dns_denied",
       "http.fetch to host 'empty.example.com' is blocked: DNS resolution returned no addresses"},
      {"loopback literal", hosts({"127.0.0.1"}), "https://127.0.0.1", "http.egress.private_ip_denied",
       "http.fetch to host '127.0.0.1' is blocked: resolved private or local address 127.0.0.1"},
      {"v6 loopback is metadata", hosts({"::1"}, true), "https://[::1]", "http.egress.metadata_endpoint_denied",
       "http.fetch to host '::1' is blocked: resolved metadata endpoint ::1"},
      {"cloud metadata literal", hosts({"169.254.169.254"}, true), "http://169.254.169.254", "http.egress.tls_denied",
       "http.fetch to 'http://169.254.169.254' is blocked: resources.http.web.tls defaults to https_only"},
      {"cloud metadata literal over https", hosts({"169.254.169.254"}, true), "https://169.254.169.254/latest",
       "http.egress.metadata_endpoint_denied",
       "http.fetch to host '169.254.169.254' is blocked: resolved metadata endpoint 169.254.169.254"},
      {"container metadata", hosts({"169.254.170.2"}, true), "https://169.254.170.2",
       "http.egress.metadata_endpoint_denied",
       "http.fetch to host '169.254.170.2' is blocked: resolved metadata endpoint 169.254.170.2"},
      {"link-local v4 is private", hosts({"169.254.1.1"}), "https://169.254.1.1", "http.egress.private_ip_denied",
       "http.fetch to host '169.254.1.1' is blocked: resolved private or local address 169.254.1.1"},
      {"link-local v6 is metadata", hosts({"fe80::1"}, true), "https://[FE80::1]",
       "http.egress.metadata_endpoint_denied",
       "http.fetch to host 'fe80::1' is blocked: resolved metadata endpoint fe80::1"},
      {"upper link-local v6", hosts({"febf::1"}, true), "https://[febf::1]", "http.egress.metadata_endpoint_denied",
       "http.fetch to host 'febf::1' is blocked: resolved metadata endpoint febf::1"},
      {"unique local v6", hosts({"fd00::5"}), "https://[fd00::5]", "http.egress.private_ip_denied",
       "http.fetch to host 'fd00::5' is blocked: resolved private or local address fd00::5"},
      {"unspecified v6", hosts({"::"}), "https://[::]", "http.egress.private_ip_denied",
       "http.fetch to host '::' is blocked: resolved private or local address ::"},
      {"mixed answer names the private address", hosts(any_public), "https://mixed.example.com",
       "http.egress.private_ip_denied",
       "http.fetch to host 'mixed.example.com' is blocked: resolved private or local address 10.1.2.3"},
      {"resolved private", hosts(any_public), "https://inner.example.com", "http.egress.private_ip_denied",
       "http.fetch to host 'inner.example.com' is blocked: resolved private or local address 192.168.1.5"},
      {"resolved metadata", hosts(any_public, true), "https://meta.example.com", "http.egress.metadata_endpoint_denied",
       "http.fetch to host 'meta.example.com' is blocked: resolved metadata endpoint 169.254.169.254"},
      {"v4-mapped loopback", hosts(any_public), "https://mapped.example.com", "http.egress.private_ip_denied",
       "http.fetch to host 'mapped.example.com' is blocked: resolved private or local address ::ffff:127.0.0.1"},
      {"v4-mapped literal", hosts({"::ffff:10.0.0.1"}), "https://[::ffff:10.0.0.1]", "http.egress.private_ip_denied",
       "http.fetch to host '::ffff:10.0.0.1' is blocked: resolved private or local address ::ffff:10.0.0.1"},
  };
}

TEST(EgressPolicy, AllowsAndRefusesWithExactTexts) {
  for (const auto& c : cases()) {
    auto got = validate_http_egress("web", c.resource, c.url, kResolver);
    if (c.code.empty()) {
      EXPECT_TRUE(got) << c.name << ": " << (got ? "" : message(got.error()));
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().code, c.code) << c.name;
      EXPECT_EQ(got.error().message, c.message) << c.name;
    }
  }
}

// Address classes at their range borders; `true` means refused without the private network.
struct Border {
  std::string_view ip;
  bool refused;
};
constexpr Border kBorders[] = {
    {"0.255.255.255", true},
    {"1.0.0.0", false},
    {"9.255.255.255", false},
    {"10.0.0.0", true},
    {"10.255.255.255", true},
    {"11.0.0.0", false},
    {"126.255.255.255", false},
    {"127.255.255.255", true},
    {"128.0.0.0", false},
    {"169.253.255.255", false},
    {"169.255.0.0", false},
    {"172.15.255.255", false},
    {"172.16.0.0", true},
    {"172.31.255.255", true},
    {"172.32.0.0", false},
    {"192.167.255.255", false},
    {"192.168.0.0", true},
    {"192.169.0.0", false},
    {"192.0.2.7", true},
    {"192.0.3.1", false},
    {"198.51.100.9", true},
    {"198.51.101.1", false},
    {"203.0.113.200", true},
    {"203.0.114.1", false},
    {"255.255.255.255", true},
    {"255.255.255.254", true},
    {"fbff::1", false},
    {"fc00::", true},
    {"fdff:ffff::1", true},
    {"fe00::1", false},
    {"fec0::1", false},
    {"::2", false},
    // Ranges that are not on the public internet either: carrier-grade NAT, benchmarking,
    // multicast and the reserved block, and the IPv6 forms that carry a refused IPv4 address.
    {"100.63.255.255", false},
    {"100.64.0.0", true},
    {"100.127.255.255", true},
    {"100.128.0.0", false},
    {"198.17.255.255", false},
    {"198.18.0.0", true},
    {"198.19.255.255", true},
    {"198.20.0.0", false},
    {"223.255.255.255", false},
    {"224.0.0.0", true},
    {"239.255.255.255", true},
    {"240.0.0.1", true},
    {"64:ff9b::a00:1", true},
    {"64:ff9b::808:808", false},
    {"64:ff9b:1::1", true},
    {"2002:a00:1::", true},
    {"2002:c0a8:101::1", true},
    {"2002:808:808::1", false},
    {"feff::1", false},
    {"ff02::1", true},
    {"ff00::", true},
    {"::ffff:100.64.0.1", true},
    {"::ffff:8.8.8.8", false},
};

TEST(EgressPolicy, ClassifiesRangeBorders) {
  for (const auto& b : kBorders) {
    const std::string url = std::string(b.ip).find(':') == std::string::npos ? "https://" + std::string(b.ip)
                                                                             : "https://[" + std::string(b.ip) + "]";
    auto got = validate_http_egress("web", hosts({std::string(b.ip)}), url, kResolver);
    EXPECT_EQ(!got, b.refused) << b.ip;
    if (!got) {
      EXPECT_EQ(got.error().code, "http.egress.private_ip_denied") << b.ip;
    }
    EXPECT_TRUE(validate_http_egress("web", hosts({std::string(b.ip)}, true), url, kResolver)) << b.ip;
  }
}

TEST(EgressPolicy, AuditRecordsTheVettedEndpoint) {
  auto r = hosts({"*.example.com"});
  r.credential_ref = "  tokens/api  ";
  auto got = validate_http_egress("web", r, "https://Deep.Sub.Example.com.:8443/p", kResolver);
  ASSERT_TRUE(got) << message(got.error());
  HttpEgressAudit want;
  want.scheme = "https";
  want.host = "deep.sub.example.com";
  want.port = 8443;
  want.allowed_by = "allowed_hosts";
  want.resolved_ips = {"93.184.216.36", "2606:2800:220:1::1"};
  want.private_network_allowed = false;
  want.credential_ref = "tokens/api";
  want.tls_policy = "https_only";
  EXPECT_EQ(*got, want);
  EXPECT_EQ(want.redirect_policy, "deny");
  EXPECT_EQ(want.proxy_policy, "direct");

  auto from_base = validate_http_egress("web", with_tls(base("https://api.example.com"), "allow_http"),
                                        "http://api.example.com/x", kResolver);
  ASSERT_TRUE(from_base);
  EXPECT_EQ(from_base->allowed_by, "base_url");
  EXPECT_EQ(from_base->port, 80);
  EXPECT_EQ(from_base->tls_policy, "allow_http");
  EXPECT_EQ(from_base->credential_ref, std::nullopt);
}

TEST(EgressPolicy, LiteralsAreNeverResolved) {
  int calls = 0;
  HostResolver counting = [&](std::string_view, std::uint16_t) -> std::expected<std::vector<std::string>, std::string> {
    ++calls;
    return std::vector<std::string>{"93.184.216.34"};
  };
  EXPECT_TRUE(validate_http_egress("web", hosts({"93.184.216.34"}), "https://93.184.216.34", counting));
  EXPECT_TRUE(validate_http_egress("web", hosts({"2606:2800:220:1::1"}), "https://[2606:2800:220:1::1]", counting));
  EXPECT_FALSE(validate_http_egress("web", TesmarHttpResourceConfig{}, "https://api.example.com", counting));
  EXPECT_EQ(calls, 0);
}

TEST(EgressPolicy, ResolverAnswerThatIsNoAddressIsRefused) {
  HostResolver odd = [](std::string_view, std::uint16_t) -> std::expected<std::vector<std::string>, std::string> {
    return std::vector<std::string>{"not-an-ip"};
  };
  auto got = validate_http_egress("web", hosts({"api.example.com"}), "https://api.example.com", odd);
  ASSERT_FALSE(got);
  EXPECT_EQ(message(got.error()),
            "http.egress.policy_invalid: failed to resolve http host 'api.example.com': 'not-an-ip' is not an IP "
            "address");
}

TEST(EgressPolicy, EmbeddedMetadataEndpointsAreMetadataEndpoints) {
  for (std::string_view ip : {"::ffff:169.254.169.254", "64:ff9b::a9fe:a9fe", "2002:a9fe:a9fe::1"}) {
    auto got = check_egress_address("h", ip, true);
    ASSERT_FALSE(got) << ip;
    EXPECT_EQ(got.error().code, "http.egress.metadata_endpoint_denied") << ip;
  }
  EXPECT_TRUE(check_egress_address("h", "127.0.0.1", true));
  auto refused = check_egress_address("h", "127.0.0.1", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(message(refused.error()),
            "http.egress.private_ip_denied: http.fetch to host 'h' is blocked: resolved private or local address "
            "127.0.0.1");
  EXPECT_EQ(check_egress_address("h", "nope", true).error().code, "http.egress.policy_invalid");
}

TEST(EgressPolicy, RefusalBecomesBlockReason) {
  const HttpEgressBoundaryError e{"M", "C"};
  EXPECT_EQ(EffectBlockReason::from(e), (EffectBlockReason{"C", "C: M"}));
}

TEST(EgressPolicy, SystemResolverAnswersNumericHosts) {
  auto got = resolve_with_system("127.0.0.1", 443);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, std::vector<std::string>{"127.0.0.1"});
}

}  // namespace
}  // namespace tesmar::shell::effects
