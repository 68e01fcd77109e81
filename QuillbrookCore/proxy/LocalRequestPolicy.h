#pragma once

// Who may use the proxy. A web page must not drive it through DNS rebinding
// (a foreign Host) or a cross-site request (a foreign Origin, or a browser's
// cross-site mark without an allowed Origin), and with LAN access on only
// peers from loopback and private networks are served.

#include "proxy/AsioConfig.h"
#include "proxy/RawHTTPHeaders.h"

#include <asio/ip/address.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillbrook::LocalRequestPolicy {

// A Host header value (port allowed) naming this machine: an IP literal,
// localhost or *.localhost, one of `ownNames` (lower case), or a container
// runtime's name for the host.
bool isLocalHost(std::string_view hostHeader, std::span<const std::string> ownNames);

// An Origin whose host is a loopback address, localhost or *.localhost.
bool isLoopbackOrigin(std::string_view origin);

// Loopback, RFC 1918, 100.64/10, link-local, IPv6 unique-local and link-local.
bool isServedPeer(const asio::ip::address& peer);

// The 403 message for a request that is refused; absent when it is served.
std::optional<std::string> refusal(const RawHTTPHeaders& headers, std::span<const std::string> ownNames);

// This machine's own host names, lower case (hostname, and its .local form).
std::vector<std::string> machineNames();

} // namespace quillbrook::LocalRequestPolicy
