/*
 * Turns a trace and its byte diff into finished texts, tints and flags for display. Without a
 * diff, make returns early with placeholder texts; with one, it fills the shared prefix, chooses
 * one of three bodies and lists the segments. The DiffText functions cut the same diff into styled
 * runs, either one text per side or a single unified line. Nothing is kept between calls, so a
 * changed diff, mode or expansion needs a new model.
 */
#include "inspector/DiffWorkspaceModel.h"

#include "state/AppState.h"
#include "state/TraceQueries.h"

namespace quillbrook {
namespace {

// Reads the bytes as UTF-8; a snippet cut inside a multi-byte character shows a replacement
// character there.
QString q(const std::string& s) { return QString::fromStdString(s); }

const Tint kSharedContext{Ink::green, 0.09};

StyledText splitSide(const ByteDiffPresentation& diff, const std::string& token, const std::string& trailing,
                     Tint tokenBackground) {
  StyledText runs;
  if (!diff.contextBeforeDivergence.empty())
    runs.push_back({q(diff.contextBeforeDivergence), false, kSharedContext, {}});
  runs.push_back({token.empty() ? QStringLiteral("\u2205") : q(token), true, tokenBackground, {}});
  if (!trailing.empty())
    runs.push_back({q(trailing), false, {}, {}});
  return runs;
}

} // namespace

namespace DiffText {

StyledText splitPrevious(const ByteDiffPresentation& diff) {
  return splitSide(diff, diff.previousDivergentToken, diff.previousTrailingContext, Tint{Ink::red, 0.26});
}

StyledText splitCurrent(const ByteDiffPresentation& diff) {
  return splitSide(diff, diff.currentDivergentToken, diff.currentTrailingContext, Tint{Ink::green, 0.24});
}

// Merges both sides into one line. Unlike splitSide, it leaves out an empty token altogether.
// Context "a", previous "x", current "y" and current trailing "z" read "a[- x -][+ y +]z".
StyledText buildInlineUnifiedDiff(const ByteDiffPresentation& diff) {
  StyledText runs;
  if (!diff.contextBeforeDivergence.empty())
    runs.push_back({q(diff.contextBeforeDivergence), false, kSharedContext, {}});
  if (!diff.previousDivergentToken.empty())
    runs.push_back({QStringLiteral("[- ") + q(diff.previousDivergentToken) + QStringLiteral(" -]"), true,
                    Tint{Ink::red, 0.24}, Tint{Ink::red, 1.0}});
  if (!diff.currentDivergentToken.empty())
    runs.push_back({QStringLiteral("[+ ") + q(diff.currentDivergentToken) + QStringLiteral(" +]"), true,
                    Tint{Ink::green, 0.24}, Tint{Ink::green, 1.0}});
  // The previous side's trailing context is never part of the unified line.
  if (!diff.currentTrailingContext.empty())
    runs.push_back({q(diff.currentTrailingContext), false, {}, {}});
  return runs;
}

// Joins the runs without separators; the bracket markers of the unified line are part of the text
// and stay in.
QString plainText(const StyledText& runs) {
  QString text;
  for (const StyledRun& run : runs)
    text += run.text;
  return text;
}

} // namespace DiffText

DiffWorkspaceModel DiffWorkspaceModel::make(const TraceRecord& trace, const ByteDiffPresentation* diff,
                                            DiffDisplayMode mode, bool showStablePrefix) {
  DiffWorkspaceModel m;
  // Set before the early return, so a model without a diff still has texts for the segment card;
  // its body keeps the default, computing.
  m.segmentsEmptyText = QStringLiteral("Canonical segment tree unavailable for this trace.");
  m.segmentCountText = QStringLiteral("0 segments");
  if (!diff)
    return m;

  m.showsStablePrefix = !diff->stablePrefixPreview.empty();
  m.stablePrefixExpanded = showStablePrefix;
  m.stablePrefixChevron = showStablePrefix ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right");
  m.stablePrefixTitle = QStringLiteral("Identical Shared Prefix \u00B7 ") +
                        AppState::formatTokens(diff->sharedPrefixBytes) +
                        QStringLiteral(" bytes byte-for-byte matched");
  m.stablePrefixHint = showStablePrefix ? QStringLiteral("Hide") : QStringLiteral("Inspect");
  m.stablePrefixText = q(diff->stablePrefixPreview);

  // Tested before the root cause, so an exact divergence is shown even for a trace classed as a
  // cache hit.
  if (diff->hasExactByteDivergence()) {
    m.body = Body::exactDivergence;
    // The offset can be absent even with an exact divergence; the header then names a window
    // instead of a byte.
    if (diff->firstDivergentByteOffset) {
      m.comparisonHeader =
          QStringLiteral("First Mutation Pin @ Byte #") + QString::number(*diff->firstDivergentByteOffset);
      m.headerIsMonospaced = true;
    } else {
      m.comparisonHeader = QStringLiteral("Prefix Divergence Window");
    }
    if (diff->divergentJsonPath)
      m.comparisonPath = QStringLiteral("in ") + q(*diff->divergentJsonPath);
    // The mode only sets this flag. The texts for both layouts are filled either way.
    m.showsInline = mode == DiffDisplayMode::inlined;
    m.previousSide = DiffText::splitPrevious(*diff);
    m.currentSide = DiffText::splitCurrent(*diff);
    m.inlineText = DiffText::buildInlineUnifiedDiff(*diff);
  } else if (trace.diff.rootCause == RootCause::cacheHit) {
    // A cold trace also arrives here with the cacheHit cause, hence the separate title for a first
    // turn that had nothing to diverge from.
    m.body = Body::healthyBanner;
    m.healthyTitle = visualStatus(trace) == TraceVisualStatus::cold
                         ? QStringLiteral("Cold Cache Priming Turn (No Prior Divergence)")
                         : QStringLiteral("100% Byte-Identical Prefix \u2014 Full Cache Hit");
    m.healthyDetail = QStringLiteral("Evaluated ") + AppState::formatTokens(diff->currentBytesCount) +
                      QStringLiteral(" canonical bytes across ") +
                      QString::number(static_cast<qlonglong>(diff->segmentComparisons.size())) +
                      QStringLiteral(" segments with zero prefix invalidations.");
  } else {
    m.body = Body::metadataFallback;
    // Both snippets or neither: one alone is not passed on. The message below is set in either
    // case, so the presence of the snippets tells the view which to show.
    if (trace.diff.beforeSnippet && trace.diff.afterSnippet) {
      m.beforeSnippet = q(*trace.diff.beforeSnippet);
      m.afterSnippet = q(*trace.diff.afterSnippet);
    }
    m.fallbackMessage = QStringLiteral(
        "No byte-level snippet divergence recorded; check cache_control breakpoint or TTL timing above.");
  }

  // Reached by all three bodies, so the segments are listed even when no divergence was found.
  // Replaces the zero count set at the top.
  m.segmentCountText =
      QString::number(static_cast<qlonglong>(diff->segmentComparisons.size())) + QStringLiteral(" segments");
  m.segments.reserve(diff->segmentComparisons.size());
  for (const SegmentComparisonItem& item : diff->segmentComparisons)
    m.segments.push_back(SegmentRowModel::make(item));
  return m;
}

} // namespace quillbrook
