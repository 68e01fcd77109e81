/*
 * Decides from request headers, and separately from a peer's IP address, whether the proxy
 * answers. The header check looks at Host, then Origin, then the browser's Sec-Fetch-Site mark,
 * and stops at the first failure with a message for the client. Host and Origin go through one
 * splitter that lower-cases the host, so later comparisons are exact and the own names passed in
 * must be lower case too. The machine name query returns them in that form.
 */
#include "proxy/LocalRequestPolicy.h"

#include <algorithm>
#include <array>
#include <unistd.h>

namespace quillbrook::LocalRequestPolicy {
namespace {

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// Empty text is not a number, so a host with a bare trailing colon, such as "localhost:", counts
// as malformed.
bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The host of "host[:port]" or "[v6][:port]", lower case; absent when malformed.
std::optional<std::string> hostPart(std::string_view authority, bool& isIPv6Literal) {
  isIPv6Literal = false;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos)
      return std::nullopt;
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && allDigits(rest.substr(1))))
      return std::nullopt;
    isIPv6Literal = true;
    // For "[::1]:4141" the bracket closes at index 4, so three characters from index 1 are taken:
    // "::1". Whether they form an address is left to the caller.
    return asciiLower(authority.substr(1, close - 1));
  }
  const auto colon = authority.rfind(':');
  std::string_view host = authority;
  if (colon != std::string_view::npos) {
    if (!allDigits(authority.substr(colon + 1)))
      return std::nullopt;
    host = authority.substr(0, colon);
  }
  // A colon left after the port is cut means an IPv6 address without brackets: "::1" splits into
  // ":" and "1" and is refused here.
  if (host.find(':') != std::string_view::npos)
    return std::nullopt;
  std::string lower = asciiLower(host);
  // A fully qualified name may end in a dot; "localhost." must compare equal to "localhost". One
  // dot is removed.
  if (lower.ends_with('.'))
    lower.pop_back();
  return lower;
}

// The dot in the suffix matters: "app.localhost" matches, "notlocalhost" does not.
bool isLocalhostName(std::string_view host) { return host == "localhost" || host.ends_with(".localhost"); }

bool isIPAddress(std::string_view text, bool v6) {
  asio::error_code ec;
  if (v6) {
    (void)asio::ip::make_address_v6(std::string(text), ec);
  } else {
    (void)asio::ip::make_address_v4(std::string(text), ec);
  }
  return !ec;
}

} // namespace

bool isLocalHost(std::string_view hostHeader, std::span<const std::string> ownNames) {
  hostHeader = trim(hostHeader);
  if (hostHeader.empty())
    return true; // no browser sends an empty Host
  bool v6 = false;
  const auto host = hostPart(hostHeader, v6);
  if (!host || host->empty())
    return false;
  // DNS rebinding needs a name that the page's owner can re-point, so an IP literal is accepted
  // whatever its value, not just this machine's addresses.
  if (v6)
    return isIPAddress(*host, true);
  if (isIPAddress(*host, false))
    return true;
  if (isLocalhostName(*host))
    return true;
  static constexpr std::array<std::string_view, 3> kContainerHostNames{
      "host.docker.internal", "gateway.docker.internal", "host.containers.internal"};
  if (std::find(kContainerHostNames.begin(), kContainerHostNames.end(), *host) != kContainerHostNames.end()) {
    return true;
  }
  return std::find(ownNames.begin(), ownNames.end(), *host) != ownNames.end();
}

bool isLoopbackOrigin(std::string_view origin) {
  origin = trim(origin);
  const auto schemeEnd = origin.find("://");
  if (schemeEnd == std::string_view::npos)
    return false; // "null" and the like
  const std::string scheme = asciiLower(origin.substr(0, schemeEnd));
  if (scheme != "http" && scheme != "https")
    return false;
  std::string_view authority = origin.substr(schemeEnd + 3);
  if (const auto slash = authority.find('/'); slash != std::string_view::npos)
    authority = authority.substr(0, slash);
  if (authority.find('@') != std::string_view::npos)
    return false;
  bool v6 = false;
  const auto host = hostPart(authority, v6);
  if (!host)
    return false;
  asio::error_code ec;
  if (v6) {
    const auto address = asio::ip::make_address_v6(*host, ec);
    return !ec && address.is_loopback();
  }
  const auto address = asio::ip::make_address_v4(*host, ec);
  if (!ec)
    return address.is_loopback();
  return isLocalhostName(*host);
}

bool isServedPeer(const asio::ip::address& peer) {
  if (peer.is_loopback())
    return true;
  if (peer.is_v6()) {
    const auto v6 = peer.to_v6();
    // A dual-stack socket reports an IPv4 client as ::ffff:192.168.1.5. It is unwrapped and judged
    // by the IPv4 rules; the call recurses once at most, as the result is IPv4.
    if (v6.is_v4_mapped())
      return isServedPeer(asio::ip::make_address_v4(asio::ip::v4_mapped, v6));
    const auto bytes = v6.to_bytes();
    if ((bytes[0] & 0xFE) == 0xFC)
      return true; // fc00::/7
    if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80)
      return true; // fe80::/10
    return false;
  }
  const auto b = peer.to_v4().to_bytes();
  if (b[0] == 10)
    return true;
  // Keeps the high four bits, so 172.16 to 172.31 match: 31 & 0xF0 is 16, while 32 gives 32.
  if (b[0] == 172 && (b[1] & 0xF0) == 16)
    return true;
  if (b[0] == 192 && b[1] == 168)
    return true;
  // Keeps the top two bits, so the second byte may be 64 to 127.
  if (b[0] == 100 && (b[1] & 0xC0) == 64)
    return true;
  if (b[0] == 169 && b[1] == 254)
    return true;
  return false;
}

// Repeated headers are checked value by value, and one bad value refuses the request. A request
// without a Host header passes the first loop. The messages quote the client's text unescaped, so
// whoever puts them in JSON must escape them.
std::optional<std::string> refusal(const RawHTTPHeaders& headers, std::span<const std::string> ownNames) {
  for (const auto& value : headers.values("host")) {
    if (!isLocalHost(value, ownNames)) {
      return "Host '" + value + "' does not name this machine; the proxy only serves requests addressed to it.";
    }
  }
  const std::vector<std::string> origins = headers.values("origin");
  for (const auto& value : origins) {
    if (!isLoopbackOrigin(value)) {
      return "Origin '" + value + "' is not allowed; the proxy only serves requests from this machine's own pages.";
    }
  }
  // Browsers mark every request a page of another site makes, <img> and
  // forms included, while only CORS requests carry an Origin. SDKs and CLIs
  // send neither header.
  if (origins.empty()) {
    for (const auto& value : headers.values("sec-fetch-site")) {
      if (asciiLower(trim(value)) == "cross-site") {
        return std::string("A cross-site request without an allowed Origin is refused; the proxy only serves "
                           "requests from this machine's own pages.");
      }
    }
  }
  return std::nullopt;
}

std::vector<std::string> machineNames() {
  std::vector<std::string> names;
  std::array<char, 256> buffer{};
  // One byte less than the buffer is offered, so the last zero survives even if a truncated name
  // comes back unterminated.
  if (::gethostname(buffer.data(), buffer.size() - 1) == 0 && buffer[0] != '\0') {
    std::string name = asciiLower(buffer.data());
    if (name.ends_with('.'))
      name.pop_back();
    names.push_back(name);
    const auto dot = name.find('.');
    // Without a dot, npos makes this the whole name. "box" yields box and box.local; "box.lan"
    // yields box.lan, box and box.local; "box.local" yields box.local and box.
    const std::string shortName = name.substr(0, dot);
    if (dot != std::string::npos)
      names.push_back(shortName);
    if (!name.ends_with(".local"))
      names.push_back(shortName + ".local");
  }
  return names;
}

} // namespace quillbrook::LocalRequestPolicy
