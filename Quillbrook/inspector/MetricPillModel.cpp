/*
 * Turns one trace's diff result and cost figures into the label, value and colour of four pills,
 * in a fixed order. It only reads the trace. The inspector view pairs the result with its cards by
 * index, so the order and the count are part of the contract.
 */
#include "inspector/MetricPillModel.h"

#include "state/AppState.h"
#include "state/TraceQueries.h"

#include <algorithm>

namespace quillbrook {

std::vector<MetricPillModel> MetricPillModel::pillsFor(const TraceRecord& trace) {
  const PrefixDiffResult& d = trace.diff;
  const bool hit = d.rootCause == RootCause::cacheHit;
  const bool cold = visualStatus(trace) == TraceVisualStatus::cold;
  // A cold trace takes the secondary ink, whatever colour its root cause would give.
  const Ink bannerColor = cold ? Ink::secondary : inkFor(badgeColor(d.rootCause));

  std::vector<MetricPillModel> pills(4);

  MetricPillModel& path = pills[0];
  path.label = QStringLiteral("JSONPath");
  if (d.divergentJsonPath)
    path.value = QString::fromStdString(*d.divergentJsonPath);
  else
    path.value = hit ? QStringLiteral("prefix intact") : QStringLiteral("prompt");
  path.tint = hit ? Ink::secondary : bannerColor;
  path.copyable = true;
  path.tooltip = QStringLiteral("Click to copy ") + path.value;

  MetricPillModel& offset = pills[1];
  offset.label = QStringLiteral("First Divergent Byte");
  // Tests presence, not value: a divergence at offset 0 still reads "Byte #0" in red.
  if (d.firstDivergentByteOffset) {
    offset.value = QStringLiteral("Byte #") + QString::number(*d.firstDivergentByteOffset);
    offset.tint = Ink::red;
  } else {
    offset.value = QStringLiteral("0 divergences");
    offset.tint = Ink::green;
  }

  MetricPillModel& shared = pills[2];
  const int64_t promptBytes =
      trace.canonicalPrompt ? static_cast<int64_t>(trace.canonicalPrompt->canonicalBytes.size()) : 0;
  shared.label = QStringLiteral("Shared Prefix");
  // The larger count is the total: a currentBytesCount of 0 with a 1200-byte prompt gives 1200.
  shared.value = AppState::formatTokens(d.sharedPrefixBytes) + QStringLiteral(" B / ") +
                 AppState::formatTokens(std::max(d.currentBytesCount, promptBytes)) + QStringLiteral(" B");
  shared.tint = Ink::green;

  MetricPillModel& money = pills[3];
  // Waste exactly at the threshold still shows the savings pill.
  if (trace.cost.wastedUSD > kMoneyThresholdUSD) {
    money.label = QStringLiteral("Wasted on Miss");
    money.value = QStringLiteral("-") + AppState::formatUSD(trace.cost.wastedUSD, false);
    money.tint = Ink::red;
  } else {
    money.label = QStringLiteral("Saved by Cache");
    money.value = QStringLiteral("+") + AppState::formatUSD(trace.cost.savedUSD, false);
    money.tint = Ink::green;
  }
  return pills;
}

} // namespace quillbrook
