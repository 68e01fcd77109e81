#include "state/TraceQueryCache.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

using testing::makeTrace;
using testing::TraceSpec;

// The incremental answers must be the answers of the queries run afresh.
void expectFresh(TraceQueryCache& cache, const TraceList& pool, uint64_t revision, const TraceFilter& filter,
                 const std::string& where) {
  SCOPED_TRACE(where);
  const TraceList& listed = cache.filtered(pool, revision, filter);
  EXPECT_EQ(listed, TraceQueries::filtered(pool, filter));
  const TelemetryKPIs fresh = TraceQueries::kpis(TraceQueries::filtered(pool, filter));
  const TelemetryKPIs& kept = cache.filteredKPIs();
  EXPECT_EQ(kept.requestCount, fresh.requestCount);
  EXPECT_EQ(kept.missCount, fresh.missCount);
  EXPECT_EQ(kept.totalPromptTokens, fresh.totalPromptTokens);
  EXPECT_EQ(kept.totalCachedTokens, fresh.totalCachedTokens);
  EXPECT_DOUBLE_EQ(kept.cacheHitRate, fresh.cacheHitRate);
  EXPECT_NEAR(kept.totalSavedUSD, fresh.totalSavedUSD, 1e-9);
  EXPECT_NEAR(kept.totalWastedUSD, fresh.totalWastedUSD, 1e-9);
  EXPECT_EQ(kept.medianTTFTMs, fresh.medianTTFTMs);
  EXPECT_EQ(cache.providers(pool, revision), TraceQueries::providerStats(pool));
  EXPECT_EQ(cache.sessions(pool, revision, filter.provider), TraceQueries::sessionSummaries(pool, filter.provider));
}

TEST(TraceQueryCache, NewTracesUpdateEveryQueryAsARunAfreshWould) {
  const struct {
    const char* name;
    TraceFilter filter;
  } filters[] = {
      {"everything newest first", {}},
      {"everything oldest first", {.sortAscending = true}},
      {"one provider", {.provider = ProviderKind::openai}},
      {"one session", {.sessionID = std::string("anthropic|s2")}},
      {"misses of one cause", {.missesOnly = true, .rootCause = RootCause::ttlExpired}},
      {"a search", {.searchText = QStringLiteral("model-b")}},
      {"a search oldest first", {.searchText = QStringLiteral("S1"), .sortAscending = true}},
  };
  for (const auto& [name, filter] : filters) {
    SCOPED_TRACE(name);
    TraceList pool;
    for (int i = 0; i < 12; ++i) {
      pool.push_back(makeTrace({.provider = i % 3 == 0 ? ProviderKind::openai : ProviderKind::anthropic,
                                .session = i % 2 == 0 ? "s1" : "s2",
                                .time = 100.0 + i * 10,
                                .cause = i % 4 == 0 ? RootCause::ttlExpired : RootCause::cacheHit,
                                .cacheRead = i * 7,
                                .model = i % 2 == 0 ? "model-a" : "model-b",
                                .saved = 0.1 * i,
                                .wasted = i % 4 == 0 ? 0.03 : 0,
                                .ttft = i % 5 == 0 ? std::nullopt : std::optional<double>(100.0 + i)}));
    }
    uint64_t revision = 1;
    TraceQueryCache cache;
    expectFresh(cache, pool, revision, filter, "before");

    // Newest, older than all, between two, tied with a listed one, a new session, another provider.
    const struct {
      const char* where;
      TraceSpec shape;
    } arrivals[] = {
        {"at the end", {.session = "s1", .time = 500, .model = "model-b", .ttft = 90}},
        {"at the start", {.session = "s2", .time = 1, .cause = RootCause::ttlExpired, .wasted = 0.2}},
        {"in the middle", {.provider = ProviderKind::openai, .session = "s1", .time = 155, .model = "model-a"}},
        {"tied with a listed one", {.session = "s2", .time = 150, .model = "model-b", .ttft = 120}},
        {"a new session at the end", {.session = "s9", .time = 600, .cacheRead = 80}},
        {"another provider at the end", {.provider = ProviderKind::gemini, .session = "s1", .time = 700}},
    };
    for (const auto& [where, shape] : arrivals) {
      const TracePtr trace = makeTrace(shape);
      const auto at = TraceQueries::insertionPoint(pool, trace->timestamp);
      const auto index = static_cast<size_t>(at - pool.begin());
      pool.insert(at, trace);
      cache.inserted(pool, index, ++revision);
      expectFresh(cache, pool, revision, filter, where);
    }
  }
}

TEST(TraceQueryCache, TypingNarrowsAndAnyOtherChangeRecomputes) {
  TraceList pool;
  for (int i = 0; i < 20; ++i)
    pool.push_back(makeTrace({.session = "session-" + std::to_string(i % 4), .time = 10.0 + i}));
  TraceQueryCache cache;
  TraceFilter filter;
  for (const char* typed : {"s", "se", "session-", "session-2", "session-", "Session-1", "", "é", "ée"}) {
    filter.searchText = QString::fromUtf8(typed);
    EXPECT_EQ(cache.filtered(pool, 1, filter), TraceQueries::filtered(pool, filter)) << typed;
  }
  // A list replaced in place (a new revision) is filtered afresh.
  pool.erase(pool.begin());
  filter.searchText = QStringLiteral("session-1");
  EXPECT_EQ(cache.filtered(pool, 2, filter), TraceQueries::filtered(pool, filter));
}

} // namespace
} // namespace quillbrook
