/*
 * Turns one trace record into the texts and ink colours a row draws. The make function fills the
 * fields in order and finishes with setSelected, which touches nothing but the selected flag,
 * background and border. A row can therefore switch its selected look without its texts being
 * worked out again.
 */
#include "browser/TraceWaterfallRowContent.h"

#include "browser/KpiCardModel.h"
#include "state/AppState.h"
#include "state/Formatting.h"
#include "state/TraceQueries.h"

#include <QDateTime>
#include <QLocale>

namespace quillbrook {

QString localTimeText(Timestamp timestamp) {
  const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(timestamp.time_since_epoch()).count();
  return QLocale::c().toString(QDateTime::fromMSecsSinceEpoch(ms).toLocalTime(), QStringLiteral("HH:mm:ss"));
}

TraceWaterfallRowContent TraceWaterfallRowContent::make(const TraceRecord& trace, bool isSelected) {
  const TraceVisualStatus status = visualStatus(trace);
  const bool cold = status == TraceVisualStatus::cold;

  TraceWaterfallRowContent c;
  c.statusColor = inkFor(color(status));
  c.timeText = localTimeText(trace.timestamp);
  c.model = QString::fromStdString(trace.model);
  // A cold trace gets its own chip text and colour whatever root cause its diff holds.
  c.chipText = cold ? QStringLiteral("Cold Write") : compactBadgeLabel(trace.diff.rootCause);
  c.chipColor = cold ? Ink::secondary : inkFor(badgeColor(trace.diff.rootCause));
  c.sessionKey = QString::fromStdString(trace.sessionKey);
  c.hitFraction = trace.usage.cacheHitRate();
  c.tokensText = AppState::formatTokens(trace.usage.cacheReadTokens) + QStringLiteral("/") +
                 AppState::formatTokens(trace.usage.totalPromptTokens());
  c.percentText = QStringLiteral("(") + QString::number(Formatting::wholePercent(c.hitFraction)) + QStringLiteral("%)");
  // A trace without a TTFT leaves the optional empty, while a value that gives no rounded number
  // still yields a text, a dash before the unit.
  if (trace.ttftMs) {
    const std::optional<int64_t> ms = roundedMilliseconds(*trace.ttftMs);
    c.ttftText = ms ? QString::number(*ms) + QStringLiteral("ms") : QStringLiteral("\u2014ms");
  }
  // Waste goes before savings: a trace with both above the threshold shows just the red loss. An
  // amount exactly at the threshold counts as neither, so the actual cost appears, unsigned and in
  // regular weight.
  if (trace.cost.wastedUSD > kMoneyThresholdUSD) {
    c.costText = QStringLiteral("-") + AppState::formatUSD(trace.cost.wastedUSD, false);
    c.costColor = Ink::red;
    c.costWeight = CostWeight::bold;
  } else if (trace.cost.savedUSD > kMoneyThresholdUSD) {
    c.costText = QStringLiteral("+") + AppState::formatUSD(trace.cost.savedUSD, false);
    c.costColor = Ink::green;
    c.costWeight = CostWeight::semibold;
  } else {
    c.costText = AppState::formatUSD(trace.cost.actualUSD, false);
    c.costColor = Ink::secondary;
  }
  c.setSelected(isSelected);
  return c;
}

void TraceWaterfallRowContent::setSelected(bool selected) {
  isSelected = selected;
  background = selected ? Tint{Ink::accent, 0.15} : Tint{Ink::controlBackground, 0.55};
  border = selected ? Tint{Ink::accent, 0.55} : Tint{Ink::primary, 0.06};
}

} // namespace quillbrook
