/*
 * Holds the listening and upstream settings and answers questions about them, handing the URL rule
 * to the router and the interface query to the LAN address code. Construction validates nothing:
 * an unusable upstream is stored as given and shows only when the validity check is called.
 */
#include "proxy/ProxyConfiguration.h"

#include "proxy/LANAddress.h"
#include "proxy/UpstreamRouter.h"
#include "support/Text.h"

namespace quillbrook {

// Only an absent host gets a default; an empty string counts as given and is kept.
ProxyConfiguration::ProxyConfiguration(std::optional<std::string> listenHost, uint16_t listenPort, bool lan,
                                       std::optional<std::string> upstream,
                                       std::map<ProviderKind, std::string> overrides)
    : host(listenHost ? std::move(*listenHost) : std::string(lan ? "0.0.0.0" : "127.0.0.1")), port(listenPort),
      allowLAN(lan), defaultUpstream(std::move(upstream)), providerOverrides(std::move(overrides)) {}

bool ProxyConfiguration::isLoopbackHost(std::string_view host) {
  const std::string normalized = text::lowercased(text::trimWhitespaceAndNewlines(host));
  return normalized == "127.0.0.1" || normalized == "localhost" || normalized == "::1";
}

bool ProxyConfiguration::isValidUpstreamBase(std::string_view url) { return UpstreamRouter::isUsableBase(url); }

// With no default upstream and no overrides there is nothing to reject, so the answer is true.
bool ProxyConfiguration::hasValidUpstreams() const {
  if (defaultUpstream && !isValidUpstreamBase(*defaultUpstream))
    return false;
  for (const auto& [provider, base] : providerOverrides) {
    if (!isValidUpstreamBase(base))
      return false;
  }
  return true;
}

std::vector<std::string> ProxyConfiguration::detectLocalLANIPAddresses() {
  return LANAddress::detectLANIPv4Addresses();
}

std::optional<std::string> ProxyConfiguration::primaryLANIPAddress() {
  std::vector<std::string> addresses = detectLocalLANIPAddresses();
  if (addresses.empty())
    return std::nullopt;
  // Without the move the string would be copied, since an element of a local vector is not moved
  // implicitly on return.
  return std::move(addresses.front());
}

} // namespace quillbrook
