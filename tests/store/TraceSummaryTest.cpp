/*
 * Builds short lists of trace records in memory and checks the totals, hit rate and per-cause
 * counts that TraceSummary derives from them. withUsage fills in the fields the sums read, so the
 * expected figures follow from a test's own arguments. The cases run from the empty list through
 * ordinary sums to a capped rate and a sum too large for int64_t.
 */
#include "store/TraceSummary.h"

#include "StoreTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillbrook {
namespace {

using testing::at;
using testing::makeRecord;

TraceRecord withUsage(TokenUsage usage, RootCause cause, double actual, double saved, double wasted) {
  TraceRecord r = makeRecord(at(1700000000), "s", "claude-sonnet-4", usage.provider);
  r.usage = usage;
  r.diff.rootCause = cause;
  r.cost.actualUSD = actual;
  r.cost.savedUSD = saved;
  r.cost.wastedUSD = wasted;
  return r;
}

TEST(TraceSummaryTest, EmptyListIsAllZero) {
  TraceSummary summary(std::vector<TraceRecord>{});
  // The rate must come out as 0 here: a NaN from 0/0 compares unequal even to itself.
  EXPECT_EQ(summary, TraceSummary());
  EXPECT_TRUE(summary.rootCauseCounts.empty());
}

TEST(TraceSummaryTest, SumsAndCountsPerRootCause) {
  const ProviderKind a = ProviderKind::anthropic;
  TraceSummary summary(std::vector<TraceRecord>{
      withUsage(TokenUsage(a, 100, 50, 850, 10), RootCause::cacheHit, 0.5, 0.25, 0),
      withUsage(TokenUsage(ProviderKind::openai, 1000, 0, 200, 20), RootCause::cacheHit, 0.25, 0.125, 0),
      withUsage(TokenUsage(a, 1000, 0, 0, 30), RootCause::ttlExpired, 1.0, 0, 0.75),
  });
  EXPECT_EQ(summary.totalRequests, 3);
  // The Anthropic counts add up, 100 + 50 + 850 = 1000, while OpenAI's 1000 already contains its
  // 200 cached reads.
  EXPECT_EQ(summary.totalPromptTokens, 1000 + 1000 + 1000);
  EXPECT_EQ(summary.totalCacheReadTokens, 1050);
  EXPECT_EQ(summary.totalCacheCreationTokens, 50);
  EXPECT_EQ(summary.totalOutputTokens, 60);
  EXPECT_DOUBLE_EQ(summary.overallHitRate, 1050.0 / 3000.0);
  EXPECT_DOUBLE_EQ(summary.totalActualUSD, 1.75);
  EXPECT_DOUBLE_EQ(summary.totalSavedUSD, 0.375);
  EXPECT_DOUBLE_EQ(summary.totalWastedUSD, 0.75);
  EXPECT_EQ(summary.rootCauseCounts, (std::map<std::string, int64_t>{{"cacheHit", 2}, {"ttlExpired", 1}}));
}

TEST(TraceSummaryTest, HitRateEdgesAndSaturatingSums) {
  // No prompt tokens: rate 0 whatever the reads (OpenAI's total is max(raw, reads)).
  TraceSummary none(std::vector<TraceRecord>{
      withUsage(TokenUsage(ProviderKind::anthropic, 0, 0, 0, 5), RootCause::cacheHit, 0, 0, 0)});
  EXPECT_EQ(none.overallHitRate, 0);
  // Reads above the prompt total (a stored negative count) are capped at exactly 1.
  TraceRecord odd =
      withUsage(TokenUsage::unclamped(ProviderKind::anthropic, -30, 0, 40, 0), RootCause::cacheHit, 0, 0, 0);
  // -30 + 0 + 40 leaves 10 prompt tokens against 40 reads, a ratio of 4 before the cap.
  TraceSummary capped(std::vector<TraceRecord>{odd});
  EXPECT_EQ(capped.totalPromptTokens, 10);
  EXPECT_EQ(capped.overallHitRate, 1.0);

  // This is 2^62, so the second addition already passes the maximum and the third must stay there.
  const int64_t big = std::numeric_limits<int64_t>::max() / 2 + 1;
  TraceRecord huge = withUsage(TokenUsage(ProviderKind::anthropic, big, 0, 0, big), RootCause::cacheHit, 0, 0, 0);
  TraceSummary saturated(std::vector<TraceRecord>{huge, huge, huge});
  EXPECT_EQ(saturated.totalOutputTokens, std::numeric_limits<int64_t>::max());
}

} // namespace
} // namespace quillbrook
