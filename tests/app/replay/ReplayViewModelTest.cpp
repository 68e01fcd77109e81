/*
 * Checks the pure functions that turn a ShadowReplayReport into what the replay view shows: which
 * body to display, the hit rate card, and the rows for improved turns. The reports are built by
 * hand, so no replay runs and no widget is created. Numbers are chosen to land on the edges of
 * rounding, thresholds and money formats.
 */
#include "replay/ReplayViewModel.h"

#include "store/ShadowReplayReport.h"

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

// Only the two hit rates vary between callers. The other values are fixed so that CardTexts can
// check them, and the list of turns stays empty.
ShadowReplayReport report(double base, double sim) {
  ShadowReplayReport r;
  r.traceCount = 1;
  r.baselineHitRate = base;
  r.simulatedHitRate = sim;
  r.baselineTotalCostUSD = 0.25;
  r.simulatedTotalCostUSD = 0.004;
  r.replaySavedUSD = 12.5;
  r.projectedMonthlySavingsUSD = 0.004;
  r.monthlyMultiplierUsed = 2.5;
  r.baselineWastedUSD = 0.1;
  r.simulatedWastedUSD = 0.25;
  r.fixedDynamicTimestampCount = 0;
  r.fixedToolOrderDriftCount = 3;
  return r;
}

// Without the first flag the notice wins, whatever the second says; the second only decides
// between progress and results.
TEST(ReplayViewModel, BodyPrecedence) {
  EXPECT_EQ(ReplayViewModel::body(false, true), ReplayViewModel::Body::emptyNotice);
  EXPECT_EQ(ReplayViewModel::body(false, false), ReplayViewModel::Body::emptyNotice);
  EXPECT_EQ(ReplayViewModel::body(true, false), ReplayViewModel::Body::progress);
  EXPECT_EQ(ReplayViewModel::body(true, true), ReplayViewModel::Body::results);
}

TEST(ReplayViewModel, GainBadgeThreshold) {
  struct Case {
    double base, sim;
    std::optional<QString> badge;
  };
  const Case cases[] = {
      {0.42, 0.91, QStringLiteral("+49.0% hit rate gain")},
      {0.5, 0.5005, std::nullopt}, // exactly 0.05 points
      {0.5, 0.5006, QStringLiteral("+0.1% hit rate gain")},
      {0.9, 0.4, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReplayViewModel::hitRateCard(report(c.base, c.sim)).gainBadge, c.badge) << c.sim;
}

TEST(ReplayViewModel, CardTexts) {
  const auto card = ReplayViewModel::hitRateCard(report(0.42, 0.91));
  EXPECT_EQ(card.bars[0].pctText, QStringLiteral("42.0%"));
  EXPECT_EQ(card.bars[1].pctText, QStringLiteral("91.0%"));
  // The number of decimals depends on the amount: 0.25 gets three, 0.004 gets four and 12.5 gets
  // two.
  EXPECT_EQ(card.bars[0].costText, QStringLiteral("Cost: $0.250"));
  EXPECT_EQ(card.bars[1].costText, QStringLiteral("Cost: $0.0040"));
  EXPECT_EQ(card.boxes[0].value, QStringLiteral("$12.50"));
  EXPECT_EQ(card.boxes[0].subtitle, QStringLiteral("across 1 turns"));
  // The multiplier is shown as a whole number: 2.5 becomes 3 here, and 0.4 becomes 0 below.
  EXPECT_EQ(card.boxes[1].subtitle, QStringLiteral("3\u00D7 extrapolation"));
  // Simulated waste (0.25) is higher than the baseline (0.1), and the box shows zero, not a
  // negative amount.
  EXPECT_EQ(card.boxes[2].value, QStringLiteral("$0.00"));
  EXPECT_EQ(card.boxes[2].subtitle, QStringLiteral("remaining: $0.250"));
  // A chip with a count of zero stays gray; the one with three fixes turns green.
  EXPECT_EQ(card.chips[0].countColor, NamedColor::secondary);
  EXPECT_EQ(card.chips[1].countColor, NamedColor::green);
  EXPECT_EQ(card.chips[1].countText, QStringLiteral("3"));
  auto r = report(0, 0);
  r.monthlyMultiplierUsed = 0.4;
  EXPECT_EQ(ReplayViewModel::hitRateCard(r).boxes[1].subtitle, QStringLiteral("0\u00D7 extrapolation"));
  r.monthlyMultiplierUsed = 30;
  EXPECT_EQ(ReplayViewModel::hitRateCard(r).boxes[1].subtitle, QStringLiteral("30\u00D7 extrapolation"));
}

TEST(ReplayViewModel, ImprovedTurnsKeepOrderAndStrictThreshold) {
  ShadowReplayReport r;
  auto turn = [](std::string session, RootCause from, RootCause to, double saved) {
    ShadowReplayTurnResult t;
    t.traceID = UUID::random();
    t.sessionKey = std::move(session);
    t.model = "gpt-4o";
    t.originalRootCause = from;
    t.simulatedRootCause = to;
    t.savedUSD = saved;
    return t;
  };
  // A turn counts as improved when its root cause changes or it saves more than a tiny amount. The
  // first turn keeps its cause and saves 0.00001, so it is dropped; the second saves nothing but
  // changes cause, so it stays.
  r.turns = {turn("b", RootCause::cacheHit, RootCause::cacheHit, 0.00001),
             turn("a", RootCause::toolOrderDrift, RootCause::cacheHit, 0),
             turn("c", RootCause::cacheHit, RootCause::cacheHit, 0.004),
             turn("a", RootCause::ttlExpired, RootCause::missingCacheBreakpoint, 1.5)};
  const auto improved = ReplayViewModel::improvedTurns(r);
  ASSERT_EQ(improved.size(), 3u);
  // The order a, c, a is that of the report, with no sorting by session or by saving.
  EXPECT_EQ(improved[0]->sessionKey, "a");
  EXPECT_EQ(improved[1]->sessionKey, "c");
  EXPECT_EQ(improved[2]->sessionKey, "a");
  EXPECT_EQ(ReplayViewModel::improvedCountText(improved.size()), QStringLiteral("3 turns improved"));
  EXPECT_EQ(ReplayViewModel::improvedCountText(0), QStringLiteral("0 turns improved"));

  const auto first = ReplayViewModel::turnRow(*improved[0]);
  EXPECT_EQ(first.title, QStringLiteral("a \u00B7 gpt-4o"));
  EXPECT_EQ(first.fromLabel, QStringLiteral("Tool Order Drift"));
  EXPECT_EQ(first.toLabel, QStringLiteral("Cache Hit"));
  EXPECT_EQ(first.toColor, NamedColor::green);
  // The minus sign is kept even when nothing was saved.
  EXPECT_EQ(first.saving, QStringLiteral("-$0.00"));
  EXPECT_EQ(ReplayViewModel::turnRow(*improved[1]).saving, QStringLiteral("-$0.0040"));
  // Green is for a turn that ends as a cache hit; this one ends with another problem and is
  // orange.
  EXPECT_EQ(ReplayViewModel::turnRow(*improved[2]).toColor, NamedColor::orange);
  EXPECT_EQ(ReplayViewModel::turnRow(*improved[2]).saving, QStringLiteral("-$1.50"));
}

} // namespace
} // namespace quillbrook
