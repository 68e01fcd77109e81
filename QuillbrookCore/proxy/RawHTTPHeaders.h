#pragma once

// A request's header lines exactly as received: names keep their case,
// order and repeats are kept, nothing is merged or removed.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quillbrook {

struct HeaderPair {
  std::string name;
  std::string value;

  friend bool operator==(const HeaderPair&, const HeaderPair&) = default;
};

struct RawHTTPHeaders {
  std::vector<HeaderPair> pairs;

  RawHTTPHeaders() = default;
  explicit RawHTTPHeaders(std::vector<HeaderPair> headerPairs) : pairs(std::move(headerPairs)) {}

  // Names compare after full Unicode lower-casing (plain ASCII folding for HTTP names).
  std::optional<std::string> firstValue(std::string_view forCaseInsensitiveName) const;
  std::vector<std::string> values(std::string_view forCaseInsensitiveName) const;
  // One entry per distinct name as received ("Accept" and "accept" are two
  // keys); the last pair of a name wins.
  std::map<std::string, std::string> dictionaryLastWins() const;

  // The 11 lower-case request hop-by-hop names (host and content-length
  // included: the upstream client sets both itself).
  static const std::unordered_set<std::string>& hopByHopHeaderNames();
  // The 9 lower-case names never relayed from an upstream response.
  static std::span<const std::string_view> responseHopByHopHeaderNames();
  static bool isResponseHopByHopHeaderName(std::string_view name);

  // The pairs that may go upstream, in arrival order, repeats kept (one line
  // each). Left out: the hop-by-hop names, "expect" (the proxy answers
  // "100-continue" itself), every name a Connection header lists, and names
  // that are empty or not HTTP tokens.
  std::vector<HeaderPair> forwardableUpstreamHeaders() const;

  // Positional and case-sensitive.
  friend bool operator==(const RawHTTPHeaders&, const RawHTTPHeaders&) = default;
};

} // namespace quillbrook
