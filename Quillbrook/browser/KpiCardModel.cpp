/*
 * Turns one set of telemetry totals into four finished cards of text and colour. The array index
 * fixes their order: hit rate, saved, wasted, time to first token. Where there is no number to
 * show, a dash takes its place; the median goes through roundedMilliseconds, so one that does not
 * fit an integer ends as a dash too.
 */
#include "browser/KpiCardModel.h"

#include "state/AppState.h"
#include "state/Formatting.h"

#include <cmath>

namespace quillbrook {

std::optional<int64_t> roundedMilliseconds(double ms) {
  // NaN and infinity are turned away first, since converting them to an integer is undefined.
  if (!std::isfinite(ms))
    return std::nullopt;
  // Rounding comes before the range test, so the value tested is the one that is cast: 12.5 gives
  // 13 and -12.5 gives -13.
  const double rounded = std::round(ms);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (rounded >= 9223372036854775808.0 || rounded < -9223372036854775808.0)
    return std::nullopt;
  return static_cast<int64_t>(rounded);
}

std::array<KpiCardModel, 4> KpiCardModel::strip(const TelemetryKPIs& k) {
  std::array<KpiCardModel, 4> cards;

  KpiCardModel& rate = cards[0];
  rate.title = QStringLiteral("Cache Hit Rate");
  // Without requests a rate of 0% would read as if everything had missed, so a dash is shown.
  if (k.requestCount == 0) {
    rate.value = QStringLiteral("\u2014");
    rate.accent = Ink::secondary;
  } else {
    rate.value = Formatting::fixedQ(k.cacheHitRate * 100.0, 1) + QStringLiteral("%");
    rate.accent = hitRateInk(k.cacheHitRate);
  }
  rate.subtitle = AppState::formatTokens(k.totalCachedTokens) + QStringLiteral(" / ") +
                  AppState::formatTokens(k.totalPromptTokens) + QStringLiteral(" tok");

  KpiCardModel& saved = cards[1];
  saved.title = QStringLiteral("Saved by Cache");
  saved.value = AppState::formatUSD(k.totalSavedUSD, false);
  saved.accent = Ink::green;
  saved.subtitle = QStringLiteral("vs uncached 1.0x");

  KpiCardModel& wasted = cards[2];
  wasted.title = QStringLiteral("Wasted on Misses");
  if (k.totalWastedUSD > kMoneyThresholdUSD) {
    wasted.value = QStringLiteral("-") + AppState::formatUSD(k.totalWastedUSD, false);
    wasted.accent = Ink::red;
  } else {
    wasted.value = QStringLiteral("$0.00");
    wasted.accent = Ink::secondary;
  }
  // One miss in five requests reads "1 miss in 5 req", none reads "0 misses in 5 req".
  wasted.subtitle = QString::number(k.missCount) + QStringLiteral(" miss") +
                    (k.missCount == 1 ? QString() : QStringLiteral("es")) + QStringLiteral(" in ") +
                    QString::number(k.requestCount) + QStringLiteral(" req");

  KpiCardModel& ttft = cards[3];
  ttft.title = QStringLiteral("Median TTFT");
  const std::optional<int64_t> ms = k.medianTTFTMs ? roundedMilliseconds(*k.medianTTFTMs) : std::nullopt;
  ttft.value = ms ? QString::number(*ms) + QStringLiteral(" ms") : QStringLiteral("\u2014");
  ttft.accent = Ink::accent;
  ttft.subtitle = QStringLiteral("streaming latency");
  return cards;
}

} // namespace quillbrook
