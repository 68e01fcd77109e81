/*
 * Checks how the aggregated figures become the texts and colours of the four cards at the top: hit
 * rate, saving, waste and median latency. The cases sit on or just beside the limits where a text
 * or colour changes, so moving a limit or changing a comparison makes them fail.
 */
#include "browser/KpiCardModel.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillbrook {
namespace {

TEST(KpiCardModelTest, EmptyListShowsDashesAndZeroes) {
  testing::ensureApplication();
  // Default figures have no requests, so rate and latency show a dash rather than a misleading
  // zero, while the money cards show a plain $0.00.
  const auto cards = KpiCardModel::strip({});
  EXPECT_EQ(cards[0].title, QStringLiteral("Cache Hit Rate"));
  EXPECT_EQ(cards[0].value, QStringLiteral("\u2014"));
  EXPECT_EQ(cards[0].accent, Ink::secondary);
  EXPECT_EQ(cards[0].subtitle, QStringLiteral("0 / 0 tok"));
  EXPECT_EQ(cards[1].value, QStringLiteral("$0.00"));
  EXPECT_EQ(cards[1].accent, Ink::green);
  EXPECT_EQ(cards[1].subtitle, QStringLiteral("vs uncached 1.0x"));
  EXPECT_EQ(cards[2].value, QStringLiteral("$0.00"));
  EXPECT_EQ(cards[2].accent, Ink::secondary);
  EXPECT_EQ(cards[2].subtitle, QStringLiteral("0 misses in 0 req"));
  EXPECT_EQ(cards[3].value, QStringLiteral("\u2014"));
  EXPECT_EQ(cards[3].subtitle, QStringLiteral("streaming latency"));
}

TEST(KpiCardModelTest, HitRateTextAndColourThresholds) {
  struct Case {
    double rate;
    const char* text;
    Ink ink;
  };
  // The limits 0.8 and 0.5 belong to the better colour. The colour follows the unrounded rate:
  // 0.4999 prints as 50.0% yet is red.
  for (const Case& c : {Case{0.8, "80.0%", Ink::green}, Case{0.853, "85.3%", Ink::green},
                        Case{0.5, "50.0%", Ink::orange}, Case{0.4999, "50.0%", Ink::red}, Case{0, "0.0%", Ink::red}}) {
    TelemetryKPIs k;
    // With requests present, a rate of 0 is a real result and prints 0.0%, not the dash of the
    // empty list.
    k.requestCount = 4;
    k.cacheHitRate = c.rate;
    const auto cards = KpiCardModel::strip(k);
    EXPECT_EQ(cards[0].value, QString::fromLatin1(c.text)) << c.rate;
    EXPECT_EQ(cards[0].accent, c.ink) << c.rate;
  }
}

TEST(KpiCardModelTest, WasteMissesAndMedian) {
  testing::ensureApplication();
  TelemetryKPIs k;
  k.requestCount = 9;
  k.missCount = 1;
  // Waste of exactly 0.00001 still counts as none. The next round uses 0.0000101, just above it,
  // and gets the minus sign and red.
  k.totalWastedUSD = 0.00001;
  // Half a millisecond rounds up, so 412.5 shows 413, while 412.49 below shows 412.
  k.medianTTFTMs = 412.5;
  auto cards = KpiCardModel::strip(k);
  EXPECT_EQ(cards[2].value, QStringLiteral("$0.00"));
  EXPECT_EQ(cards[2].accent, Ink::secondary);
  EXPECT_EQ(cards[2].subtitle, QStringLiteral("1 miss in 9 req"));
  EXPECT_EQ(cards[3].value, QStringLiteral("413 ms"));
  EXPECT_EQ(cards[3].accent, Ink::accent);

  k.missCount = 2;
  k.totalWastedUSD = 0.0000101;
  k.medianTTFTMs = 412.49;
  cards = KpiCardModel::strip(k);
  EXPECT_EQ(cards[2].value, QStringLiteral("-") + AppState::formatUSD(0.0000101));
  EXPECT_EQ(cards[2].accent, Ink::red);
  EXPECT_EQ(cards[2].subtitle, QStringLiteral("2 misses in 9 req"));
  EXPECT_EQ(cards[3].value, QStringLiteral("412 ms"));

  // A median that has no integer text shows the dash.
  k.medianTTFTMs = std::numeric_limits<double>::infinity();
  EXPECT_EQ(KpiCardModel::strip(k)[3].value, QStringLiteral("\u2014"));
  // A finite value too large for the integer result gives no value, as infinity does. Negative
  // halves round away from zero, so -0.5 becomes -1.
  EXPECT_EQ(roundedMilliseconds(1e300), std::nullopt);
  EXPECT_EQ(roundedMilliseconds(-0.5), -1);
}

} // namespace
} // namespace quillbrook
