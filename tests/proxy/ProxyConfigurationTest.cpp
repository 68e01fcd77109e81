/*
 * Covers how the proxy's settings are filled in and validated before it listens. An explicit host
 * wins over the default chosen by the LAN flag, and the constructor stores values without checking
 * them. Validity is asked for separately, through the loopback and upstream checks. The error for
 * a refused host and the detection of LAN addresses are tested alongside.
 */
#include "proxy/ProxyConfiguration.h"

#include "proxy/ReverseProxyError.h"

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

TEST(ProxyConfigurationTest, HostDefaultsFollowLANAccess) {
  EXPECT_EQ(ProxyConfiguration(std::nullopt, 4141, true, std::nullopt, {}).host, "0.0.0.0");
  EXPECT_EQ(ProxyConfiguration(std::nullopt, 4141, false, std::nullopt, {}).host, "127.0.0.1");
  EXPECT_EQ(ProxyConfiguration("::", 0, false, std::nullopt, {}).host, "::");
  // The constructor doesn't trim or lowercase. isLoopbackHost does that for its own comparison, so
  // the same text still counts as loopback.
  EXPECT_EQ(ProxyConfiguration(" LocalHost\n", 0, false, std::nullopt, {}).host, " LocalHost\n") << "kept unchanged";
  const ProxyConfiguration configured(std::nullopt, 9000, false, "https://up.example.com",
                                      {{ProviderKind::openai, "https://gw.example.com/v1"}});
  EXPECT_EQ(configured.port, 9000);
  EXPECT_EQ(configured.defaultUpstream, "https://up.example.com");
  EXPECT_EQ(configured.providerOverrides.at(ProviderKind::openai), "https://gw.example.com/v1");
}

// After trimming and case folding the match is exact: other 127.x addresses, the bracketed IPv6
// form and a trailing dot are all rejected.
TEST(ProxyConfigurationTest, RecognisesLoopbackHosts) {
  const struct {
    const char* host;
    bool loopback;
  } rows[] = {
      {" LocalHost\n", true}, {"::1", true},      {"127.0.0.1", true}, {"\t127.0.0.1 ", true}, {"127.0.0.2", false},
      {"[::1]", false},       {"0.0.0.0", false}, {"", false},         {"localhost.", false},  {"192.168.1.2", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(ProxyConfiguration::isLoopbackHost(row.host), row.loopback) << row.host;
}

TEST(ProxyConfigurationTest, NonLoopbackRefusalReadsAsOneLine) {
  const ReverseProxyError error = ReverseProxyError::nonLoopbackHostNotAllowed("0.0.0.0");
  EXPECT_EQ(error.kind(), ReverseProxyError::Case::nonLoopbackHostNotAllowed);
  EXPECT_TRUE(error.is(errors::nonLoopbackHostNotAllowed));
  EXPECT_EQ(error.host(), "0.0.0.0");
  EXPECT_EQ(error.errorDescription(),
            "Refusing to bind non-loopback host '0.0.0.0'. Quillbrook only binds to loopback (127.0.0.1, localhost, "
            "::1) unless Allow LAN / Docker (0.0.0.0) is explicitly enabled.");
  EXPECT_STREQ(error.what(), error.errorDescription().c_str());
  // Equality takes the host into account, not just the kind of error.
  EXPECT_EQ(error, ReverseProxyError::nonLoopbackHostNotAllowed("0.0.0.0"));
  EXPECT_FALSE(error == ReverseProxyError::nonLoopbackHostNotAllowed("10.0.0.1"));
}

// A valid base needs an http or https scheme in any case, a host, and a port that fits in 16 bits,
// which 99999 does not.
TEST(ProxyConfigurationTest, ValidatesUpstreamBases) {
  const struct {
    std::string url;
    bool valid;
  } rows[] = {
      {"https://api.example.com", true},
      {"http://127.0.0.1:8080/v1/", true},
      {"https://user:pw@[::1]:9/x?k=v", true},
      {"HTTPS://Gateway.Example.com/v1", true},
      {"ftp://files.example.com", false},
      {"https://", false},
      {"https://example.com:99999", false},
      {"https://exa mple.com", false},
      {"api.example.com", false},
      {"", false},
      {std::string("https://a.example\0.evil", 23), false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(ProxyConfiguration::isValidUpstreamBase(row.url), row.valid) << row.url;
  // Having no upstreams configured counts as valid. Otherwise one bad entry, default or override,
  // is enough to fail.
  EXPECT_TRUE(ProxyConfiguration(std::nullopt, 0, false, std::nullopt, {}).hasValidUpstreams());
  EXPECT_TRUE(ProxyConfiguration(std::nullopt, 0, false, "https://up.example.com",
                                 {{ProviderKind::openai, "http://localhost:1234"}})
                  .hasValidUpstreams());
  EXPECT_FALSE(ProxyConfiguration(std::nullopt, 0, false, "not a url", {}).hasValidUpstreams());
  EXPECT_FALSE(ProxyConfiguration(std::nullopt, 0, false, std::nullopt, {{ProviderKind::gemini, "gopher://x"}})
                   .hasValidUpstreams());
}

// Runs against the real interfaces of the machine, so the list may be empty. The loop then checks
// nothing, and the primary address must be nullopt.
TEST(ProxyConfigurationTest, DetectedAddressesAreUsableLANAddresses) {
  const std::vector<std::string> addresses = ProxyConfiguration::detectLocalLANIPAddresses();
  for (const std::string& address : addresses) {
    EXPECT_FALSE(address.starts_with("127.")) << address;
    EXPECT_FALSE(address.starts_with("169.254.")) << address;
    EXPECT_EQ(address.find(':'), std::string::npos) << "IPv4 only: " << address;
  }
  EXPECT_EQ(ProxyConfiguration::primaryLANIPAddress(),
            addresses.empty() ? std::nullopt : std::optional<std::string>(addresses.front()));
}

} // namespace
} // namespace quillbrook
