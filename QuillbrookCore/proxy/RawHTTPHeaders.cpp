#include "proxy/RawHTTPHeaders.h"

#include "proxy/ProtocolText.h"
#include "support/Text.h"

#include <algorithm>
#include <array>

namespace quillbrook {

namespace {

bool namesMatch(std::string_view name, std::string_view loweredQuery) {
  if (protocoltext::equalsLowercasedASCII(name, loweredQuery))
    return true;
  // Non-ASCII names may still lower-case to the query (the Kelvin sign, say).
  const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return !ascii && protocoltext::lowercased(name) == loweredQuery;
}

constexpr std::array<std::string_view, 11> kRequestHopByHop = {
    "host",     "connection",        "keep-alive", "proxy-authenticate", "proxy-authorization", "te", "trailer",
    "trailers", "transfer-encoding", "upgrade",    "content-length"};

constexpr std::array<std::string_view, 9> kResponseHopByHop = {
    "transfer-encoding", "connection", "keep-alive", "proxy-authenticate", "proxy-authorization", "te",
    "trailer",           "trailers",   "upgrade"};

} // namespace

std::optional<std::string> RawHTTPHeaders::firstValue(std::string_view forCaseInsensitiveName) const {
  const std::string query = protocoltext::lowercased(forCaseInsensitiveName);
  for (const HeaderPair& pair : pairs) {
    if (namesMatch(pair.name, query))
      return pair.value;
  }
  return std::nullopt;
}

std::vector<std::string> RawHTTPHeaders::values(std::string_view forCaseInsensitiveName) const {
  const std::string query = protocoltext::lowercased(forCaseInsensitiveName);
  std::vector<std::string> result;
  for (const HeaderPair& pair : pairs) {
    if (namesMatch(pair.name, query))
      result.push_back(pair.value);
  }
  return result;
}

std::map<std::string, std::string> RawHTTPHeaders::dictionaryLastWins() const {
  std::map<std::string, std::string> result;
  for (const HeaderPair& pair : pairs)
    result[pair.name] = pair.value;
  return result;
}

const std::unordered_set<std::string>& RawHTTPHeaders::hopByHopHeaderNames() {
  static const std::unordered_set<std::string> names = [] {
    std::unordered_set<std::string> set;
    for (std::string_view name : kRequestHopByHop)
      set.emplace(name);
    return set;
  }();
  return names;
}

std::span<const std::string_view> RawHTTPHeaders::responseHopByHopHeaderNames() { return kResponseHopByHop; }

bool RawHTTPHeaders::isResponseHopByHopHeaderName(std::string_view name) {
  const std::string lowered = protocoltext::lowercased(name);
  return std::find(kResponseHopByHop.begin(), kResponseHopByHop.end(), lowered) != kResponseHopByHop.end();
}

std::vector<HeaderPair> RawHTTPHeaders::forwardableUpstreamHeaders() const {
  // Runs for every forwarded request: names are compared in place, and only
  // the names a Connection header lists are collected.
  std::vector<std::string> listed;
  for (const HeaderPair& pair : pairs) {
    if (!namesMatch(pair.name, "connection"))
      continue;
    const std::string_view value = pair.value;
    std::size_t start = 0;
    while (start <= value.size()) {
      std::size_t comma = value.find(',', start);
      if (comma == std::string_view::npos)
        comma = value.size();
      const std::string_view piece = text::trimWhitespaceAndNewlines(value.substr(start, comma - start));
      if (!piece.empty())
        listed.push_back(protocoltext::lowercased(piece));
      start = comma + 1;
    }
  }
  std::vector<HeaderPair> result;
  result.reserve(pairs.size());
  for (const HeaderPair& pair : pairs) {
    // A name that is not a token could not be sent as one header line.
    if (!protocoltext::isHTTPToken(pair.name))
      continue;
    // Headers built by code never reach the parser's checks; a line break or
    // NUL in a value would split the upstream header line.
    if (pair.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      continue;
    // A token is ASCII: folding its letters is its whole lower-casing.
    const auto matches = [&pair](std::string_view lowered) {
      return protocoltext::equalsLowercasedASCII(pair.name, lowered);
    };
    if (std::any_of(kRequestHopByHop.begin(), kRequestHopByHop.end(), matches) || matches("expect") ||
        std::any_of(listed.begin(), listed.end(), matches))
      continue;
    result.push_back(pair);
  }
  return result;
}

} // namespace quillbrook
