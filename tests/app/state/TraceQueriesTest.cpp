#include "state/TraceQueries.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

using testing::makeTrace;

std::vector<std::string> sessionsOf(const TraceList& list) {
  std::vector<std::string> out;
  for (const TracePtr& t : list)
    out.push_back(t->sessionKey);
  return out;
}

TEST(TraceQueriesTest, filtersApplyInOrderAndSortIsStableBothWays) {
  const TraceList pool{
      makeTrace({.provider = ProviderKind::anthropic, .session = "a", .time = 10, .cause = RootCause::cacheHit}),
      makeTrace({.provider = ProviderKind::openai, .session = "b", .time = 20, .cause = RootCause::ttlExpired}),
      makeTrace({.provider = ProviderKind::openai, .session = "c", .time = 20, .cause = RootCause::toolOrderDrift}),
      makeTrace({.provider = ProviderKind::gemini, .session = "d", .time = 30, .cause = RootCause::ttlExpired}),
  };
  EXPECT_EQ(sessionsOf(TraceQueries::filtered(pool, {})), (std::vector<std::string>{"d", "b", "c", "a"}));
  EXPECT_EQ(sessionsOf(TraceQueries::filtered(pool, {.sortAscending = true})),
            (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(sessionsOf(TraceQueries::filtered(pool, {.provider = ProviderKind::openai})),
            (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(sessionsOf(TraceQueries::filtered(pool, {.sessionID = "openai|c"})), (std::vector<std::string>{"c"}));
  EXPECT_EQ(sessionsOf(TraceQueries::filtered(pool, {.missesOnly = true, .sortAscending = true})),
            (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_EQ(sessionsOf(TraceQueries::filtered(pool, {.rootCause = RootCause::ttlExpired})),
            (std::vector<std::string>{"d", "b"}));
  EXPECT_TRUE(TraceQueries::filtered({}, {}).empty());

  // A pool out of order still sorts by time, ties in pool order.
  const TraceList shuffled{pool[3], pool[1], pool[0], pool[2]};
  EXPECT_EQ(sessionsOf(TraceQueries::filtered(shuffled, {})), (std::vector<std::string>{"d", "b", "c", "a"}));
  EXPECT_EQ(sessionsOf(TraceQueries::filtered(shuffled, {.sortAscending = true})),
            (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(TraceQueriesTest, searchMatchesNormalisedFieldsOnGraphemeBoundaries) {
  auto record = testing::makeRecord({.provider = ProviderKind::openrouter,
                                     .session = "caf\u00e9-agent",
                                     .cause = RootCause::ttlExpired,
                                     .model = "gpt-4o"});
  record.diff.divergentJsonPath = "$.messages[3]";
  const TraceList pool{std::make_shared<const TraceRecord>(record),
                       makeTrace({.provider = ProviderKind::anthropic, .session = "plain", .model = "claude"})};
  const struct {
    const char* query;
    size_t hits;
  } cases[] = {
      {"  \n ", 2},             // blank filters nothing
      {"OPENROUTER", 1},        // display name, any case
      {"ttlexpired", 1},        // raw value in lower case
      {"prompt cache ttl", 1},  // the title
      {"gpt-4o cafe\u0301", 1}, // across two fields, decomposed accent
      {"caf", 1},               // a prefix that ends on a cluster boundary
      {"messages[3]", 1},
      {"v1/messages", 2},
      {"nothing-like-this", 0},
  };
  for (const auto& c : cases) {
    const TraceList result = TraceQueries::filtered(pool, {.searchText = QString::fromUtf8(c.query)});
    EXPECT_EQ(result.size(), c.hits) << c.query;
  }
  // A query ending in a bare letter does not match the base of an accented cluster.
  EXPECT_FALSE(TraceQueries::containsQuery(QStringLiteral("cafe\u0301").normalized(QString::NormalizationForm_D),
                                           QStringLiteral("cafe")));
}

TEST(TraceQueriesTest, providerAndSessionStatistics) {
  const TraceList pool{
      makeTrace({.provider = ProviderKind::anthropic,
                 .session = "a",
                 .time = 10,
                 .rawInput = 100,
                 .cacheRead = 900,
                 .saved = 1}),
      makeTrace({.provider = ProviderKind::anthropic,
                 .session = "b",
                 .time = 30,
                 .cause = RootCause::ttlExpired,
                 .rawInput = 1000,
                 .wasted = 0.5}),
      makeTrace({.provider = ProviderKind::anthropic,
                 .session = "a",
                 .time = 20,
                 .rawInput = 100,
                 .cacheRead = 0,
                 .saved = 2}),
      makeTrace({.provider = ProviderKind::gemini, .session = "g", .time = 5, .rawInput = 0}),
  };
  const auto stats = TraceQueries::providerStats(pool);
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[0].provider, ProviderKind::anthropic);
  EXPECT_EQ(stats[0].traceCount, 3);
  EXPECT_DOUBLE_EQ(stats[0].hitRate, 900.0 / 2100.0); // token-weighted, not a mean of rates
  EXPECT_EQ(stats[1].provider, ProviderKind::gemini);
  EXPECT_EQ(stats[1].hitRate, 0);

  const auto sessions = TraceQueries::sessionSummaries(pool, ProviderKind::anthropic);
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].id, "anthropic|b"); // newest first
  EXPECT_DOUBLE_EQ(sessions[0].totalWastedUSD, 0.5);
  EXPECT_EQ(sessions[1].id, "anthropic|a");
  EXPECT_EQ(sessions[1].traceCount, 2);
  EXPECT_DOUBLE_EQ(sessions[1].totalSavedUSD, 3);
  EXPECT_EQ(sessions[1].latestTimestamp, testing::at(20));
  EXPECT_EQ(TraceQueries::sessionSummaries(pool, std::nullopt).size(), 3u);
}

TEST(TraceQueriesTest, kpisAndMedian) {
  const auto kpis = [](std::vector<std::optional<double>> ttfts) {
    TraceList list;
    for (auto t : ttfts)
      list.push_back(makeTrace({.cause = RootCause::ttlExpired, .rawInput = 10, .cacheRead = 30, .ttft = t}));
    return TraceQueries::kpis(list);
  };
  EXPECT_EQ(kpis({100, 300}).medianTTFTMs, 200);
  EXPECT_EQ(kpis({900, 100, 200}).medianTTFTMs, 200);
  EXPECT_EQ(kpis({std::nullopt, 100, std::nullopt}).medianTTFTMs, 100);
  EXPECT_FALSE(kpis({std::nullopt}).medianTTFTMs);
  const TelemetryKPIs some = kpis({1, 2});
  EXPECT_EQ(some.requestCount, 2);
  EXPECT_EQ(some.missCount, 2);
  EXPECT_EQ(some.totalPromptTokens, 80);
  EXPECT_EQ(some.totalCachedTokens, 60);
  EXPECT_DOUBLE_EQ(some.cacheHitRate, 0.75);
  EXPECT_EQ(TraceQueries::kpis({}), TelemetryKPIs{});
}

TEST(TraceQueriesTest, selectionRules) {
  const TracePtr hitOld = makeTrace({.time = 1, .cacheRead = 5});
  const TracePtr missA = makeTrace({.time = 2, .cause = RootCause::ttlExpired});
  const TracePtr dynamic = makeTrace({.time = 3, .cause = RootCause::dynamicTimestampInSystem});
  const TracePtr hitNew = makeTrace({.time = 4, .cacheRead = 5});
  const TraceList pool{hitOld, missA, dynamic, hitNew};

  EXPECT_EQ(TraceQueries::validSelection(pool, hitNew->id), hitNew->id);
  EXPECT_EQ(TraceQueries::validSelection(pool, UUID::random()), missA->id);
  EXPECT_EQ(TraceQueries::validSelection({hitOld, hitNew}, std::nullopt), hitNew->id);
  EXPECT_EQ(TraceQueries::validSelection({}, hitNew->id), std::nullopt);

  EXPECT_EQ(TraceQueries::demoSelection(pool), dynamic->id);
  EXPECT_EQ(TraceQueries::demoSelection({hitOld, missA}), missA->id);
  EXPECT_EQ(TraceQueries::demoSelection({hitOld, hitNew}), hitOld->id);
  EXPECT_EQ(TraceQueries::demoSelection({}), std::nullopt);
}

TEST(TraceQueriesTest, previousTurnIgnoresModelAndSkipsOtherSessions) {
  const TracePtr first = makeTrace({.session = "s", .time = 1, .model = "m1"});
  const TracePtr other = makeTrace({.session = "t", .time = 2});
  const TracePtr otherProvider = makeTrace({.provider = ProviderKind::openai, .session = "s", .time = 3});
  const TracePtr second = makeTrace({.session = "s", .time = 4, .model = "m2"});
  const TraceList pool{first, other, otherProvider, second};
  EXPECT_EQ(TraceQueries::previousInSession(pool, *second), first);
  EXPECT_EQ(TraceQueries::previousInSession(pool, *first), nullptr);
  EXPECT_EQ(TraceQueries::previousInSession(pool, *makeTrace({})), nullptr);
}

TEST(TraceQueriesTest, neighbourHasNoWrapAround) {
  const TracePtr a = makeTrace({.time = 3});
  const TracePtr b = makeTrace({.time = 2});
  const TracePtr c = makeTrace({.time = 1});
  const TraceList list{a, b, c}; // display order
  EXPECT_EQ(TraceQueries::neighbour(list, std::nullopt, +1), a->id);
  EXPECT_EQ(TraceQueries::neighbour(list, std::nullopt, -1), a->id);
  EXPECT_EQ(TraceQueries::neighbour(list, UUID::random(), +1), a->id);
  EXPECT_EQ(TraceQueries::neighbour(list, a->id, -1), a->id);
  EXPECT_EQ(TraceQueries::neighbour(list, a->id, +1), b->id);
  EXPECT_EQ(TraceQueries::neighbour(list, c->id, +1), c->id);
  EXPECT_EQ(TraceQueries::neighbour({}, std::nullopt, +1), std::nullopt);
}

TEST(TraceQueriesTest, insertionKeepsAppendThenStableSortOrder) {
  const TracePtr a = makeTrace({.session = "a", .time = 1});
  const TracePtr b = makeTrace({.session = "b", .time = 2});
  const TracePtr c = makeTrace({.session = "c", .time = 3});
  TraceList pool{a, b, c};
  const TracePtr tie = makeTrace({.session = "tie", .time = 2});
  pool.insert(TraceQueries::insertionPoint(pool, tie->timestamp), tie);
  const TracePtr oldest = makeTrace({.session = "old", .time = 0});
  pool.insert(TraceQueries::insertionPoint(pool, oldest->timestamp), oldest);
  EXPECT_EQ(sessionsOf(pool), (std::vector<std::string>{"old", "a", "b", "tie", "c"}));
}

} // namespace
} // namespace quillbrook
