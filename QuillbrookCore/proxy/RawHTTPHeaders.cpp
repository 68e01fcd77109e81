#include "proxy/RawHTTPHeaders.h"

#include "proxy/ProtocolText.h"
#include "support/Text.h"

#include <algorithm>
#include <array>

namespace quillbrook {

namespace {

bool namesMatch(std::string_view name, std::string_view loweredQuery) {
  if (name.size() == loweredQuery.size()) {
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      char c = name[i];
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
      same = c == loweredQuery[i];
    }
    if (same)
      return true;
  }
  // Non-ASCII names may still lower-case to the query (the Kelvin sign, say).
  const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return !ascii && protocoltext::lowercased(name) == loweredQuery;
}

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
  static const std::unordered_set<std::string> names = {
      "host",     "connection",        "keep-alive", "proxy-authenticate", "proxy-authorization", "te", "trailer",
      "trailers", "transfer-encoding", "upgrade",    "content-length"};
  return names;
}

std::span<const std::string_view> RawHTTPHeaders::responseHopByHopHeaderNames() { return kResponseHopByHop; }

bool RawHTTPHeaders::isResponseHopByHopHeaderName(std::string_view name) {
  const std::string lowered = protocoltext::lowercased(name);
  return std::find(kResponseHopByHop.begin(), kResponseHopByHop.end(), lowered) != kResponseHopByHop.end();
}

std::vector<HeaderPair> RawHTTPHeaders::forwardableUpstreamHeaders() const {
  std::unordered_set<std::string> excluded = hopByHopHeaderNames();
  excluded.insert("expect");
  for (const std::string& value : values("connection")) {
    std::size_t start = 0;
    while (start <= value.size()) {
      std::size_t comma = value.find(',', start);
      if (comma == std::string::npos)
        comma = value.size();
      const std::string_view piece =
          text::trimWhitespaceAndNewlines(std::string_view(value).substr(start, comma - start));
      if (!piece.empty())
        excluded.insert(protocoltext::lowercased(piece));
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
    if (excluded.contains(protocoltext::lowercased(pair.name)))
      continue;
    result.push_back(pair);
  }
  return result;
}

} // namespace quillbrook
