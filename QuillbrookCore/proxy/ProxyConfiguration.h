#pragma once

#include "analysis/ProviderKind.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbrook {

// Where the proxy listens and where requests go upstream.
struct ProxyConfiguration {
  std::string host; // "127.0.0.1", "0.0.0.0" or any host text the caller gives
  uint16_t port = 4141;
  bool allowLAN = false;
  std::optional<std::string> defaultUpstream;
  std::map<ProviderKind, std::string> providerOverrides;

  // An absent host becomes "0.0.0.0" with LAN access, else "127.0.0.1"; a
  // given host is kept as it is.
  ProxyConfiguration(std::optional<std::string> listenHost, uint16_t listenPort, bool lan,
                     std::optional<std::string> upstream, std::map<ProviderKind, std::string> overrides);

  // Trimmed and lower-cased: exactly "127.0.0.1", "localhost" or "::1".
  static bool isLoopbackHost(std::string_view host);
  // A default upstream or override the router can use: an http or https URL
  // with a valid host and port (what does not parse is refused).
  static bool isValidUpstreamBase(std::string_view url);
  // The default upstream and every override are usable bases.
  bool hasValidUpstreams() const;

  // The machine's LAN IPv4 addresses, best first; queried afresh each call.
  static std::vector<std::string> detectLocalLANIPAddresses();
  static std::optional<std::string> primaryLANIPAddress();

  friend bool operator==(const ProxyConfiguration&, const ProxyConfiguration&) = default;
};

} // namespace quillbrook
