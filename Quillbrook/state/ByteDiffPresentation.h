#pragma once

#include "state/SegmentComparisonItem.h"
#include "support/Timestamp.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillbrook {

// Display model of one trace's prefix diff against the previous turn of its
// session. The previous turn's text around the divergence reads
// contextBeforeDivergence + previousDivergentToken + previousTrailingContext,
// the current turn's the same with the current fields.
struct ByteDiffPresentation {
  bool hasPreviousTurn = false;
  std::optional<Timestamp> previousTurnTimestamp;
  std::optional<std::string> previousTurnModel;
  int64_t sharedPrefixBytes = 0;
  int64_t previousBytesCount = 0;
  int64_t currentBytesCount = 0;
  std::optional<int64_t> firstDivergentByteOffset; // as stored, never clamped
  std::optional<std::string> divergentJsonPath;
  std::string stablePrefixPreview;
  std::string contextBeforeDivergence;
  std::string previousDivergentToken;
  std::string previousTrailingContext;
  std::string currentDivergentToken;
  std::string currentTrailingContext;
  std::vector<SegmentComparisonItem> segmentComparisons;

  bool hasExactByteDivergence() const noexcept {
    return !previousDivergentToken.empty() || !currentDivergentToken.empty();
  }

  friend bool operator==(const ByteDiffPresentation&, const ByteDiffPresentation&) = default;
};

} // namespace quillbrook
