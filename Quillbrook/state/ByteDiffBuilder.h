#pragma once

#include "analysis/TraceRecord.h"
#include "state/ByteDiffPresentation.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbrook {

// Builds the Prefix Diff tab's display model from a trace and the previous
// turn of its session. Pure and stateless; runs off the UI thread.
//
// The divergence itself was found at capture time and is stored in the
// trace's PrefixDiffResult; the builder only re-reads both canonical byte
// buffers to cut a bounded, readable window around the stored offset.
namespace ByteDiffBuilder {

[[nodiscard]] ByteDiffPresentation build(const TraceRecord* previous, const TraceRecord& current);

// The steps, exposed for tests. "Characters" are extended grapheme clusters,
// compared under canonical equivalence.
namespace detail {

struct AlignedWindow {
  std::string prefixContext;
  std::string beforeDiff;
  std::string beforeSuffix;
  std::string afterDiff;
  std::string afterSuffix;

  friend bool operator==(const AlignedWindow&, const AlignedWindow&) = default;
};

[[nodiscard]] AlignedWindow computeAlignedWindow(std::string_view prevBytes, std::string_view currBytes,
                                                 int64_t divergentOffset);
[[nodiscard]] AlignedWindow resyncAndDiffTails(std::string_view before, std::string_view after);
[[nodiscard]] AlignedWindow computeStringDivergence(std::string_view before, std::string_view after);
[[nodiscard]] std::string decodeSafe(std::string_view bytes);
[[nodiscard]] std::string formatPrefixPreview(std::string_view bytes, int64_t sharedBytes);
[[nodiscard]] std::vector<SegmentComparisonItem>
buildSegmentComparisons(const CanonicalPrompt* previous, const CanonicalPrompt* current,
                        const std::optional<std::string>& divergentPath, RootCause rootCause);
[[nodiscard]] std::string segmentPreview(const JSONValue& value);

} // namespace detail
} // namespace ByteDiffBuilder
} // namespace quillbrook
