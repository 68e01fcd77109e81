#pragma once

// What the shadow replay tab shows of a report.

#include "state/UIModelTypes.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace quillbrook {

struct ShadowReplayReport;
struct ShadowReplayTurnResult;

namespace ReplayViewModel {

enum class Body { emptyNotice, progress, results };
// No traces wins over a held report; no report shows the progress text.
Body body(bool hasTraces, bool hasReport);

struct Bar {
  QString label;
  double pct = 0;
  NamedColor color;
  QString costText; // "Cost: $0.250"
  QString pctText;  // "42.0%"
};
struct StatBox {
  QString title;
  QString value;
  QString subtitle;
  NamedColor tint;
};
struct Chip {
  QString countText;
  QString label;
  NamedColor countColor;
};
struct HitRateCard {
  double gain = 0; // percentage points, never negative
  std::optional<QString> gainBadge;
  std::array<Bar, 2> bars;
  std::array<StatBox, 3> boxes;
  std::array<Chip, 3> chips;
};
HitRateCard hitRateCard(const ShadowReplayReport& report);

// Turns that saved more than 0.00001 or whose cause changed, in report order.
std::vector<const ShadowReplayTurnResult*> improvedTurns(const ShadowReplayReport& report);
QString improvedCountText(size_t count);

struct TurnRow {
  QString title;     // "session · model"
  QString fromLabel; // always red
  QString toLabel;
  NamedColor toColor;
  QString saving; // "-$0.0040"
};
TurnRow turnRow(const ShadowReplayTurnResult& turn);

} // namespace ReplayViewModel
} // namespace quillbrook
