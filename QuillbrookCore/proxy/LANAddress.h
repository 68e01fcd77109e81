#pragma once

// LAN IPv4 address detection and ranking, split from the system query so the
// ranking can be tested with a made-up interface list.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr;

namespace quillbrook::LANAddress {

struct InterfaceEntry {
  std::string name;
  unsigned int flags = 0;                   // IFF_* bits
  const struct sockaddr* address = nullptr; // may be null
};

enum class Naming {
  macOS,    // en0, then en*, then bridge*, then the rest
  gnuLinux, // the default-route interface, then en*/eth*/wl*, then bridges and virtual ones, then the rest
};

#if defined(__APPLE__)
inline constexpr Naming kPlatformNaming = Naming::macOS;
#else
inline constexpr Naming kPlatformNaming = Naming::gnuLinux;
#endif

// Up and running, not loopback, IPv4; no 127.*, 169.254.* or repeated
// address; stable order by (rank, address text).
std::vector<std::string> rankLANAddresses(std::span<const InterfaceEntry> entries, Naming naming,
                                          std::optional<std::string_view> defaultRouteInterface);

// The interface of the lowest-metric IPv4 default route in /proc/net/route text.
std::optional<std::string> defaultRouteInterface(std::string_view procNetRoute);

// getifaddrs, ranked for this platform; empty when the query fails.
std::vector<std::string> detectLANIPv4Addresses();

// Every numeric address (IPv4 and IPv6, any state) of the machine's
// interfaces; empty when the query fails.
std::vector<std::string> localInterfaceAddresses();

} // namespace quillbrook::LANAddress
