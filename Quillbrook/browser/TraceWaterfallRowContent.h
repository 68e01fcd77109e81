#pragma once

#include "analysis/TraceRecord.h"
#include "widgets/Ink.h"

#include <QString>

#include <optional>

namespace quillbrook {

// Everything one row of the trace list draws, worked out before painting.
struct TraceWaterfallRowContent {
  Ink statusColor = Ink::secondary;
  QString timeText; // local "HH:mm:ss"
  QString model;
  QString chipText;
  Ink chipColor = Ink::secondary;
  QString sessionKey;
  double hitFraction = 0;          // 0...1, the hit bar
  QString tokensText;              // cached + "/" + prompt tokens
  QString percentText;             // "(13%)"
  std::optional<QString> ttftText; // "88ms"
  QString costText;
  Ink costColor = Ink::secondary;
  enum class CostWeight { regular, semibold, bold };
  CostWeight costWeight = CostWeight::regular;
  bool isSelected = false;
  Tint background;
  Tint border;

  static TraceWaterfallRowContent make(const TraceRecord& trace, bool isSelected);
  // The same content with the selected look switched on or off.
  void setSelected(bool selected);
  friend bool operator==(const TraceWaterfallRowContent&, const TraceWaterfallRowContent&) = default;
};

// "HH:mm:ss" in the local time zone, 24-hour clock.
QString localTimeText(Timestamp timestamp);

} // namespace quillbrook
