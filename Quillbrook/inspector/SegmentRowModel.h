#pragma once

#include "state/SegmentComparisonItem.h"
#include "widgets/Ink.h"

#include <QString>

#include <optional>

namespace quillbrook {

// One row of the canonical segment list.
struct SegmentRowModel {
  QString id;
  QString jsonPath;
  std::optional<QString> subRoleChip;
  std::optional<QString> cacheControlChip; // "cache_control: " + TTL, "5m" without one
  QString preview;
  QString statusLabel;
  Ink statusColor = Ink::green;
  QString tokensText; // "~" + tokens + " tok"

  static SegmentRowModel make(const SegmentComparisonItem& item);
  friend bool operator==(const SegmentRowModel&, const SegmentRowModel&) = default;
};

QString statusLabel(SegmentDiffStatus status); // "Matched", "Diverged", "Appended", "Removed"
Ink statusInk(SegmentDiffStatus status);

} // namespace quillbrook
