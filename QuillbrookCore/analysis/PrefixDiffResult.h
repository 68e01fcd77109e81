#pragma once

#include "analysis/RootCause.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace quillbrook {

// The outcome of comparing a turn's prompt with the previous turn of its session.
struct PrefixDiffResult {
  RootCause rootCause = RootCause::cacheHit;
  std::optional<int64_t> firstDivergentByteOffset; // untrusted when read back: clamp before use
  std::optional<std::string> divergentJsonPath;
  std::optional<std::string> beforeSnippet;
  std::optional<std::string> afterSnippet;
  int64_t sharedPrefixBytes = 0;
  int64_t previousBytesCount = 0;
  int64_t currentBytesCount = 0;
  int64_t expectedCacheableTokens = 0;
  std::string fixSuggestion;

  friend bool operator==(const PrefixDiffResult& a, const PrefixDiffResult& b);
};

nlohmann::json toJSON(const PrefixDiffResult& result);
PrefixDiffResult prefixDiffResultFromJSON(const nlohmann::json& json);

} // namespace quillbrook
