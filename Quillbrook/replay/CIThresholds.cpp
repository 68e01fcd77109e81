/*
 * Steps the gate thresholds within their bounds and words them for two places in the interface.
 * The two public steppers differ only in the range they pass to stepped().
 */
#include "CIThresholds.h"

#include "state/Formatting.h"

#include <algorithm>
#include <cmath>

namespace quillbrook::CIThresholds {

double stepped(double value, int direction, double low, double high) {
  // NaN would pass through std::clamp unchanged, so it restarts from the low bound: a hit rate
  // then steps up to 0.55.
  if (std::isnan(value))
    value = low;
  const double next = std::clamp(value + direction * step, low, high);
  // Rounds to nine decimals: 0.10 + 0.05 comes out slightly above 0.15 and is brought back to
  // 0.15.
  return std::round(next * 1e9) / 1e9;
}

double steppedMinHitRate(double value, int direction) {
  return stepped(value, direction, minHitRateLow, minHitRateHigh);
}
double steppedMaxWaste(double value, int direction) { return stepped(value, direction, maxWasteLow, maxWasteHigh); }

static QString percent(double rate) { return QString::number(Formatting::wholePercent(rate)) + u'%'; }

QString settingsMinHitRateLabel(double rate) { return QStringLiteral("Minimum Hit Rate: ") + percent(rate); }
QString settingsMaxWasteLabel(double usd) { return QStringLiteral("Max Wasted USD: ") + Formatting::usd(usd, false); }
QString cardMinHitRateLabel(double rate) { return QStringLiteral("Min Hit Rate: ") + percent(rate); }
QString cardMaxWasteLabel(double usd) { return QStringLiteral("Max Waste: ") + Formatting::usd(usd, false); }

} // namespace quillbrook::CIThresholds
