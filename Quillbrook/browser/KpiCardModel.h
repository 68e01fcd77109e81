#pragma once

#include "state/UIModelTypes.h"
#include "widgets/Ink.h"

#include <QString>

#include <array>
#include <optional>

namespace quillbrook {

// One card of the telemetry strip above the trace list.
struct KpiCardModel {
  QString title;
  QString value;
  Ink accent = Ink::secondary;
  QString subtitle;

  // Hit rate, saved, wasted, median time to first token: over the listed traces.
  static std::array<KpiCardModel, 4> strip(const TelemetryKPIs& kpis);
  friend bool operator==(const KpiCardModel&, const KpiCardModel&) = default;
};

// Milliseconds rounded half away from zero; absent when not finite or out of range.
std::optional<int64_t> roundedMilliseconds(double ms);

} // namespace quillbrook
