/*
 * Reads the machine's interfaces through getifaddrs and turns their addresses into text. One path
 * keeps the usable IPv4 addresses and sorts them by interface name, so that the likeliest LAN
 * address comes first; the other lists the numeric addresses unranked. Under Linux naming, the
 * ranked path first parses the routing table, and the default route's interface gets the best
 * rank. Interface entries only borrow their sockaddr pointers, so the list that owns them must
 * live until the ranking is done.
 */
#include "proxy/LANAddress.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <ifaddrs.h>
#include <iterator>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <sys/socket.h>

namespace quillbrook::LANAddress {

namespace {

// Lower is better, and the first matching test decides. Under Linux naming the default route is
// tested first, so it gets 0 even with a name like br-lan; otherwise eth0 gets 1, veth12 gets 2
// and tun0 gets 3.
int rankOf(std::string_view name, Naming naming, std::optional<std::string_view> defaultRoute) {
  if (naming == Naming::macOS) {
    if (name == "en0")
      return 0;
    if (name.starts_with("en"))
      return 1;
    if (name.starts_with("bridge"))
      return 2;
    return 3;
  }
  if (defaultRoute && name == *defaultRoute)
    return 0;
  for (std::string_view physical : {"en", "eth", "wl"}) {
    if (name.starts_with(physical))
      return 1;
  }
  for (std::string_view virtualName : {"docker", "br-", "virbr", "veth", "bridge"}) {
    if (name.starts_with(virtualName))
      return 2;
  }
  return 3;
}

// The address must not be null. getnameinfo needs the structure size of the family, so families
// other than IPv4 and IPv6 end here without text. NI_NUMERICHOST keeps it from asking a name
// server.
std::optional<std::string> numericHost(const struct sockaddr* address) {
  socklen_t length = 0;
  if (address->sa_family == AF_INET)
    length = sizeof(sockaddr_in);
  else if (address->sa_family == AF_INET6)
    length = sizeof(sockaddr_in6);
  else
    return std::nullopt;
  char text[NI_MAXHOST + 1] = {}; // 1025 bytes, zero-filled
  if (getnameinfo(address, length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
    return std::nullopt;
  return std::string(text); // up to the first zero byte
}

// Owns the getifaddrs list and frees it once; copying is deleted because two owners would free it
// twice. A null head stands for a failed query.
struct InterfaceList {
  ifaddrs* head = nullptr;
  InterfaceList() {
    if (getifaddrs(&head) != 0)
      head = nullptr;
  }
  ~InterfaceList() {
    if (head)
      freeifaddrs(head);
  }
  InterfaceList(const InterfaceList&) = delete;
  InterfaceList& operator=(const InterfaceList&) = delete;
};

} // namespace

std::vector<std::string> rankLANAddresses(std::span<const InterfaceEntry> entries, Naming naming,
                                          std::optional<std::string_view> defaultRouteInterface) {
  struct Ranked {
    int rank;
    std::string address;
  };
  std::vector<Ranked> ranked;
  std::set<std::string> seen;
  for (const InterfaceEntry& entry : entries) {
    // Compares three bits at once: up and running must be set and loopback clear. A loopback
    // interface that is up and running has all three, so it differs and is skipped.
    if ((entry.flags & (IFF_UP | IFF_LOOPBACK | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING))
      continue;
    if (!entry.address || entry.address->sa_family != AF_INET)
      continue;
    std::optional<std::string> text = numericHost(entry.address);
    if (!text || text->empty() || text->starts_with("127.") || text->starts_with("169.254."))
      continue;
    // For an address found on two interfaces the first entry stays, with that interface's rank,
    // even if the later one would rank better.
    if (!seen.insert(*text).second)
      continue;
    ranked.push_back(Ranked{rankOf(entry.name, naming, defaultRouteInterface), std::move(*text)});
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    return a.rank != b.rank ? a.rank < b.rank : a.address < b.address;
  });
  std::vector<std::string> result;
  result.reserve(ranked.size());
  for (Ranked& r : ranked)
    result.push_back(std::move(r.address));
  return result;
}

std::optional<std::string> defaultRouteInterface(std::string_view procNetRoute) {
  std::optional<std::string> best;
  uint64_t bestMetric = 0;
  std::istringstream lines{std::string(procNetRoute)};
  std::string line;
  std::getline(lines, line); // column titles
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> columns{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    if (columns.size() < 8 || columns[1] != "00000000" || columns[7] != "00000000")
      continue;
    // Flags are parsed as hexadecimal and the metric as decimal. A row where either does not start
    // with a number is skipped and the rest are still read.
    unsigned flags = 0;
    uint64_t metric = 0;
    const std::string& f = columns[3];
    const std::string& m = columns[6];
    if (std::from_chars(f.data(), f.data() + f.size(), flags, 16).ec != std::errc{})
      continue;
    if (std::from_chars(m.data(), m.data() + m.size(), metric).ec != std::errc{})
      continue;
    if ((flags & 0x1u) == 0)
      continue; // RTF_UP
    // Strictly less, so the earlier row wins a tie. With metrics 600, 100 and 100 the second row
    // is chosen.
    if (!best || metric < bestMetric) {
      best = columns[0];
      bestMetric = metric;
    }
  }
  return best;
}

std::vector<std::string> detectLANIPv4Addresses() {
  InterfaceList list;
  if (!list.head)
    return {};
  std::vector<InterfaceEntry> entries;
  for (ifaddrs* it = list.head; it; it = it->ifa_next) {
    entries.push_back(InterfaceEntry{it->ifa_name ? it->ifa_name : "", it->ifa_flags, it->ifa_addr});
  }
  std::optional<std::string> defaultRoute;
  // If the file cannot be opened the default route stays absent, and ranking goes by name prefixes
  // alone.
  if constexpr (kPlatformNaming == Naming::gnuLinux) {
    std::ifstream file("/proc/net/route");
    if (file) {
      std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      defaultRoute = defaultRouteInterface(text);
    }
  }
  return rankLANAddresses(entries, kPlatformNaming, defaultRoute);
}

std::vector<std::string> localInterfaceAddresses() {
  InterfaceList list;
  std::vector<std::string> result;
  for (ifaddrs* it = list.head; it; it = it->ifa_next) {
    if (!it->ifa_addr)
      continue;
    std::optional<std::string> text = numericHost(it->ifa_addr);
    if (!text)
      continue;
    // A link-local IPv6 address can carry its interface, as in fe80::1%eth0. The zone is cut
    // before the duplicate check, so the same address on two interfaces is listed once.
    if (const std::size_t zone = text->find('%'); zone != std::string::npos)
      text->resize(zone);
    if (std::find(result.begin(), result.end(), *text) == result.end())
      result.push_back(std::move(*text));
  }
  return result;
}

} // namespace quillbrook::LANAddress
