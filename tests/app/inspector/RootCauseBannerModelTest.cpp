#include "inspector/RootCauseBannerModel.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

using testing::makeRecord;
using testing::TraceSpec;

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
  EXPECT_TRUE(RootCauseBannerModel::make(trace, nullptr, true).showsProgress);

  ByteDiffPresentation diff;
  EXPECT_EQ(RootCauseBannerModel::make(trace, &diff, false).subtitle,
            QStringLiteral("First observed turn for repo-refactor (gpt-4o)"));

  struct Case {
    double previousTime;
    const char* seconds;
  };
  for (const Case& c : {Case{1'700'000'100 - 90.9, "90"}, Case{1'700'000'100 + 5, "0"}, Case{1'700'000'100, "0"}}) {
    diff.previousTurnTimestamp = testing::at(c.previousTime);
    EXPECT_EQ(
        RootCauseBannerModel::make(trace, &diff, false).subtitle,
        QStringLiteral("Compared against previous turn in repo-refactor (%1s earlier)").arg(QLatin1String(c.seconds)));
  }
}

} // namespace
} // namespace quillbrook
