/*
 * Checks the two models that summarise a trace: the banner, with its colour, icon, title and
 * subtitle, and the row of metric pills. Both are built by plain functions from a trace record;
 * the banner also takes an optional diff and a flag for work in progress. The tests feed in small
 * records and compare the finished display text, so rounding, fallbacks and thresholds are all
 * pinned here.
 */
#include "state/RootCauseBannerModel.h"

#include "AppTestSupport.h"
#include "state/MetricPillModel.h"

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

using testing::makeRecord;
using testing::TraceSpec;

// The same cacheHit cause covers two looks, told apart by the tokens read: 0 is a cold first turn,
// 80 a warm hit. Among the misses, an expired TTL and a missing breakpoint are orange, while
// changes to the prompt or tools are red.
TEST(RootCauseBannerModelTest, LooksFollowStatusAndCause) {
  struct Case {
    const char* name;
    RootCause cause;
    int64_t cacheRead;
    Ink color;
    const char* icon;
    QString title;
  };
  const std::vector<Case> cases = {
      {"cold", RootCause::cacheHit, 0, Ink::secondary, "snowflake",
       QStringLiteral("Initial Turn \u2014 Prompt Cache Warmup Write")},
      {"warm hit", RootCause::cacheHit, 80, Ink::green, "checkmark.seal.fill", QStringLiteral("Prefix Cache Hit")},
      {"ttl", RootCause::ttlExpired, 0, Ink::orange, "exclamationmark.octagon.fill",
       QStringLiteral("Prompt Cache TTL Expired (>5m)")},
      {"breakpoint", RootCause::missingCacheBreakpoint, 0, Ink::orange, "exclamationmark.octagon.fill",
       QStringLiteral("Missing Cache Breakpoint (>1024 Tokens)")},
      {"timestamp", RootCause::dynamicTimestampInSystem, 0, Ink::red, "exclamationmark.octagon.fill",
       QStringLiteral("Dynamic Timestamp / Nonce in System Prompt")},
      {"tools", RootCause::toolOrderDrift, 50, Ink::red, "exclamationmark.octagon.fill",
       QStringLiteral("Tool Array Order / Definition Drift")},
  };
  for (const auto& c : cases) {
    const TraceRecord trace = makeRecord({.cause = c.cause, .cacheRead = c.cacheRead});
    const auto m = RootCauseBannerModel::make(trace, nullptr, false);
    EXPECT_EQ(m.color, c.color) << c.name;
    EXPECT_EQ(m.icon, QString::fromLatin1(c.icon)) << c.name;
    EXPECT_EQ(m.title, c.title) << c.name;
  }
}

TEST(RootCauseBannerModelTest, SubtitleNamesThePreviousTurnOnceItsDiffIsThere) {
  TraceRecord trace = makeRecord({.session = "repo-refactor", .time = 1'700'000'100, .model = "gpt-4o"});
  EXPECT_EQ(RootCauseBannerModel::make(trace, nullptr, true).subtitle,
            QStringLiteral("First observed turn for repo-refactor (gpt-4o)"));
  // Progress follows the flag alone and does not need a diff.
  EXPECT_TRUE(RootCauseBannerModel::make(trace, nullptr, true).showsProgress);

  // A diff without a previous timestamp still counts as a first turn, so its mere presence does
  // not change the subtitle.
  ByteDiffPresentation diff;
  EXPECT_EQ(RootCauseBannerModel::make(trace, &diff, false).subtitle,
            QStringLiteral("First observed turn for repo-refactor (gpt-4o)"));

  struct Case {
    double previousTime;
    const char* seconds;
  };
  // The gap is cut to whole seconds, so 90.9 gives 90 and not 91. A previous turn stamped 5
  // seconds later gives 0 instead of a negative age.
  for (const Case& c : {Case{1'700'000'100 - 90.9, "90"}, Case{1'700'000'100 + 5, "0"}, Case{1'700'000'100, "0"}}) {
    diff.previousTurnTimestamp = testing::at(c.previousTime);
    EXPECT_EQ(
        RootCauseBannerModel::make(trace, &diff, false).subtitle,
        QStringLiteral("Compared against previous turn in repo-refactor (%1s earlier)").arg(QLatin1String(c.seconds)));
  }
}

// Joins label and value so that one comparison covers content and order of the whole row.
std::vector<QString> values(const std::vector<MetricPillModel>& pills) {
  std::vector<QString> out;
  for (const auto& p : pills)
    out.push_back(p.label + QStringLiteral("=") + p.value);
  return out;
}

TEST(MetricPillModelTest, PillsShowPathOffsetPrefixAndMoney) {
  testing::ensureApplication();
  // The waste lies just above the threshold of 0.00001, so the last pill shows waste and ignores
  // the 0.5 saved, though four decimals round the amount to zero.
  TraceRecord miss = makeRecord({.cause = RootCause::toolOrderDrift, .saved = 0.5, .wasted = 0.0000101});
  miss.diff.divergentJsonPath = "tools[2].name";
  // Offset 0 is a real position, a difference in the very first byte, and must not be treated as
  // absent.
  miss.diff.firstDivergentByteOffset = 0;
  miss.diff.sharedPrefixBytes = 1'234'567;
  miss.diff.currentBytesCount = 2'000'000;
  const auto pills = MetricPillModel::pillsFor(miss);
  // Stops the test here if pills are missing, since the lines below index into the list.
  ASSERT_EQ(pills.size(), 4u);
  EXPECT_EQ(values(pills), (std::vector<QString>{QStringLiteral("JSONPath=tools[2].name"),
                                                 QStringLiteral("First Divergent Byte=Byte #0"),
                                                 QStringLiteral("Shared Prefix=1.23M B / 2.00M B"),
                                                 QStringLiteral("Wasted on Miss=-$0.0000")}));
  EXPECT_EQ(pills[0].tint, Ink::red);
  EXPECT_EQ(pills[0].copyText, QStringLiteral("tools[2].name"));
  EXPECT_EQ(pills[0].tooltip, QStringLiteral("Click to copy tools[2].name"));
  EXPECT_EQ(pills[1].tint, Ink::red);
  EXPECT_EQ(pills[2].tint, Ink::green);
  EXPECT_EQ(pills[3].tint, Ink::red);

  // Exactly the threshold is not waste: the saved amount shows instead.
  const TraceRecord hit = makeRecord({.cause = RootCause::cacheHit, .saved = 0.25, .wasted = 0.00001});
  const auto hitPills = MetricPillModel::pillsFor(hit);
  EXPECT_EQ(values(hitPills), (std::vector<QString>{QStringLiteral("JSONPath=prefix intact"),
                                                    QStringLiteral("First Divergent Byte=0 divergences"),
                                                    QStringLiteral("Shared Prefix=0 B / 0 B"),
                                                    QStringLiteral("Saved by Cache=+$0.250")}));
  EXPECT_EQ(hitPills[0].tint, Ink::secondary);
  // "prefix intact" is a message and not a path, so there is nothing to copy.
  EXPECT_EQ(hitPills[0].copyText, std::nullopt);
  EXPECT_EQ(hitPills[1].tint, Ink::green);
  EXPECT_EQ(hitPills[3].tint, Ink::green);

  // A miss without a path reads "prompt"; the prompt's own bytes count when longer.
  TraceRecord bare = makeRecord({.cause = RootCause::midHistoryMutation});
  // The total is the larger of two sizes: the prompt has 300 bytes and the diff recorded 120, so
  // 300 is shown.
  auto prompt = std::make_shared<CanonicalPrompt>();
  prompt->canonicalBytes = std::string(300, 'x');
  bare.canonicalPrompt = prompt;
  bare.diff.currentBytesCount = 120;
  const auto barePills = MetricPillModel::pillsFor(bare);
  EXPECT_EQ(barePills[0].value, QStringLiteral("prompt"));
  EXPECT_EQ(barePills[2].value, QStringLiteral("0 B / 300 B"));
}

} // namespace
} // namespace quillbrook
