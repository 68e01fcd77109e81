/*
 * Checks the texts, colours and weights that a waterfall row derives from a trace record, without
 * any widget: make() takes a record and a selection flag and returns plain values. Tables of cases
 * pair causes, token counts and costs with the expected look. Many expected texts come from the
 * same formatting helpers, so the checks fix which value is shown rather than how it is formatted.
 */
#include "browser/TraceWaterfallRowContent.h"

#include "AppTestSupport.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace quillbrook {
namespace {

using testing::makeRecord;

TEST(TraceWaterfallRowContentTest, StatusChipAndHitBar) {
  testing::ensureApplication();
  struct Case {
    const char* name;
    RootCause cause;
    int64_t rawInput;
    int64_t cacheRead;
    Ink status;
    QString chip;
    Ink chipInk;
    QString percent;
  };
  // The cause alone does not decide the look: a cache hit that read no tokens is shown as a cold
  // write in a neutral ink. A miss uses two inks, red for the status and orange for the chip.
  const std::vector<Case> cases = {
      {"cold hit", RootCause::cacheHit, 100, 0, Ink::secondary, QStringLiteral("Cold Write"), Ink::secondary,
       QStringLiteral("(0%)")},
      {"warm hit", RootCause::cacheHit, 700, 100, Ink::green, compactBadgeLabel(RootCause::cacheHit), Ink::green,
       QStringLiteral("(13%)")}, // 100 / 800 = 0.125 rounds half away from zero
      {"miss", RootCause::ttlExpired, 100, 0, Ink::red, compactBadgeLabel(RootCause::ttlExpired), Ink::orange,
       QStringLiteral("(0%)")},
  };
  for (const auto& c : cases) {
    const TraceRecord t = makeRecord({.cause = c.cause, .rawInput = c.rawInput, .cacheRead = c.cacheRead});
    const auto row = TraceWaterfallRowContent::make(t, false);
    EXPECT_EQ(row.statusColor, c.status) << c.name;
    EXPECT_EQ(row.chipText, c.chip) << c.name;
    EXPECT_EQ(row.chipColor, c.chipInk) << c.name;
    EXPECT_EQ(row.percentText, c.percent) << c.name;
    EXPECT_EQ(row.tokensText, AppState::formatTokens(c.cacheRead) + QStringLiteral("/") +
                                  AppState::formatTokens(t.usage.totalPromptTokens()))
        << c.name;
  }
}

TEST(TraceWaterfallRowContentTest, CostLabelTtftAndSelection) {
  testing::ensureApplication();
  struct Case {
    double wasted;
    double saved;
    double actual;
    QString text;
    Ink ink;
    TraceWaterfallRowContent::CostWeight weight;
  };
  using W = TraceWaterfallRowContent::CostWeight;
  // Waste goes before savings: the first case saves 0.5 but still shows its 0.02 loss. In the
  // second, a waste of 0.00001 is too small to count, so the saving is shown.
  const std::vector<Case> cases = {
      {0.02, 0.5, 0.1, QStringLiteral("-") + AppState::formatUSD(0.02), Ink::red, W::bold},
      {0.00001, 0.002, 0.1, QStringLiteral("+") + AppState::formatUSD(0.002), Ink::green, W::semibold},
      {0, 0, 0, QStringLiteral("$0.00"), Ink::secondary, W::regular},
  };
  for (const auto& c : cases) {
    TraceRecord t = makeRecord({.saved = c.saved, .wasted = c.wasted});
    t.cost.actualUSD = c.actual;
    const auto row = TraceWaterfallRowContent::make(t, false);
    EXPECT_EQ(row.costText, c.text);
    EXPECT_EQ(row.costColor, c.ink);
    EXPECT_EQ(row.costWeight, c.weight);
  }

  EXPECT_EQ(TraceWaterfallRowContent::make(makeRecord({}), false).ttftText, std::nullopt);
  // 87.5 rounds up to whole milliseconds.
  EXPECT_EQ(TraceWaterfallRowContent::make(makeRecord({.ttft = 87.5}), false).ttftText, QStringLiteral("88ms"));

  const auto selected = TraceWaterfallRowContent::make(makeRecord({}), true);
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(selected.background, (Tint{Ink::accent, 0.15}));
  EXPECT_EQ(selected.border, (Tint{Ink::accent, 0.55}));
  const auto plain = TraceWaterfallRowContent::make(makeRecord({}), false);
  EXPECT_EQ(plain.background, (Tint{Ink::controlBackground, 0.55}));
  EXPECT_EQ(plain.border, (Tint{Ink::primary, 0.06}));
}

TEST(TraceWaterfallRowContentTest, TimeIsLocalTwentyFourHourWithTwoDigitFields) {
  for (const auto& [hms, text] : {std::pair{QTime(14, 3, 7), "14:03:07"}, std::pair{QTime(9, 5, 0), "09:05:00"}}) {
    // Built from local time, so the expected text holds in whatever time zone the test runs.
    const QDateTime local(QDate(2026, 3, 1), hms, Qt::LocalTime);
    const Timestamp ts{std::chrono::milliseconds(local.toMSecsSinceEpoch())};
    EXPECT_EQ(localTimeText(ts), QString::fromLatin1(text));
  }
}

} // namespace
} // namespace quillbrook
