#pragma once

#include "analysis/TraceRecord.h"
#include "widgets/Ink.h"

#include <QString>

#include <vector>

namespace quillbrook {

// One of the four metric pills under the root-cause banner.
struct MetricPillModel {
  QString label;
  QString value;
  Ink tint = Ink::secondary;
  bool copyable = false; // only the JSONPath pill takes clicks
  QString tooltip;       // "Click to copy " + value on the copyable pill

  // JSONPath, First Divergent Byte, Shared Prefix, then Wasted on Miss or Saved by Cache.
  static std::vector<MetricPillModel> pillsFor(const TraceRecord& trace);
  friend bool operator==(const MetricPillModel&, const MetricPillModel&) = default;
};

} // namespace quillbrook
