/*
 * Feeds made-up interface lists and routing tables to the LAN address code, so the results don't
 * depend on the machine running the tests. A builder collects interfaces in call order, and
 * rankLANAddresses turns its entries into an ordered list of address strings. The naming scheme
 * and an optional default-route interface steer that order. The route parser is tested separately
 * on literal table text.
 */
#include "proxy/LANAddress.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <deque>
#include <net/if.h>
#include <netinet/in.h>

namespace quillbrook::LANAddress {
namespace {

constexpr unsigned kUpRunning = IFF_UP | IFF_RUNNING;

// Keeps the socket addresses alive for the entries that point at them.
class FakeInterfaces {
public:
  // Stores the address first, then an entry pointing at it. Returning the object itself lets calls
  // be chained, and the call order becomes the listing order.
  FakeInterfaces& v4(std::string name, const char* address, unsigned flags = kUpRunning) {
    sockaddr_in& a = v4s_.emplace_back();
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    entries_.push_back(InterfaceEntry{std::move(name), flags, reinterpret_cast<const sockaddr*>(&a)});
    return *this;
  }
  FakeInterfaces& v6(std::string name, const char* address) {
    sockaddr_in6& a = v6s_.emplace_back();
    a.sin6_family = AF_INET6;
    inet_pton(AF_INET6, address, &a.sin6_addr);
    entries_.push_back(InterfaceEntry{std::move(name), kUpRunning, reinterpret_cast<const sockaddr*>(&a)});
    return *this;
  }
  FakeInterfaces& withoutAddress(std::string name) {
    entries_.push_back(InterfaceEntry{std::move(name), kUpRunning, nullptr});
    return *this;
  }
  const std::vector<InterfaceEntry>& entries() const { return entries_; }

private:
  // A deque leaves references to its elements valid when it grows at the end. A vector could move
  // them and leave earlier entries pointing at freed memory.
  std::deque<sockaddr_in> v4s_;
  std::deque<sockaddr_in6> v6s_;
  std::vector<InterfaceEntry> entries_;
};

using Addresses = std::vector<std::string>;

TEST(LANAddressTest, RanksMacInterfacesByNameThenAddressText) {
  FakeInterfaces fake;
  fake.v4("utun3", "100.64.0.2")
      .v4("bridge100", "192.168.64.1")
      .v4("en8", "10.0.0.10")
      .v4("en7", "10.0.0.9")
      .v4("en0", "192.168.1.20");
  EXPECT_EQ(rankLANAddresses(fake.entries(), Naming::macOS, std::nullopt),
            (Addresses{"192.168.1.20", "10.0.0.10", "10.0.0.9", "192.168.64.1", "100.64.0.2"}));
}

TEST(LANAddressTest, KeepsOnlyUsableIPv4Addresses) {
  FakeInterfaces fake;
  fake.v4("lo0", "127.0.0.1", IFF_UP | IFF_RUNNING | IFF_LOOPBACK)
      .v4("en1", "10.1.1.1", IFF_UP)
      .v4("en2", "10.2.2.2", IFF_RUNNING)
      .v4("en3", "169.254.10.10")
      .v4("en4", "127.0.0.5")
      .v6("en0", "fe80::1")
      .withoutAddress("en5")
      .v4("utun0", "10.9.9.9")
      .v4("en0", "10.9.9.9")
      .v4("en6", "172.16.0.1");
  EXPECT_EQ(rankLANAddresses(fake.entries(), Naming::macOS, std::nullopt), (Addresses{"172.16.0.1", "10.9.9.9"}))
      << "a shared address keeps the rank of the first interface listing it";
  EXPECT_TRUE(rankLANAddresses({}, Naming::macOS, std::nullopt).empty());
}

TEST(LANAddressTest, RanksLinuxInterfacesWithTheDefaultRouteFirst) {
  FakeInterfaces fake;
  fake.v4("tun0", "10.8.0.2")
      .v4("docker0", "172.17.0.1")
      .v4("br-1a2b", "172.18.0.1")
      .v4("eth0", "192.168.1.5")
      .v4("wlp3s0", "192.168.0.7")
      .v4("enp0s31f6", "192.168.2.9")
      .v4("virbr0", "192.168.122.1");
  EXPECT_EQ(rankLANAddresses(fake.entries(), Naming::gnuLinux, "wlp3s0"),
            (Addresses{"192.168.0.7", "192.168.1.5", "192.168.2.9", "172.17.0.1", "172.18.0.1", "192.168.122.1",
                       "10.8.0.2"}));
  // The default route outranks the name classes, so even a tunnel, otherwise last, comes first.
  EXPECT_EQ(rankLANAddresses(fake.entries(), Naming::gnuLinux, "tun0").front(), "10.8.0.2");
}

// The tables follow the layout of /proc/net/route, where a default route has destination and mask
// 00000000. The lowest bit of Flags marks a route as up, so 0003 qualifies and 0002 does not.
// Metric 100 beats 600 although the wlan0 row comes first.
TEST(LANAddressTest, FindsTheDefaultRouteInterface) {
  const std::string header = "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  const struct {
    const char* name;
    std::string table;
    std::optional<std::string> expected;
  } cases[] = {
      {"one default route",
       header + "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
       "eth0"},
      {"lowest metric wins",
       header + "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "eth0"},
      {"a route that is not up is skipped", header + "eth0\t00000000\t0101A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n",
       std::nullopt},
      {"no default route", header + "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n", std::nullopt},
      {"empty or garbled text", "garbage\nmore garbage\n", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(defaultRouteInterface(c.table), c.expected) << c.name;
}

} // namespace
} // namespace quillbrook::LANAddress
