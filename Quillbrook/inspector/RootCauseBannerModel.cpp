/*
 * Builds the banner's display values from one trace, its optional byte diff and a computing flag,
 * and keeps no state. A cold status overrides the root cause for colour, icon and title. The
 * subtitle is chosen separately: it depends only on whether the diff carries a previous turn's
 * timestamp.
 */
#include "inspector/RootCauseBannerModel.h"

#include "state/TraceQueries.h"

namespace quillbrook {

int64_t wholeSecondsBetween(Timestamp earlier, Timestamp later) {
  if (later <= earlier)
    return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(later - earlier).count();
}

RootCauseBannerModel RootCauseBannerModel::make(const TraceRecord& trace, const ByteDiffPresentation* diff,
                                                bool isComputingDiff) {
  const bool cold = visualStatus(trace) == TraceVisualStatus::cold;
  const RootCause cause = trace.diff.rootCause;
  const QString session = QString::fromStdString(trace.sessionKey);

  RootCauseBannerModel m;
  m.color = cold ? Ink::secondary : inkFor(badgeColor(cause));
  m.icon = cold                           ? QStringLiteral("snowflake")
           : cause == RootCause::cacheHit ? QStringLiteral("checkmark.seal.fill")
                                          : QStringLiteral("exclamationmark.octagon.fill");
  // The length is passed along, so the title need not be null-terminated.
  m.title = cold ? QStringLiteral("Initial Turn \u2014 Prompt Cache Warmup Write")
                 : QString::fromUtf8(cause.title().data(), static_cast<qsizetype>(cause.title().size()));
  if (diff && diff->previousTurnTimestamp) {
    m.subtitle = QStringLiteral("Compared against previous turn in ") + session + QStringLiteral(" (") +
                 QString::number(wholeSecondsBetween(*diff->previousTurnTimestamp, trace.timestamp)) +
                 QStringLiteral("s earlier)");
  } else {
    m.subtitle = QStringLiteral("First observed turn for ") + session + QStringLiteral(" (") +
                 QString::fromStdString(trace.model) + QStringLiteral(")");
  }
  m.showsProgress = isComputingDiff;
  return m;
}

} // namespace quillbrook
