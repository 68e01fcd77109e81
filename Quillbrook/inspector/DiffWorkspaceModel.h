#pragma once

#include "analysis/TraceRecord.h"
#include "inspector/SegmentRowModel.h"
#include "inspector/StyledRun.h"
#include "state/ByteDiffPresentation.h"
#include "state/UIModelTypes.h"

#include <QString>

#include <optional>
#include <vector>

namespace quillbrook {

// What the byte-level diff workspace and the segment card show for one trace
// and the diff published for it.
struct DiffWorkspaceModel {
  enum class Body { computing, exactDivergence, healthyBanner, metadataFallback };
  Body body = Body::computing;

  // Identical shared prefix (shown when the preview is not empty).
  bool showsStablePrefix = false;
  bool stablePrefixExpanded = false;
  QString stablePrefixChevron; // "chevron.down" expanded, "chevron.right" collapsed
  QString stablePrefixTitle;
  QString stablePrefixHint; // "Hide" / "Inspect"
  QString stablePrefixText;

  // Exact divergence.
  QString comparisonHeader; // "First Mutation Pin @ Byte #N" or "Prefix Divergence Window"
  bool headerIsMonospaced = false;
  std::optional<QString> comparisonPath; // "in " + path
  bool showsInline = false;
  StyledText previousSide;
  StyledText currentSide;
  StyledText inlineText;

  // Healthy banner.
  QString healthyTitle;
  QString healthyDetail;

  // Fallback: both snippets, or the message.
  std::optional<QString> beforeSnippet;
  std::optional<QString> afterSnippet;
  QString fallbackMessage;

  // Segment card.
  QString segmentCountText; // "N segments"
  std::vector<SegmentRowModel> segments;
  QString segmentsEmptyText;

  // `diff` is this trace's diff, or null while none is computed.
  static DiffWorkspaceModel make(const TraceRecord& trace, const ByteDiffPresentation* diff, DiffDisplayMode mode,
                                 bool showStablePrefix);
};

namespace DiffText {
StyledText splitPrevious(const ByteDiffPresentation& diff);
StyledText splitCurrent(const ByteDiffPresentation& diff);
StyledText buildInlineUnifiedDiff(const ByteDiffPresentation& diff);
QString plainText(const StyledText& runs);
} // namespace DiffText

} // namespace quillbrook
