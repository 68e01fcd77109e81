/*
 * Turns a replay report into ready-made texts, colours and percentages, with no widgets involved.
 * The view first asks body() what to show, then builds its cards from hitRateCard(),
 * improvedTurns() and turnRow().
 */
#include "ReplayViewModel.h"

#include "state/Formatting.h"
#include "store/ShadowReplayReport.h"

#include <cmath>

namespace quillbrook::ReplayViewModel {
namespace {

QString usd(double v) { return Formatting::usd(v, false); }

Chip chip(int64_t count, QString label) {
  return {QString::number(count), std::move(label), count > 0 ? NamedColor::green : NamedColor::secondary};
}

// Passes the length along, so the text does not end at an embedded null byte.
QString fromStd(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

} // namespace

Body body(bool hasTraces, bool hasReport) {
  if (!hasTraces)
    return Body::emptyNotice;
  return hasReport ? Body::results : Body::progress;
}

HitRateCard hitRateCard(const ShadowReplayReport& r) {
  HitRateCard card;
  // The report holds fractions, the card percentages: 0.42 becomes 42.
  const double baseline = r.baselineHitRate * 100.0;
  const double simulated = r.simulatedHitRate * 100.0;
  const double difference = simulated - baseline;
  // A loss shows as no gain. A NaN difference also fails the test and gives 0.
  card.gain = difference >= 0 ? difference : 0;
  // From 42 to 85 the badge reads "+43.0% hit rate gain"; at 0.05 points or less there is none.
  if (card.gain > 0.05)
    card.gainBadge = u'+' + Formatting::fixedQ(card.gain, 1) + QStringLiteral("% hit rate gain");
  card.bars = {{
      {QStringLiteral("Before (Captured)"), baseline, NamedColor::orange,
       QStringLiteral("Cost: ") + usd(r.baselineTotalCostUSD), Formatting::fixedQ(baseline, 1) + u'%'},
      {QStringLiteral("After (Simulated)"), simulated, NamedColor::green,
       QStringLiteral("Cost: ") + usd(r.simulatedTotalCostUSD), Formatting::fixedQ(simulated, 1) + u'%'},
  }};
  const double eliminated = r.baselineWastedUSD - r.simulatedWastedUSD;
  const double multiplier = std::round(r.monthlyMultiplierUsed); // halves away from zero
  // Converting a double outside the range of long long is undefined, so the limit sits just below
  // 2^63. NaN, infinity and larger values show the infinity sign instead.
  const QString multiplierText = std::isfinite(multiplier) && std::fabs(multiplier) < 9.2e18
                                     ? QString::number(static_cast<long long>(multiplier))
                                     : QStringLiteral("\u221E");
  card.boxes = {{
      {QStringLiteral("Replay Saved"), usd(r.replaySavedUSD),
       QStringLiteral("across ") + QString::number(r.traceCount) + QStringLiteral(" turns"), NamedColor::green},
      {QStringLiteral("Projected Monthly"), usd(r.projectedMonthlySavingsUSD),
       multiplierText + QStringLiteral("\u00D7 extrapolation"), NamedColor::accent},
      {QStringLiteral("Waste Eliminated"), usd(eliminated >= 0 ? eliminated : 0),
       QStringLiteral("remaining: ") + usd(r.simulatedWastedUSD), NamedColor::green},
  }};
  card.chips = {chip(r.fixedDynamicTimestampCount, QStringLiteral("Timestamps Fixed")),
                chip(r.fixedToolOrderDriftCount, QStringLiteral("Tool Drifts Sorted")),
                chip(r.fixedMissingBreakpointCount, QStringLiteral("Breakpoints Added"))};
  return card;
}

// The result points into report.turns, so it is valid only while the report lives and its turns
// stay unchanged.
std::vector<const ShadowReplayTurnResult*> improvedTurns(const ShadowReplayReport& report) {
  std::vector<const ShadowReplayTurnResult*> out;
  // A turn with no saving still counts when its root cause changed.
  for (const ShadowReplayTurnResult& turn : report.turns)
    if (turn.savedUSD > 0.00001 || turn.originalRootCause != turn.simulatedRootCause)
      out.push_back(&turn);
  return out;
}

QString improvedCountText(size_t count) { return QString::number(count) + QStringLiteral(" turns improved"); }

// A saving is worded as a cost reduction, hence the minus sign before a positive amount.
TurnRow turnRow(const ShadowReplayTurnResult& turn) {
  return {fromStd(turn.sessionKey) + QStringLiteral(" \u00B7 ") + fromStd(turn.model),
          compactBadgeLabel(turn.originalRootCause), compactBadgeLabel(turn.simulatedRootCause),
          badgeColor(turn.simulatedRootCause), u'-' + usd(turn.savedUSD)};
}

} // namespace quillbrook::ReplayViewModel
