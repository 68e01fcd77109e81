#include "store/TraceSummary.h"

#include "StoreTestSupport.h"
#include "store/DiagnosticBundle.h"
#include "store/PIIRedactor.h"
#include "support/StrictJSON.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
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
  TraceSummary capped(std::vector<TraceRecord>{odd});
  EXPECT_EQ(capped.totalPromptTokens, 10);
  EXPECT_EQ(capped.overallHitRate, 1.0);

  const int64_t big = std::numeric_limits<int64_t>::max() / 2 + 1;
  TraceRecord huge = withUsage(TokenUsage(ProviderKind::anthropic, big, 0, 0, big), RootCause::cacheHit, 0, 0, 0);
  TraceSummary saturated(std::vector<TraceRecord>{huge, huge, huge});
  EXPECT_EQ(saturated.totalOutputTokens, std::numeric_limits<int64_t>::max());
}

TEST(DiagnosticBundleTest, JSONRoundTripAndRequiredKeys) {
  TraceRecord trace = makeRecord(at(1700000000));
  DiagnosticBundle bundle{1, at(1700000123), TraceSummary(std::vector<TraceRecord>{trace}), {trace}};
  nlohmann::json json = toJSON(bundle);
  EXPECT_EQ(json["exportedAt"], "2023-11-14T22:15:23Z");
  EXPECT_EQ(diagnosticBundleFromJSON(json), bundle);

  for (const char* key : {"summary", "traces", "schemaVersion", "exportedAt"}) {
    nlohmann::json missing = json;
    missing.erase(key);
    EXPECT_THROW(diagnosticBundleFromJSON(missing), Error) << key;
  }
  nlohmann::json badCount = json;
  badCount["summary"]["rootCauseCounts"]["cacheHit"] = 1.5;
  EXPECT_THROW(diagnosticBundleFromJSON(badCount), Error);
  nlohmann::json extra = json;
  extra["note"] = "ignored";
  EXPECT_EQ(diagnosticBundleFromJSON(extra), bundle);
}

TEST(DiagnosticBundleTest, FileIsPrettySortedAndWithoutFractionalSeconds) {
  testing::TempDir dir;
  DiagnosticBundle bundle = PIIRedactor::exportBundle({makeRecord(at(1700000000.75))});
  auto path = dir / "new" / "x.quillbrook.json";
  writeBundleFile(bundle, path);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\n  \"exportedAt\": "), std::string::npos);
  EXPECT_NE(text.find("\"timestamp\": \"2023-11-14T22:13:20Z\""), std::string::npos);
  DiagnosticBundle read = diagnosticBundleFromJSON(strictjson::parseText(text));
  EXPECT_EQ(read.exportedAt, std::chrono::floor<std::chrono::seconds>(bundle.exportedAt));
  EXPECT_EQ(read.traces.at(0).timestamp, at(1700000000));
}

TEST(DiagnosticBundleTest, NonFiniteFiguresCannotBeEncoded) {
  TraceRecord trace = makeRecord(at(1700000000));
  trace.cost.wastedUSD = std::numeric_limits<double>::quiet_NaN();
  DiagnosticBundle bundle{1, at(1), TraceSummary(std::vector<TraceRecord>{trace}), {trace}};
  EXPECT_THROW(encodeBundleFile(bundle), Error);
}

} // namespace
} // namespace quillbrook
