#pragma once

#include "analysis/CanonicalPrompt.h"
#include "state/SegmentDiffStatus.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quillbrook {

// One row of the segment list of the prefix diff: a segment of the current
// prompt, or a segment of the previous prompt that the current one dropped.
struct SegmentComparisonItem {
  std::string id; // "<index>:<path>", or "removed:<index>:<path>"
  std::string jsonPath;
  SegmentRole role = SegmentRole::system;
  std::optional<std::string> subRole;
  int64_t estimatedTokens = 0;
  bool hasCacheControl = false;
  std::optional<std::string> cacheTTL;
  SegmentDiffStatus status = SegmentDiffStatus::matched;
  std::string previewText;

  friend bool operator==(const SegmentComparisonItem&, const SegmentComparisonItem&) = default;
};

} // namespace quillbrook
