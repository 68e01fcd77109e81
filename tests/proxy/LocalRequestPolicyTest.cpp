/*
 * Pins down which requests the local proxy agrees to serve, judged by Host header, Origin header
 * and peer address. The three checks differ in width: a private LAN address passes as a host or
 * peer but not as an origin. The refusal test then runs whole header sets through the policy and
 * looks at the message.
 */
#include "proxy/LocalRequestPolicy.h"

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

// Matching ignores case, a port and one trailing dot, so "DevBox.local.:4141" equals
// "devbox.local". A name counts as local by its ending: app.localhost passes, while
// 127.0.0.1.nip.io is an ordinary domain despite its start. An empty host passes, but malformed
// brackets or a second colon fail.
TEST(LocalRequestPolicyTest, HostMustNameThisMachine) {
  const std::vector<std::string> ownNames = {"devbox", "devbox.local"};
  const std::pair<std::string_view, bool> cases[] = {
      {"127.0.0.1:4141", true},
      {"localhost", true},
      {"LOCALHOST:4141", true},
      {"app.localhost:4141", true},
      {"[::1]:4141", true},
      {"192.168.1.20:4141", true},
      {"host.docker.internal", true},
      {"gateway.docker.internal", true},
      {"host.containers.internal:80", true},
      {"devbox", true},
      {"DevBox.local.:4141", true},
      {"", true},
      {"attacker.example", false},
      {"localhost.attacker.example", false},
      {"127.0.0.1.nip.io", false},
      {"[::1", false},
      {"evil:4141:1", false},
      {"[zz]", false},
  };
  for (const auto& [host, local] : cases)
    EXPECT_EQ(LocalRequestPolicy::isLocalHost(host, ownNames), local) << host;
}

TEST(LocalRequestPolicyTest, OriginMustBeLoopback) {
  const std::pair<std::string_view, bool> cases[] = {
      {"http://localhost:3000", true},      {"https://127.0.0.1", true},       {"http://[::1]:8080", true},
      {"http://app.localhost", true},       {"http://127.9.9.9", true},        {"null", false},
      {"https://example.com", false},       {"http://192.168.1.5", false},     {"file://", false},
      {"http://localhost.evil.com", false}, {"chrome-extension://abc", false},
  };
  for (const auto& [origin, allowed] : cases)
    EXPECT_EQ(LocalRequestPolicy::isLoopbackOrigin(origin), allowed) << origin;
}

TEST(LocalRequestPolicyTest, LANPeersMustBePrivate) {
  const std::pair<std::string_view, bool> cases[] = {
      {"127.0.0.1", true},   {"10.1.2.3", true},     {"172.16.0.1", true},         {"172.31.255.255", true},
      {"192.168.0.9", true}, {"100.64.0.1", true},   {"169.254.10.10", true},      {"::1", true},
      {"fd12::1", true},     {"fe80::1", true},      {"::ffff:192.168.1.1", true}, {"172.32.0.1", false},
      {"8.8.8.8", false},    {"100.128.0.1", false}, {"2001:db8::1", false},       {"::ffff:8.8.8.8", false},
  };
  for (const auto& [text, served] : cases) {
    EXPECT_EQ(LocalRequestPolicy::isServedPeer(asio::ip::make_address(std::string(text))), served) << text;
  }
}

TEST(LocalRequestPolicyTest, RefusalNamesTheOffendingHeader) {
  const std::vector<std::string> none;
  // An empty result means the request is accepted, here without an Origin header.
  EXPECT_FALSE(LocalRequestPolicy::refusal(RawHTTPHeaders(std::vector<HeaderPair>{{"Host", "127.0.0.1:4141"}}), none));
  auto host = LocalRequestPolicy::refusal(RawHTTPHeaders(std::vector<HeaderPair>{{"Host", "rebind.example"}}), none);
  // ASSERT leaves the test on failure, so an empty optional is not dereferenced below.
  ASSERT_TRUE(host);
  EXPECT_NE(host->find("'rebind.example'"), std::string::npos);
  // The host is acceptable here, so the refusal has to come from the origin.
  auto origin = LocalRequestPolicy::refusal(
      RawHTTPHeaders(std::vector<HeaderPair>{{"Host", "localhost"}, {"Origin", "https://site.example"}}), none);
  ASSERT_TRUE(origin);
  EXPECT_NE(origin->find("'https://site.example'"), std::string::npos);
}

} // namespace
} // namespace quillbrook
