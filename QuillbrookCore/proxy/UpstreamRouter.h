#pragma once

// Decides, per request, the provider and the upstream URL: a provider prefix
// (/anthropic /openai /gemini /openrouter) onto its base (override, then the
// default upstream, then the built-in base), /custom/<host>/... and
// /custom/<scheme>/<host>/... routes, or the default upstream for anything
// else. URLs are assembled and validated with curl's URL API; a client's
// path and query bytes are kept, existing %XX escapes included, and only
// bytes that may not stand there are escaped.

#include "analysis/ProviderKind.h"
#include "proxy/RawHTTPHeaders.h"
#include "proxy/ResolvedUpstreamRoute.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillbrook {

class UpstreamRouter {
public:
  // ownListenerPort: the proxy's bound port. A route that would reach it
  // again (a loopback or local interface address on that port) is no route.
  UpstreamRouter(std::optional<std::string> upstream, std::map<ProviderKind, std::string> overrides,
                 std::optional<uint16_t> listenerPort = std::nullopt);

  // Absent: the request has no route (the server answers 404). Thread-safe.
  [[nodiscard]] std::optional<ResolvedUpstreamRoute> resolve(std::string_view target, const RawHTTPHeaders& headers,
                                                             std::string_view body) const;

  // anthropic, openai, gemini and openrouter (custom has none).
  static const std::map<ProviderKind, std::string>& defaultBases();

  // An http or https URL with a host, in a form the router can join paths
  // onto; what an override or default upstream must be.
  static bool isUsableBase(std::string_view base);

  // A port browsers never fetch from; custom routes to it are refused.
  static bool isBadPort(unsigned port) noexcept;

  // First-match provider inference for custom and default-upstream routes.
  static ProviderKind inferProvider(std::string_view path, const RawHTTPHeaders& headers, std::string_view body);

  std::optional<std::string> defaultUpstream;
  std::map<ProviderKind, std::string> providerOverrides;
  std::optional<uint16_t> ownListenerPort;

private:
  // A base URL taken apart by curl, ready to have a path joined onto it.
  struct ParsedBase {
    std::string origin; // scheme://[user[:password]@]host[:port]
    std::string host;
    std::optional<unsigned> effectivePort;
    std::string path; // without trailing "/"; empty for the root
    std::optional<std::string> query;
  };
  static std::optional<ParsedBase> parseBase(std::string_view base);
  static bool keepsHost(const std::string& url, const std::string& host);
  const ParsedBase* configuredBase(std::string_view base) const noexcept;
  static std::optional<std::string> joinURL(const ParsedBase& base, std::string_view subPath,
                                            std::optional<std::string_view> query, std::optional<uint16_t> ownPort);

  // The configured and built-in bases, parsed when the router is made; read-only after.
  std::vector<std::pair<std::string, ParsedBase>> configuredBases_;

  static std::pair<std::string_view, std::optional<std::string_view>> splitPathAndQuery(std::string_view target);
  std::optional<std::string> appendPathAndQuery(std::string_view base, std::string_view subPath,
                                                std::optional<std::string_view> query) const;
  std::optional<ResolvedUpstreamRoute> resolveCustomRoute(std::string_view remainder,
                                                          std::optional<std::string_view> query,
                                                          const RawHTTPHeaders& headers, std::string_view body) const;
};

} // namespace quillbrook
