#include "usage/UsageViewModel.h"

#include "analysis/TraceRecord.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>

namespace quillbrook {
namespace {

TEST(UsageViewModel, TokenBreakdownPerProvider) {
  struct Case {
    TokenUsage usage;
    int64_t prompt, uncached, bar;
    QString hitText;
    NamedColor hitColor;
    std::array<double, 4> fractions;
  };
  const Case cases[] = {
      {TokenUsage(ProviderKind::anthropic, 1000, 200, 800, 100),
       2000,
       1000,
       2100,
       QStringLiteral("40.0% Prompt Cache Hit"),
       NamedColor::orange,
       {800.0 / 2100, 200.0 / 2100, 1000.0 / 2100, 100.0 / 2100}},
      {TokenUsage(ProviderKind::openai, 1000, 200, 800, 100),
       1000,
       0,
       1100,
       QStringLiteral("80.0% Prompt Cache Hit"),
       NamedColor::green,
       {800.0 / 1100, 200.0 / 1100, 0, 100.0 / 1100}},
      {TokenUsage(ProviderKind::openai, 500, 300, 500, 0),
       800,
       0,
       800,
       QStringLiteral("62.5% Prompt Cache Hit"),
       NamedColor::orange,
       {500.0 / 800, 300.0 / 800, 0, 0}},
      {TokenUsage(ProviderKind::gemini, 0, 0, 0, 0),
       0,
       0,
       0,
       QStringLiteral("0.0% Prompt Cache Hit"),
       NamedColor::secondary,
       {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const auto b = UsageViewModel::tokenBreakdown(c.usage);
    EXPECT_EQ(b.promptTotal, c.prompt);
    EXPECT_EQ(b.uncachedInput, c.uncached);
    EXPECT_EQ(b.barTotal, c.bar);
    EXPECT_EQ(b.hitRateText, c.hitText);
    EXPECT_EQ(b.hitRateColor, c.hitColor);
    for (int i = 0; i < 4; ++i)
      EXPECT_DOUBLE_EQ(b.fractions[i], c.fractions[i]);
    EXPECT_EQ(b.cells[2].value, c.uncached);
  }
  const auto b = UsageViewModel::tokenBreakdown(TokenUsage(ProviderKind::openai, 500, 300, 500, 0));
  EXPECT_EQ(b.cells[0].rate, QStringLiteral("0.10x\u20130.50x"));
  EXPECT_EQ(b.cells[1].rate, QStringLiteral("1.25x\u20132.0x"));
  EXPECT_EQ(b.footerTotal, QStringLiteral("Total Prompt Tokens: 800"));
  EXPECT_EQ(b.footerRaw, QStringLiteral("Raw Provider Input Field: 500"));
  EXPECT_EQ(UsageViewModel::tokenBreakdown(TokenUsage(ProviderKind::openai, 1250000, 0, 0, 0)).footerTotal,
            QStringLiteral("Total Prompt Tokens: 1.25M"));
}

TEST(UsageViewModel, CostLedgerThresholdsAndLocaleFreeNumbers) {
  // Numbers in fixed formats never follow the C locale.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = previous ? previous : "C";
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");

  CostBreakdown cost;
  cost.pricing.canonicalModelName = "claude-sonnet-4";
  cost.pricing.inputPerMillion = 3;
  cost.pricing.cacheReadPerMillion = 0.3;
  cost.actualUSD = 0.25;
  cost.uncachedBaselineUSD = 1.5;
  cost.savedUSD = 0;
  struct Case {
    double wasted;
    QString text;
    NamedColor tint;
  };
  const Case cases[] = {{0.00001, QStringLiteral("$0.00"), NamedColor::secondary},
                        {0.00002, QStringLiteral("-$0.0000"), NamedColor::red},
                        {std::numeric_limits<double>::quiet_NaN(), QStringLiteral("$0.00"), NamedColor::secondary},
                        {0.5, QStringLiteral("-$0.500"), NamedColor::red}};
  for (const Case& c : cases) {
    cost.wastedUSD = c.wasted;
    const auto ledger = UsageViewModel::costLedger(cost);
    EXPECT_EQ(ledger.title, QStringLiteral("2026 Cost Ledger (claude-sonnet-4)"));
    EXPECT_EQ(ledger.priceLine, QStringLiteral("$3.00/1M in \u00B7 $0.30/1M read"));
    EXPECT_EQ(ledger.tiles[0].value, QStringLiteral("$0.250"));
    EXPECT_EQ(ledger.tiles[1].value, QStringLiteral("$1.50"));
    EXPECT_EQ(ledger.tiles[2].value, QStringLiteral("+$0.00"));
    EXPECT_EQ(ledger.tiles[3].value, c.text);
    EXPECT_EQ(ledger.tiles[3].tint, c.tint);
  }
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(UsageViewModel, LatencyRounding) {
  struct Case {
    std::optional<double> ttft;
    double latency;
    QString ttftText, stream, total;
  };
  const Case cases[] = {
      {std::nullopt, 840.6, QStringLiteral("N/A"), QStringLiteral("841 ms"), QStringLiteral("841 ms")},
      {900.0, 500.0, QStringLiteral("900 ms"), QStringLiteral("0 ms"), QStringLiteral("500 ms")},
      {0.4, 0.2, QStringLiteral("0 ms"), QStringLiteral("1 ms"), QStringLiteral("1 ms")},
      {std::nullopt, 2.5, QStringLiteral("N/A"), QStringLiteral("3 ms"), QStringLiteral("3 ms")},
      {std::nullopt, std::numeric_limits<double>::quiet_NaN(), QStringLiteral("N/A"), QStringLiteral("1 ms"),
       QStringLiteral("1 ms")},
  };
  for (const Case& c : cases) {
    const auto l = UsageViewModel::latency(c.ttft, c.latency);
    EXPECT_EQ(l.ttft, c.ttftText);
    EXPECT_EQ(l.stream, c.stream);
    EXPECT_EQ(l.total, c.total);
  }
  EXPECT_EQ(UsageViewModel::wholeMilliseconds(std::numeric_limits<double>::infinity()), QStringLiteral("\u221E ms"));
}

TEST(UsageViewModel, MetaAndHeaderRows) {
  TraceRecord trace;
  trace.httpMethod = "POST";
  trace.requestPath = "/anthropic/v1/messages";
  trace.statusCode = 200;
  trace.isStreaming = true;
  trace.sessionKey = "<b>s</b>";
  trace.timestamp = Timestamp(std::chrono::seconds(1766113754));
  auto rows = UsageViewModel::metaRows(trace, QStringLiteral("en_US"));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].second, QStringLiteral("POST /anthropic/v1/messages"));
  EXPECT_EQ(rows[1].second, QStringLiteral("HTTP 200 \u00B7 SSE Streaming"));
  EXPECT_EQ(rows[2].second, QStringLiteral("<b>s</b>"));
  EXPECT_TRUE(rows[3].second.contains(QStringLiteral("2025"))) << rows[3].second.toStdString();
  EXPECT_TRUE(rows[3].second.contains(QStringLiteral("Dec"))) << rows[3].second.toStdString();
  trace.isStreaming = false;
  EXPECT_EQ(UsageViewModel::metaRows(trace)[1].second, QStringLiteral("HTTP 200 \u00B7 Non-Streaming JSON"));

  const auto headers = UsageViewModel::headerRows(
      {{"x-stainless-os", "Linux"}, {"anthropic-version", "2023"}, {"Zeta", "z"}, {"accept", "*/*"}});
  ASSERT_EQ(headers.size(), 4u);
  EXPECT_EQ(headers[0].first, QStringLiteral("Zeta")); // plain comparison: upper case first
  EXPECT_EQ(headers[1].first, QStringLiteral("accept"));
  EXPECT_EQ(headers[3].first, QStringLiteral("x-stainless-os"));
  EXPECT_FALSE(UsageViewModel::exportEnabled(0, false));
  EXPECT_FALSE(UsageViewModel::exportEnabled(4, true));
  EXPECT_TRUE(UsageViewModel::exportEnabled(4, false));
}

} // namespace
} // namespace quillbrook
