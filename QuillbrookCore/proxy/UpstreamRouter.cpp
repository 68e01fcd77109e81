/*
 * Turns a request target into the upstream URL to call, the provider to label it with and the path
 * to record, or into nothing when no route fits. resolve tries the fixed provider prefixes first,
 * then "/custom/", then the default upstream, and all of them build their URL through
 * appendPathAndQuery. The constructor parses and checks the configured bases into
 * configuredBases_, so requests through those skip the parsing, while other bases are parsed and
 * checked again per request. Nothing here opens a connection: curl serves as URL parser, and
 * failures come back as nullopt or false.
 */
#include "proxy/UpstreamRouter.h"

#include "analysis/JSONValue.h"
#include "proxy/LANAddress.h"
#include "proxy/ProtocolText.h"
#include "store/PIIRedactor.h"

#include <curl/curl.h>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <netinet/in.h>

namespace quillbrook {

namespace {

struct Prefix {
  std::string_view path;
  ProviderKind provider;
};
// No entry is a prefix of another followed by "/", so their order does not affect matching. Each
// provider listed here also needs an entry in defaultBases(), because resolve looks it up with
// at(), which throws for a missing key.
constexpr std::array<Prefix, 4> kPrefixes = {{{"/anthropic", ProviderKind::anthropic},
                                              {"/openai", ProviderKind::openai},
                                              {"/gemini", ProviderKind::gemini},
                                              {"/openrouter", ProviderKind::openrouter}}};

using URLHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// The handle is null when curl cannot allocate it, so callers test it before use; the deleter does
// not run for null.
URLHandle newURL() { return URLHandle(curl_url(), &curl_url_cleanup); }

// Copies one URL part into a std::string and frees curl's buffer with curl_free. A part the URL
// does not have, such as an unwritten port, is an error code in curl and becomes nullopt here.
std::optional<std::string> urlPart(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text)
    return std::nullopt;
  std::string result(text);
  curl_free(text);
  return result;
}

bool isHex(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// RFC 3986 pchar minus "%": unreserved, sub-delims, ":" and "@".
bool isPathChar(unsigned char c) noexcept {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
    return true;
  switch (c) {
  case '-':
  case '.':
  case '_':
  case '~':
  case '!':
  case '$':
  case '&':
  case '\'':
  case '(':
  case ')':
  case '*':
  case '+':
  case ',':
  case ';':
  case '=':
  case ':':
  case '@':
    return true;
  default:
    return false;
  }
}

// Keeps the client's bytes, existing %XX escapes included; escapes only what
// may not stand in a path (or query).
std::string escapeDisallowed(std::string_view text, bool isQuery) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A "%" stays only when two hex digits follow it. "a b%2f%zz" becomes "a%20b%2f%25zz": the
    // space and the stray "%" are escaped, while "%2f" keeps its lower case. "#" is escaped in
    // paths and queries alike, so it cannot start a fragment, and "?" passes only in a query.
    const bool keep = isPathChar(c) || c == '/' || (isQuery && c == '?') ||
                      (c == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2]));
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHexDigits[c >> 4]);
      out.push_back(kHexDigits[c & 0xF]);
    }
  }
  return out;
}

// Binary form of a numeric host (brackets and zone removed); empty if not numeric.
std::string binaryAddress(std::string_view host) {
  // Callers tell the families apart by length: 4 bytes for IPv4, 16 for IPv6, in network order.
  // Comparing these bytes instead of text makes different spellings of one address equal, such as
  // "::1" and "0:0:0:0:0:0:0:1".
  std::string text(host);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  // inet_pton rejects a zone suffix, so "fe80::1%en0" is cut to "fe80::1" first.
  if (const std::size_t zone = text.find('%'); zone != std::string::npos)
    text.resize(zone);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1)
    return std::string(reinterpret_cast<const char*>(&v4), sizeof v4);
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    // An IPv4-mapped address names the IPv4 host.
    if (IN6_IS_ADDR_V4MAPPED(&v6))
      return std::string(reinterpret_cast<const char*>(&v6) + 12, 4);
    return std::string(reinterpret_cast<const char*>(&v6), sizeof v6);
  }
  return {};
}

// Decides from the text and the interface addresses, without a name lookup: a host name other than
// the localhost forms gives false.
bool isThisMachine(std::string_view host) {
  const std::string lowered = protocoltext::lowercased(host);
  if (lowered == "localhost" || lowered.ends_with(".localhost") || lowered == "localhost.")
    return true;
  const std::string address = binaryAddress(lowered);
  if (address.empty())
    return false;
  if (address.size() == 4) {
    const auto first = static_cast<unsigned char>(address[0]);
    if (first == 127 || address == std::string(4, '\0'))
      return true;
  } else {
    in6_addr v6{};
    // Any non-IPv4 result is 16 bytes long, the size of in6_addr; copying it avoids reading the
    // string's buffer through a pointer of another type.
    std::memcpy(&v6, address.data(), sizeof v6);
    if (IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6))
      return true;
  }
  // Catches the machine's own network addresses. An entry that is not numeric converts to an empty
  // string, which cannot equal the non-empty address.
  for (const std::string& local : LANAddress::localInterfaceAddresses()) {
    if (binaryAddress(local) == address)
      return true;
  }
  return false;
}

// Characters a custom-route host (with its optional port) may hold; every URL
// separator and escape is refused so the piece cannot add userinfo or a path.
bool isPlainHostPiece(std::string_view piece) noexcept {
  for (char ch : piece) {
    // The cast makes bytes above 0x7F compare as 128 to 255 even where char is signed; they are
    // let through so that UTF-8 host names work.
    const auto c = static_cast<unsigned char>(ch);
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~' || c == ':' || c == '[' || c == ']' || c >= 0x80;
    if (!ok)
      return false;
  }
  return !piece.empty();
}

// The ports browsers refuse to fetch from ("bad ports": mail, shell, X11,
// IRC and the like). A page could otherwise reach such a service on this
// machine through a custom route.
constexpr std::array<unsigned, 83> kBadPorts = {
    0,    1,    7,    9,    11,   13,   15,   17,   19,   20,   21,   22,   23,   25,   37,   42,   43,
    53,   69,   77,   79,   87,   95,   101,  102,  103,  104,  109,  110,  111,  113,  115,  117,  119,
    123,  135,  137,  139,  143,  161,  179,  389,  427,  465,  512,  513,  514,  515,  526,  530,  531,
    532,  540,  548,  554,  556,  563,  587,  601,  636,  989,  990,  993,  995,  1719, 1720, 1723, 2049,
    3659, 4045, 4190, 5060, 5061, 6000, 6566, 6665, 6666, 6667, 6668, 6669, 6679, 6697, 10080};

// "[::1]:8080" gives "[::1]" and "localhost:3000" gives "localhost". A bracketed host is cut at
// its "]", because its own colons are not port separators; without a closing bracket the whole
// piece comes back.
std::string hostWithoutPort(std::string_view piece) {
  if (piece.starts_with('[')) {
    const std::size_t close = piece.find(']');
    return std::string(close == std::string_view::npos ? piece : piece.substr(0, close + 1));
  }
  return std::string(piece.substr(0, piece.find(':')));
}

// A query that is present but empty still leaves a trailing "?" in the recorded path, although
// joinURL sends none upstream.
std::string recordedPath(std::string_view path, std::optional<std::string_view> query) {
  std::string recorded(path);
  if (query) {
    recorded.push_back('?');
    recorded.append(*query);
  }
  return PIIRedactor::sanitizeRequestPath(recorded);
}

bool reachesBadPort(const std::string& origin) {
  URLHandle url = newURL();
  if (!url || curl_url_set(url.get(), CURLUPART_URL, origin.c_str(), 0) != CURLUE_OK)
    return false; // no URL, no route anyway
  const std::optional<std::string> port = urlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  unsigned number = 0;
  if (!port || std::from_chars(port->data(), port->data() + port->size(), number).ec != std::errc{})
    return false;
  return UpstreamRouter::isBadPort(number);
}

} // namespace

bool UpstreamRouter::isBadPort(unsigned port) noexcept {
  // Binary search needs kBadPorts in ascending order; a port inserted out of place could be
  // missed, or hide others.
  return std::binary_search(kBadPorts.begin(), kBadPorts.end(), port);
}

// Without a listener port, joinURL's check for requests that would loop back to this proxy is
// skipped.
UpstreamRouter::UpstreamRouter(std::optional<std::string> upstream, std::map<ProviderKind, std::string> overrides,
                               std::optional<uint16_t> listenerPort)
    : defaultUpstream(std::move(upstream)), providerOverrides(std::move(overrides)), ownListenerPort(listenerPort) {
  // Every request joins its path onto one of these; curl parses each once.
  const auto remember = [this](const std::string& base) {
    // The same text may serve as default upstream, override and built-in base at once; it is
    // stored one time.
    if (configuredBase(base) != nullptr)
      return;
    std::optional<ParsedBase> parsed = parseBase(base);
    if (!parsed)
      return; // no route through it: each request finds that out again
    // Joins a bare "/" as a trial, without the own port, so a base that points at this proxy is
    // still remembered here and refused later, when a request is joined onto it.
    const std::optional<std::string> root = joinURL(*parsed, "/", std::nullopt, std::nullopt);
    // appendPathAndQuery relies on this check and does not repeat it for remembered bases, so an
    // entry must not get into configuredBases_ without passing it.
    if (root && keepsHost(*root, parsed->host))
      configuredBases_.emplace_back(base, std::move(*parsed));
  };
  if (defaultUpstream)
    remember(*defaultUpstream);
  for (const auto& entry : providerOverrides)
    remember(entry.second);
  for (const auto& entry : defaultBases())
    remember(entry.second);
}

// The map is built on first use and lives until the program ends, so resolve may keep a view of
// its strings. A base may carry a path, as OpenRouter's "/api" does; joinURL puts it in front of
// the request's path.
const std::map<ProviderKind, std::string>& UpstreamRouter::defaultBases() {
  static const std::map<ProviderKind, std::string> bases = {
      {ProviderKind::anthropic, "https://api.anthropic.com"},
      {ProviderKind::openai, "https://api.openai.com"},
      {ProviderKind::gemini, "https://generativelanguage.googleapis.com"},
      {ProviderKind::openrouter, "https://openrouter.ai/api"},
  };
  return bases;
}

// Applies the same tests the constructor uses before remembering a base. It does not check whether
// the base leads back to this proxy.
bool UpstreamRouter::isUsableBase(std::string_view base) {
  const std::optional<ParsedBase> parsed = parseBase(base);
  if (!parsed)
    return false;
  const std::optional<std::string> text = joinURL(*parsed, "/", std::nullopt, std::nullopt);
  return text && keepsHost(*text, parsed->host);
}

// Splits at the first "?", so "/a?b?c" gives "/a" and "b?c". "/a?" gives an empty query, which is
// distinct from no query. The views point into target, which must outlive them, except for the "/"
// that stands in for an empty path.
std::pair<std::string_view, std::optional<std::string_view>>
UpstreamRouter::splitPathAndQuery(std::string_view target) {
  const std::size_t mark = target.find('?');
  if (mark == std::string_view::npos)
    return {target.empty() ? std::string_view("/") : target, std::nullopt};
  const std::string_view path = target.substr(0, mark);
  return {path.empty() ? std::string_view("/") : path, target.substr(mark + 1)};
}

std::optional<UpstreamRouter::ParsedBase> UpstreamRouter::parseBase(std::string_view base) {
  // The text goes to curl as a C string, which would end at a NUL and leave the rest of the base
  // unchecked.
  if (base.find('\0') != std::string_view::npos)
    return std::nullopt;
  URLHandle url = newURL();
  if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(base).c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  const std::optional<std::string> scheme = urlPart(url.get(), CURLUPART_SCHEME);
  std::optional<std::string> host = urlPart(url.get(), CURLUPART_HOST);
  if (!scheme || (*scheme != "http" && *scheme != "https") || !host || host->empty())
    return std::nullopt;
  const std::optional<std::string> user = urlPart(url.get(), CURLUPART_USER);
  const std::optional<std::string> password = urlPart(url.get(), CURLUPART_PASSWORD);
  const std::optional<std::string> port = urlPart(url.get(), CURLUPART_PORT);
  const std::optional<std::string> zone = urlPart(url.get(), CURLUPART_ZONEID);
  const std::optional<std::string> effectivePort = urlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  std::string basePath = urlPart(url.get(), CURLUPART_PATH).value_or("/");

  ParsedBase parsed;
  unsigned portNumber = 0;
  if (effectivePort &&
      std::from_chars(effectivePort->data(), effectivePort->data() + effectivePort->size(), portNumber).ec ==
          std::errc{}) {
    parsed.effectivePort = portNumber;
  }
  if (basePath != "/") {
    // Trims slashes at both ends and puts one in front: "//v1//" becomes "/v1". A path of slashes
    // alone leaves parsed.path empty, the form joinURL takes as "no base path".
    const std::size_t first = basePath.find_first_not_of('/');
    if (first != std::string::npos)
      parsed.path = "/" + basePath.substr(first, basePath.find_last_not_of('/') - first + 1);
  }
  parsed.query = urlPart(url.get(), CURLUPART_QUERY);

  std::string hostText = *host;
  // curl reports the zone apart from the host. It goes back in before the closing bracket with its
  // "%" escaped, so "[fe80::1]" with zone "en0" becomes "[fe80::1%25en0]".
  if (zone && hostText.size() >= 2 && hostText.front() == '[') {
    hostText.insert(hostText.size() - 1, "%25" + *zone);
  }
  // Assembled from parts curl has validated, so the client's escapes stay
  // byte for byte (curl's own path setter rewrites their case).
  parsed.origin = *scheme + "://";
  if (user) {
    parsed.origin += *user;
    if (password)
      parsed.origin += ":" + *password;
    parsed.origin += "@";
  }
  parsed.origin += hostText;
  if (port)
    parsed.origin += ":" + *port;
  // Stored without the zone, because keepsHost compares it with curl's host part, which leaves the
  // zone out too.
  parsed.host = std::move(*host);
  return parsed;
}

std::optional<std::string> UpstreamRouter::joinURL(const ParsedBase& base, std::string_view subPath,
                                                   std::optional<std::string_view> query,
                                                   std::optional<uint16_t> ownPort) {
  // The port is compared first, so the interface addresses are gathered only when the ports match.
  if (ownPort && base.effectivePort == *ownPort && isThisMachine(base.host))
    return std::nullopt; // it would come straight back to this proxy

  std::string sub = subPath.starts_with('/') ? std::string(subPath) : "/" + std::string(subPath);
  std::string path;
  if (base.path.empty()) {
    path = std::move(sub);
  } else {
    // With base path "/api", a request for "/v1/x" gives "/api/v1/x", while a request for "/"
    // gives "/api" with no slash added.
    path = base.path;
    if (sub != "/")
      path += sub;
  }
  std::string text = base.origin;
  // Escapes already in the base path are valid %XX groups and pass unchanged, so they are not
  // escaped twice.
  text += escapeDisallowed(path, false);
  // The two queries are not merged. With a base ending in "?v=2", a request query "a=1" replaces
  // it, while a missing or empty request query leaves "?v=2" in place.
  if (query && !query->empty()) {
    text += "?" + escapeDisallowed(*query, true);
  } else if (base.query) {
    text += "?" + *base.query;
  }
  return text;
}

// Parses the finished URL again and requires the same host, which catches joined text that would
// move the request elsewhere. The path is taken as is, so dot segments are not resolved for this
// check.
bool UpstreamRouter::keepsHost(const std::string& url, const std::string& host) {
  URLHandle check = newURL();
  return check && curl_url_set(check.get(), CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS) == CURLUE_OK &&
         urlPart(check.get(), CURLUPART_HOST) == host;
}

const UpstreamRouter::ParsedBase* UpstreamRouter::configuredBase(std::string_view base) const noexcept {
  for (const auto& [text, parsed] : configuredBases_) {
    if (text == base)
      return &parsed;
  }
  return nullptr;
}

std::optional<std::string> UpstreamRouter::appendPathAndQuery(std::string_view base, std::string_view subPath,
                                                              std::optional<std::string_view> query) const {
  if (const ParsedBase* parsed = configuredBase(base)) {
    // Its origin was checked once when the router was made; what is joined
    // onto it starts with "/" and holds only path and query characters, so
    // curl reads the same host from the whole URL.
    return joinURL(*parsed, subPath, query, ownListenerPort);
  }
  // Reached by most custom-route hosts, and by configured bases that failed the constructor's
  // checks and now fail again.
  const std::optional<ParsedBase> parsed = parseBase(base);
  if (!parsed)
    return std::nullopt;
  std::optional<std::string> text = joinURL(*parsed, subPath, query, ownListenerPort);
  if (!text || !keepsHost(*text, parsed->host))
    return std::nullopt;
  return text;
}

std::optional<ResolvedUpstreamRoute> UpstreamRouter::resolve(std::string_view target, const RawHTTPHeaders& headers,
                                                             std::string_view body) const {
  const auto [path, query] = splitPathAndQuery(target);
  for (const Prefix& prefix : kPrefixes) {
    // The prefix must end the path or be followed by "/": "/openai" and "/openai/v1" match,
    // "/openaix" does not.
    if (!path.starts_with(prefix.path) || (path.size() > prefix.path.size() && path[prefix.path.size()] != '/')) {
      continue;
    }
    std::string_view remainder = path.substr(prefix.path.size());
    if (remainder.empty())
      remainder = "/";
    std::string_view base;
    // An override for the provider wins over the default upstream, which wins over the built-in
    // base. The label stays the prefix's provider even when the default upstream takes the
    // request.
    if (const auto override = providerOverrides.find(prefix.provider); override != providerOverrides.end()) {
      base = override->second;
    } else if (defaultUpstream) {
      base = *defaultUpstream;
    } else {
      base = defaultBases().at(prefix.provider);
    }
    std::optional<std::string> url = appendPathAndQuery(base, remainder, query);
    // A matched prefix is final: when its URL cannot be built, the request does not fall through
    // to the default upstream.
    if (!url)
      return std::nullopt;
    // The recorded path keeps the provider prefix, while the upstream URL was built from the
    // remainder without it.
    return ResolvedUpstreamRoute{prefix.provider, std::move(*url), recordedPath(path, query)};
  }

  if (path.starts_with("/custom/")) {
    // 8 is the length of "/custom/". If the custom route is refused, control goes on to the
    // default upstream with the whole path, "/custom/" included.
    if (std::optional<ResolvedUpstreamRoute> route = resolveCustomRoute(path.substr(8), query, headers, body)) {
      return route;
    }
  }
  if (!defaultUpstream)
    return std::nullopt;
  std::optional<std::string> url = appendPathAndQuery(*defaultUpstream, path, query);
  if (!url)
    return std::nullopt;
  return ResolvedUpstreamRoute{inferProvider(path, headers, body), std::move(*url),
                               PIIRedactor::sanitizeRequestPath(target)};
}

// Accepts "https/host:8443/v1/x", with the scheme as first piece, and "host/v1/x", where the
// scheme is chosen from the host.
std::optional<ResolvedUpstreamRoute> UpstreamRouter::resolveCustomRoute(std::string_view remainder,
                                                                        std::optional<std::string_view> query,
                                                                        const RawHTTPHeaders& headers,
                                                                        std::string_view body) const {
  // At most two splits at "/", empty pieces kept.
  const std::size_t firstSlash = remainder.find('/');
  const std::string_view first = remainder.substr(0, firstSlash);
  std::optional<std::string_view> second;
  std::optional<std::string_view> third;
  // "http/h/a/b" splits into "http", "h" and "a/b"; the third piece keeps its slashes. "h/" gives
  // a second piece that is present but empty.
  if (firstSlash != std::string_view::npos) {
    const std::string_view rest = remainder.substr(firstSlash + 1);
    const std::size_t secondSlash = rest.find('/');
    second = rest.substr(0, secondSlash);
    if (secondSlash != std::string_view::npos)
      third = rest.substr(secondSlash + 1);
  }
  if (first.empty())
    return std::nullopt;

  std::string scheme;
  std::string_view host;
  std::string upstreamPath;
  const std::string loweredFirst = protocoltext::lowercased(first);
  // A scheme word counts as one only when a non-empty host follows. "http" or "http/" alone is
  // read as a host named "http" and reached over https.
  if ((loweredFirst == "http" || loweredFirst == "https") && second && !second->empty()) {
    scheme = loweredFirst;
    host = *second;
    upstreamPath = third ? "/" + std::string(*third) : "/";
  } else {
    host = first;
    const std::string bareHost = protocoltext::lowercased(hostWithoutPort(host));
    const bool loopback = bareHost == "127.0.0.1" || bareHost == "localhost" || bareHost == "[::1]";
    scheme = loopback ? "http" : "https";
    // Takes everything after the first slash, undoing the three-way split: "h/a/b" gives "/a/b",
    // and both "h" and "h/" give "/".
    upstreamPath = second ? "/" + std::string(remainder.substr(firstSlash + 1)) : "/";
  }
  // The character check runs first, so the text given to the port check cannot hold userinfo, a
  // path or a query.
  if (!isPlainHostPiece(host) || reachesBadPort(scheme + "://" + std::string(host)))
    return std::nullopt;

  std::optional<std::string> url = appendPathAndQuery(scheme + "://" + std::string(host), upstreamPath, query);
  if (!url)
    return std::nullopt;
  // The recorded path starts after the host, so neither "/custom/" nor the upstream host appears
  // in it.
  return ResolvedUpstreamRoute{inferProvider(upstreamPath, headers, body), std::move(*url),
                               recordedPath(upstreamPath, query)};
}

// The first matching rule wins, so the order of the tests is part of the result: explicit marker,
// then headers and path, then the shape of the body.
ProviderKind UpstreamRouter::inferProvider(std::string_view path, const RawHTTPHeaders& headers,
                                           std::string_view body) {
  // A marker that names no known provider is ignored, and the later rules decide.
  if (const std::optional<std::string> marker = headers.firstValue("x-quillbrook-provider")) {
    if (const std::optional<ProviderKind> kind = ProviderKind::fromRawValue(protocoltext::lowercased(*marker))) {
      return *kind;
    }
  }
  if (headers.firstValue("x-api-key"))
    return ProviderKind::anthropic;
  if (headers.firstValue("anthropic-version"))
    return ProviderKind::anthropic;
  const auto contains = [&](std::string_view needle) { return path.find(needle) != std::string_view::npos; };
  if (contains("/messages"))
    return ProviderKind::anthropic;
  if (contains("/models/"))
    return ProviderKind::gemini;
  if (contains("generateContent"))
    return ProviderKind::gemini;
  if (headers.firstValue("x-goog-api-key"))
    return ProviderKind::gemini;
  if (contains("/chat/completions"))
    return ProviderKind::openai;
  if (contains("/responses"))
    return ProviderKind::openai;

  // The body is parsed as JSON only when headers and path gave no answer, which spares the other
  // requests that work.
  if (body.empty())
    return ProviderKind::custom;
  const std::optional<JSONValue> json = JSONValue::tryParse(body);
  if (!json || !json->isObject())
    return ProviderKind::custom;
  // Must come before the test for "messages" alone: a body with "system" and "messages" is
  // labelled anthropic, one with "messages" but no "system" openai.
  if (json->hasKey("system") && json->hasKey("messages"))
    return ProviderKind::anthropic;
  if (json->hasKey("contents"))
    return ProviderKind::gemini;
  if (json->hasKey("systemInstruction"))
    return ProviderKind::gemini;
  if (json->hasKey("messages"))
    return ProviderKind::openai;
  if (json->hasKey("input"))
    return ProviderKind::openai;
  return ProviderKind::custom;
}

} // namespace quillbrook
