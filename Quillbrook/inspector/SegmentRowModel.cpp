/*
 * Converts one compared segment into the texts and colours of its list row, without keeping state.
 * The status goes through two parallel switches, one for the label and one for the ink, so a new
 * status needs a case in both.
 */
#include "inspector/SegmentRowModel.h"

#include "state/AppState.h"

namespace quillbrook {

QString statusLabel(SegmentDiffStatus status) {
  switch (status) {
  case SegmentDiffStatus::matched:
    return QStringLiteral("Matched");
  case SegmentDiffStatus::diverged:
    return QStringLiteral("Diverged");
  case SegmentDiffStatus::added:
    return QStringLiteral("Appended");
  case SegmentDiffStatus::removed:
    return QStringLiteral("Removed");
  }
  // Reached only by a value outside the four enumerators.
  return {};
}

Ink statusInk(SegmentDiffStatus status) {
  switch (status) {
  case SegmentDiffStatus::matched:
    return Ink::green;
  case SegmentDiffStatus::diverged:
    return Ink::red;
  case SegmentDiffStatus::added:
    return Ink::accent;
  case SegmentDiffStatus::removed:
    return Ink::orange;
  }
  return Ink::secondary;
}

SegmentRowModel SegmentRowModel::make(const SegmentComparisonItem& item) {
  SegmentRowModel m;
  m.id = QString::fromStdString(item.id);
  m.jsonPath = QString::fromStdString(item.jsonPath);
  if (item.subRole)
    m.subRoleChip = QString::fromStdString(*item.subRole);
  // A TTL alone shows no chip: without the cache control flag, cacheTTL is ignored.
  if (item.hasCacheControl)
    m.cacheControlChip = QStringLiteral("cache_control: ") +
                         (item.cacheTTL ? QString::fromStdString(*item.cacheTTL) : QStringLiteral("5m"));
  m.preview = QString::fromStdString(item.previewText);
  // Qualified because the member statusLabel hides the free function inside this scope.
  m.statusLabel = quillbrook::statusLabel(item.status);
  m.statusColor = statusInk(item.status);
  m.tokensText = QStringLiteral("~") + AppState::formatTokens(item.estimatedTokens) + QStringLiteral(" tok");
  return m;
}

} // namespace quillbrook
