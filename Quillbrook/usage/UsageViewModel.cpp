#include "UsageViewModel.h"

#include "analysis/TraceRecord.h"
#include "state/Formatting.h"

#include <QLocale>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace quillbrook::UsageViewModel {
namespace {

QString tokens(int64_t n) { return Formatting::tokens(n, QLocale::system()); }

QString fromStd(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

} // namespace

TokenBreakdown tokenBreakdown(const TokenUsage& usage) {
  TokenBreakdown b;
  b.promptTotal = usage.totalPromptTokens();
  b.uncachedInput = usage.uncachedInputTokens();
  b.barTotal = b.promptTotal + std::max<int64_t>(0, usage.outputTokens);
  b.hitRate = usage.cacheHitRate();
  b.hitRateText = Formatting::fixedQ(100.0 * b.hitRate, 1) + QStringLiteral("% Prompt Cache Hit");
  b.hitRateColor = b.hitRate >= 0.8 ? NamedColor::green : b.hitRate > 0 ? NamedColor::orange : NamedColor::secondary;
  const double denominator = b.barTotal > 0 ? static_cast<double>(b.barTotal) : 1.0;
  const int64_t parts[4] = {usage.cacheReadTokens, usage.cacheCreationTokens, b.uncachedInput, usage.outputTokens};
  for (size_t i = 0; i < b.fractions.size(); ++i)
    b.fractions[i] = static_cast<double>(parts[i]) / denominator;
  b.cells = {{
      {QStringLiteral("Cache Read Tokens"), usage.cacheReadTokens, QStringLiteral("0.10x\u20130.50x"),
       NamedColor::green},
      {QStringLiteral("Cache Creation Tokens"), usage.cacheCreationTokens, QStringLiteral("1.25x\u20132.0x"),
       NamedColor::orange},
      {QStringLiteral("Uncached Input Tokens"), b.uncachedInput, QStringLiteral("1.00x base"), NamedColor::blue},
      {QStringLiteral("Output Tokens"), usage.outputTokens, QStringLiteral("completion"), NamedColor::purple},
  }};
  b.footerTotal = QStringLiteral("Total Prompt Tokens: ") + tokens(b.promptTotal);
  b.footerRaw = QStringLiteral("Raw Provider Input Field: ") + tokens(usage.rawInputTokens);
  return b;
}

CostLedger costLedger(const CostBreakdown& cost) {
  CostLedger l;
  l.title = QStringLiteral("2026 Cost Ledger (") + fromStd(cost.pricing.canonicalModelName) + u')';
  l.priceLine = u'$' + Formatting::fixedQ(cost.pricing.inputPerMillion, 2) + QStringLiteral("/1M in \u00B7 $") +
                Formatting::fixedQ(cost.pricing.cacheReadPerMillion, 2) + QStringLiteral("/1M read");
  const bool wasted = cost.wastedUSD > 0.00001; // NaN is not above the threshold
  l.tiles = {{
      {QStringLiteral("Actual Spent"), Formatting::usd(cost.actualUSD, false), NamedColor::secondary, true},
      {QStringLiteral("Uncached 1.0x"), Formatting::usd(cost.uncachedBaselineUSD, false), NamedColor::secondary, false},
      {QStringLiteral("Saved by Cache"), u'+' + Formatting::usd(cost.savedUSD, false), NamedColor::green, false},
      {QStringLiteral("Wasted on Miss"),
       wasted ? u'-' + Formatting::usd(cost.wastedUSD, false) : QStringLiteral("$0.00"),
       wasted ? NamedColor::red : NamedColor::secondary, false},
  }};
  return l;
}

QString wholeMilliseconds(double ms) {
  const double rounded = std::round(ms); // halves away from zero
  if (!std::isfinite(rounded) || std::fabs(rounded) >= 9.2e18)
    return QStringLiteral("\u221E ms");
  return QString::number(static_cast<long long>(rounded)) + QStringLiteral(" ms");
}

Latency latency(std::optional<double> ttftMs, double latencyMs) {
  const double total = std::isnan(latencyMs) ? 1.0 : std::max(latencyMs, 1.0);
  double stream = total;
  if (ttftMs) {
    const double difference = total - *ttftMs;
    stream = (std::isnan(difference) || difference < 0) ? 0.0 : difference;
  }
  return {ttftMs ? wholeMilliseconds(*ttftMs) : QStringLiteral("N/A"), wholeMilliseconds(stream),
          wholeMilliseconds(total)};
}

QString mediumDateTime(Timestamp timestamp, const QString& localeName) {
  const QString name = localeName.isEmpty() ? QLocale::system().name() : localeName;
  const icu::Locale locale(name.toStdString().c_str());
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kMedium, locale));
  const double ms =
      static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(timestamp.time_since_epoch()).count());
  if (!format)
    return QString::number(ms / 1000.0, 'f', 3);
  icu::UnicodeString out;
  format->format(ms, out);
  return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

std::vector<std::pair<QString, QString>> metaRows(const TraceRecord& trace, const QString& localeName) {
  return {
      {QStringLiteral("Endpoint"), fromStd(trace.httpMethod) + u' ' + fromStd(trace.requestPath)},
      {QStringLiteral("Status / Mode"),
       QStringLiteral("HTTP ") + QString::number(trace.statusCode) + QStringLiteral(" \u00B7 ") +
           (trace.isStreaming ? QStringLiteral("SSE Streaming") : QStringLiteral("Non-Streaming JSON"))},
      {QStringLiteral("Session Key"), fromStd(trace.sessionKey)},
      {QStringLiteral("Timestamp"), mediumDateTime(trace.timestamp, localeName)},
  };
}

std::vector<std::pair<QString, QString>> headerRows(const std::map<std::string, std::string>& headers) {
  // std::map already orders its keys by plain byte comparison.
  std::vector<std::pair<QString, QString>> rows;
  rows.reserve(headers.size());
  for (const auto& [name, value] : headers)
    rows.emplace_back(fromStd(name), fromStd(value));
  return rows;
}

bool exportEnabled(size_t traceCount, bool isWorking) { return traceCount > 0 && !isWorking; }

} // namespace quillbrook::UsageViewModel
