#pragma once

// Figures and texts of the usage and export tab for one trace.

#include "analysis/CostBreakdown.h"
#include "analysis/TokenUsage.h"
#include "state/UIModelTypes.h"
#include "support/Timestamp.h"

#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillbrook {

struct TraceRecord;

namespace UsageViewModel {

struct TokenCell {
  QString label;
  int64_t value;
  QString rate;
  NamedColor dot;
};

struct TokenBreakdown {
  int64_t promptTotal = 0;
  int64_t uncachedInput = 0;
  int64_t barTotal = 0;
  double hitRate = 0;
  QString hitRateText; // "40.0% Prompt Cache Hit"
  NamedColor hitRateColor = NamedColor::secondary;
  // cache read, cache creation, uncached input, output
  std::array<double, 4> fractions{};
  std::array<NamedColor, 4> segmentColors{NamedColor::green, NamedColor::orange, NamedColor::blue, NamedColor::purple};
  std::array<TokenCell, 4> cells;
  QString footerTotal; // "Total Prompt Tokens: …"
  QString footerRaw;   // "Raw Provider Input Field: …"
};
TokenBreakdown tokenBreakdown(const TokenUsage& usage);

struct CostTile {
  QString label;
  QString value;
  NamedColor tint; // `secondary` also stands for the primary colour of "Actual Spent" via `primary`
  bool primary = false;
};
struct CostLedger {
  QString title;     // "2026 Cost Ledger (model)"
  QString priceLine; // "$3.00/1M in · $0.30/1M read"
  std::array<CostTile, 4> tiles;
};
CostLedger costLedger(const CostBreakdown& cost);

struct Latency {
  QString ttft;   // "N/A" or "12 ms"
  QString stream; // "829 ms"
  QString total;  // "841 ms"
};
Latency latency(std::optional<double> ttftMs, double latencyMs);

// Nearest whole number, halves away from zero; "∞" beyond the 64-bit range.
QString wholeMilliseconds(double ms);

// "Endpoint", "Status / Mode", "Session Key", "Timestamp".
std::vector<std::pair<QString, QString>> metaRows(const TraceRecord& trace, const QString& localeName = {});

// Medium date and medium time of the locale, in the local time zone.
QString mediumDateTime(Timestamp timestamp, const QString& localeName = {});

// Header rows sorted by name with plain string comparison.
std::vector<std::pair<QString, QString>> headerRows(const std::map<std::string, std::string>& headers);

bool exportEnabled(size_t traceCount, bool isWorking);

} // namespace UsageViewModel
} // namespace quillbrook
