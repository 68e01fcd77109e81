/*
 * Drives the shadow replay, which prices recorded turns again as if chosen prompt fixes had been
 * in place, and checks the causes, token usage, costs and savings it reports. Many tests build
 * prompts with anthropic(), turn them into diagnosed and priced records with traced(), and hand
 * those to simulate(); others call the detail functions directly to pin down one step, such as
 * rewriting a prompt or estimating its usage. Records of one session have to be traced in time
 * order, because each diagnosis depends on the prompt before it.
 */
#include "store/ShadowReplayEngine.h"

#include "StoreTestSupport.h"
#include "store/DemoGenerator.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace quillbrook {
namespace {

using testing::at;
using testing::makeRecord;

// Three fix switches, then the monthly multiplier; nullopt leaves the engine to derive that from
// the time the traces span.
ShadowReplayOptions allFixes() { return {true, true, true, std::nullopt}; }
// Also the starting point for tests that then turn on a single switch, so an effect can be traced
// to that switch.
ShadowReplayOptions noFixes() { return {false, false, false, std::nullopt}; }

nlohmann::json tool(const std::string& name) {
  return {{"name", name}, {"description", "does " + name}, {"input_schema", {{"type", "object"}}}};
}

// Builds a request body and runs it through the real extractor. Message i has the text "turn i"
// and alternating roles, so a call with 3 messages repeats those of a call with 1 and adds two:
// with the same system text and tools, the later prompt extends the earlier one as a growing
// conversation does.
std::shared_ptr<const CanonicalPrompt> anthropic(const std::string& system, const std::vector<std::string>& tools,
                                                 int messages, Timestamp when, bool breakpoint = true,
                                                 const std::string& session = "s") {
  nlohmann::json systemBlock = {{"type", "text"}, {"text", system}};
  if (breakpoint)
    systemBlock["cache_control"] = {{"type", "ephemeral"}};
  nlohmann::json body = {{"model", "claude-sonnet-4-20250514"}, {"system", {systemBlock}}};
  // Without tools the key is left out of the body, not sent as an empty array.
  if (!tools.empty()) {
    body["tools"] = nlohmann::json::array();
    for (const std::string& name : tools)
      body["tools"].push_back(tool(name));
  }
  body["messages"] = nlohmann::json::array();
  for (int i = 0; i < messages; ++i)
    body["messages"].push_back({{"role", i % 2 ? "assistant" : "user"}, {"content", "turn " + std::to_string(i)}});
  auto prompt = CanonicalPromptExtractor::extract(ProviderKind::anthropic, "/anthropic/v1/messages", body.dump(),
                                                  {{"x-quillbrook-session", session}}, when);
  return std::make_shared<const CanonicalPrompt>(std::move(*prompt));
}

// A trace diagnosed and priced against `previous` as the pipeline would.
TraceRecord traced(std::shared_ptr<const CanonicalPrompt> prompt, const CanonicalPrompt* previous, TokenUsage usage) {
  TraceRecord r = makeRecord(prompt->timestamp, prompt->sessionKey, prompt->model, prompt->provider);
  r.usage = usage;
  // The diagnosis comes before the price, which takes its root cause and its expected cacheable
  // tokens from it.
  r.diff = PrefixDiffEngine::diagnose(previous, *prompt, usage);
  r.cost = CostCalculator::calculate(usage, r.model, r.diff.rootCause, r.diff.expectedCacheableTokens, false);
  // Moved last, since the lines above still read the prompt through this pointer.
  r.canonicalPrompt = std::move(prompt);
  return r;
}

TEST(ShadowReplayEngineTest, EmptyListAndMultiplierRules) {
  ShadowReplayReport empty = ShadowReplayEngine::simulate({}, noFixes());
  EXPECT_EQ(empty.traceCount, 0);
  EXPECT_TRUE(empty.turns.empty());
  EXPECT_EQ(empty.monthlyMultiplierUsed, 30.0);
  EXPECT_EQ(empty.baselineHitRate, 0);

  struct Case {
    double spanSeconds;
    std::optional<double> given;
    double expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Without a given multiplier it is 30 days divided by the days spanned: two days give 15. Half a
  // day gives 30 and not 60, as a shorter span counts as a full day. A given 0.5 is raised to 1
  // and 4 is kept, while NaN and infinity are treated as not given, so they also lead to 15 over
  // two days.
  for (Case c : {Case{2 * 86400, std::nullopt, 15}, Case{43200, std::nullopt, 30}, Case{0, 0.5, 1.0}, Case{0, 4.0, 4.0},
                 Case{2 * 86400, std::numeric_limits<double>::quiet_NaN(), 15}, Case{2 * 86400, inf, 15}}) {
    std::vector<TraceRecord> traces{makeRecord(at(1000)), makeRecord(at(1000 + c.spanSeconds))};
    ShadowReplayOptions options = noFixes();
    options.monthlyMultiplier = c.given;
    ShadowReplayReport report = ShadowReplayEngine::simulate(traces, options);
    EXPECT_EQ(report.monthlyMultiplierUsed, c.expected) << c.spanSeconds;
    EXPECT_TRUE(std::isfinite(report.projectedMonthlySavingsUSD));
  }
}

TEST(ShadowReplayEngineTest, TurnsComeOldestFirstAndTiesKeepInputOrder) {
  TraceRecord late = makeRecord(at(300), "a");
  TraceRecord tieFirst = makeRecord(at(100), "b");
  TraceRecord tieSecond = makeRecord(at(100), "c");
  // The latest trace goes in first, so input order alone would fail. The two at 100 must leave as
  // b, then c, which takes a stable sort.
  ShadowReplayReport report = ShadowReplayEngine::simulate({late, tieFirst, tieSecond}, noFixes());
  ASSERT_EQ(report.turns.size(), 3u);
  EXPECT_EQ(report.turns[0].traceID, tieFirst.id);
  EXPECT_EQ(report.turns[1].traceID, tieSecond.id);
  EXPECT_EQ(report.turns[2].traceID, late.id);
}

TEST(ShadowReplayEngineTest, ChainsAreKeyedByProviderAndSessionNotModel) {
  auto p1 = anthropic("static", {}, 1, at(1000));
  TraceRecord first = traced(p1, nullptr, TokenUsage(ProviderKind::anthropic, 10, 100, 0, 5));
  // Same session, another model: one chain, so the switch shows.
  nlohmann::json body = {
      {"model", "claude-opus-4"},
      {"system", {{{"type", "text"}, {"text", "static"}, {"cache_control", {{"type", "ephemeral"}}}}}},
      {"messages", {{{"role", "user"}, {"content", "turn 0"}}, {{"role", "assistant"}, {"content", "x"}}}}};
  auto p2 = std::make_shared<const CanonicalPrompt>(*CanonicalPromptExtractor::extract(
      ProviderKind::anthropic, "/anthropic/v1/messages", body.dump(), {{"x-quillbrook-session", "s"}}, at(1010)));
  TraceRecord second = traced(p2, p1.get(), TokenUsage(ProviderKind::anthropic, 10, 100, 0, 5));
  // Same session key under another provider: a chain of its own (a first turn).
  TraceRecord other = second;
  // Apart from these three members the copy equals `second`, including its stored diagnosis and
  // its Anthropic prompt. The chain key therefore has to come from the record's provider, not from
  // the prompt.
  other.id = UUID::random();
  other.provider = ProviderKind::openrouter;
  other.requestPath = "/openrouter/api/v1/chat/completions";
  ShadowReplayReport report = ShadowReplayEngine::simulate({first, second, other}, noFixes());
  // `second` and `other` share the time 1010, so input order decides that they are turns 1 and 2.
  // Replayed in the first chain, `other` would show the switch as well; as the first turn of its
  // own chain it is a hit.
  EXPECT_EQ(report.turns[1].simulatedRootCause, RootCause::modelOrSystemSwitch);
  EXPECT_EQ(report.turns[2].simulatedRootCause, RootCause::cacheHit);
}

TEST(ShadowReplayEngineTest, AReturningModelAndAnOldTokenCountFollowTheLiveBaselines) {
  auto main1 = anthropic("main", {}, 1, at(1000));
  TraceRecord first = traced(main1, nullptr, TokenUsage(ProviderKind::anthropic, 10, 100, 0, 5));
  nlohmann::json routing = {
      {"model", "claude-haiku-4-5"}, {"system", "route"}, {"messages", {{{"role", "user"}, {"content", "pick"}}}}};
  auto route = std::make_shared<const CanonicalPrompt>(*CanonicalPromptExtractor::extract(
      ProviderKind::anthropic, "/anthropic/v1/messages", routing.dump(), {{"x-quillbrook-session", "s"}}, at(1005)));
  TraceRecord second = traced(route, main1.get(), TokenUsage(ProviderKind::anthropic, 10, 0, 0, 5));
  // A row kept from before token counts were told apart: it has a prompt.
  TraceRecord counted = traced(anthropic("unrelated", {}, 1, at(1007)), nullptr, TokenUsage());
  // The path is what marks the row as a token count. It lies between the routing turn and main2,
  // and its different system text would break the chain if it were taken as the baseline.
  counted.requestPath = "/anthropic/v1/messages/count_tokens";
  auto main2 = anthropic("main", {}, 3, at(1010));
  // main2 has the model and system text of main1 and only adds messages. The replay has to reach
  // across the haiku turn to find that baseline by itself.
  TraceRecord third = traced(main2, main1.get(), TokenUsage(ProviderKind::anthropic, 10, 20, 100, 5));
  ShadowReplayReport report = ShadowReplayEngine::simulate({first, second, counted, third}, noFixes());
  ASSERT_EQ(report.turns.size(), 4u);
  EXPECT_EQ(report.turns[1].simulatedRootCause, RootCause::modelOrSystemSwitch);
  EXPECT_EQ(report.turns[3].simulatedRootCause, RootCause::cacheHit); // compared with main1, not route or counted
}

TEST(ShadowReplayEngineTest, StrippingVolatileValuesFixesTimestampBreaks) {
  const std::string base = "You are a careful agent. ";
  std::vector<TraceRecord> traces;
  std::shared_ptr<const CanonicalPrompt> previous;
  const char* times[] = {"2026-01-01T10:00:00Z", "2026-01-01T10:00:18Z", "2026-01-01T10:00:36Z"};
  for (int i = 0; i < 3; ++i) {
    // The message count grows 1, 3, 5, so apart from the clock text in the system block each
    // prompt extends the one before. The timestamp is then the one thing that breaks the prefix.
    auto prompt = anthropic(base + "Now: " + times[i], {}, 1 + 2 * i, at(1000 + 18 * i));
    traces.push_back(traced(prompt, previous.get(), TokenUsage(ProviderKind::anthropic, 20, 300, 0, 10)));
    previous = prompt;
  }
  // The setup has to show the fault first, or the replay would have nothing to repair and the
  // checks below would prove little.
  ASSERT_EQ(traces[1].diff.rootCause, RootCause::dynamicTimestampInSystem);
  ASSERT_EQ(traces[2].diff.rootCause, RootCause::dynamicTimestampInSystem);

  ShadowReplayOptions options = noFixes();
  options.stripDynamicTimestamps = true;
  ShadowReplayReport report = ShadowReplayEngine::simulate(traces, options);
  for (const ShadowReplayTurnResult& turn : report.turns) {
    EXPECT_EQ(turn.simulatedRootCause, RootCause::cacheHit);
    EXPECT_EQ(turn.appliedOptimizations, std::vector<std::string>{"strip_dynamic_timestamps"});
  }
  // The first turn is scrubbed as well and lists the fix, but it has no earlier turn to break
  // from. Two of the three therefore count as fixed.
  EXPECT_EQ(report.fixedDynamicTimestampCount, 2);
  EXPECT_GT(report.simulatedHitRate, report.baselineHitRate);
  EXPECT_GT(report.replaySavedUSD, 0);
  // The turns span 36 seconds, which counts as one day, hence the factor 30.
  EXPECT_DOUBLE_EQ(report.projectedMonthlySavingsUSD, report.replaySavedUSD * 30);
}

TEST(ShadowReplayEngineTest, ScrubPatternsKeepTheNonceKey) {
  bool changed = false;
  JSONValue scrubbed = ShadowReplayEngine::detail::scrubJSONValue(
      JSONValue::object({{"t", JSONValue::string("at 2026-01-01 12:00:00 id 123e4567-e89b-12d3-a456-426614174000 "
                                                 "ts 1712345678 request_id=abcd1234 at 09:15:30")},
                         {"n", JSONValue::integer(1712345678)}}),
      changed);
  EXPECT_TRUE(changed);
  // A date with a time becomes one [TIMESTAMP], while a time alone becomes [TIME]. For the nonce
  // the key and the equals sign stay and the value goes, so the text still shows which field was
  // there. The same digits that turn into [EPOCH] inside a string are left alone in the integer
  // member.
  EXPECT_EQ(*scrubbed["t"]->stringValue(), "at [TIMESTAMP] id [UUID] ts [EPOCH] request_id=[NONCE] at [TIME]");
  EXPECT_EQ(*scrubbed["n"], JSONValue::integer(1712345678));
  // A flag of its own, because the first one is already true and would hide a false report.
  bool untouched = false;
  ShadowReplayEngine::detail::scrubJSONValue(JSONValue::string("nothing volatile"), untouched);
  EXPECT_FALSE(untouched);
}

TEST(ShadowReplayEngineTest, ToolSortingRenumbersAndReportsOnlyRealReorders) {
  std::vector<std::string> applied;
  ShadowReplayOptions sort = noFixes();
  sort.sortToolsDeterministically = true;

  auto sorted = anthropic("s", {"alpha", "beta"}, 1, at(1));
  // The tools are in order already: the sort changes nothing, so no fix may be listed and the
  // second tool keeps its index.
  CanonicalPrompt out = ShadowReplayEngine::detail::optimizePrompt(*sorted, sort, applied);
  EXPECT_TRUE(applied.empty());
  EXPECT_EQ(out.toolSegments()[1].jsonPath, "tools[1]");

  auto drifted = anthropic("s", {"beta", "alpha"}, 1, at(1));
  out = ShadowReplayEngine::detail::optimizePrompt(*drifted, sort, applied);
  EXPECT_EQ(applied, std::vector<std::string>{"sort_tools_canonically"});
  // alpha came in as tools[1]. After the move its path has to name the new position, or later
  // diffs would point at the wrong tool.
  EXPECT_EQ(out.toolSegments()[0].subRole, "alpha");
  EXPECT_EQ(out.toolSegments()[0].jsonPath, "tools[0]");
  // Both input orders must end in the same bytes; this is what lets a drifted turn share its
  // prefix with a sorted one.
  EXPECT_EQ(out.canonicalBytes, ShadowReplayEngine::detail::optimizePrompt(*sorted, sort, applied).canonicalBytes);

  // A single tool is left alone, path included.
  applied.clear();
  auto single = anthropic("s", {"only"}, 1, at(1));
  out = ShadowReplayEngine::detail::optimizePrompt(*single, sort, applied);
  EXPECT_TRUE(applied.empty());
  EXPECT_EQ(out.canonicalBytes, single->canonicalBytes);
}

TEST(ShadowReplayEngineTest, InjectedBreakpointTurnsAFirstTurnIntoAFirstWrite) {
  const std::string big(12000, 'w'); // about 3000 estimated tokens
  auto prompt = anthropic(big, {"search"}, 1, at(1), false);
  TraceRecord trace = traced(prompt, nullptr, TokenUsage(ProviderKind::anthropic, 3100, 0, 0, 40));
  // A prompt of this size without any breakpoint has to be diagnosed as such, or the count of
  // fixed turns below could not reach 1.
  ASSERT_EQ(trace.diff.rootCause, RootCause::missingCacheBreakpoint);

  ShadowReplayOptions inject = noFixes();
  inject.injectMissingBreakpoints = true;
  std::vector<std::string> applied;
  CanonicalPrompt out = ShadowReplayEngine::detail::optimizePrompt(*prompt, inject, applied);
  ASSERT_EQ(out.cacheBreakpoints.size(), 1u);
  // The marker goes on the tool, not on the system block. The breakpoint itself carries no ttl,
  // yet the tool segment reads "5m", the lifetime that applies when none is given.
  EXPECT_EQ(out.cacheBreakpoints[0].path, "tools[0].cache_control");
  EXPECT_FALSE(out.cacheBreakpoints[0].ttl);
  EXPECT_EQ(out.toolSegments()[0].cacheTTL, "5m");
  EXPECT_EQ(applied, std::vector<std::string>{"inject_cache_control"});

  ShadowReplayReport report = ShadowReplayEngine::simulate({trace}, inject);
  EXPECT_EQ(report.turns[0].simulatedRootCause, RootCause::cacheHit);
  EXPECT_EQ(report.fixedMissingBreakpointCount, 1);
  int64_t staticTokens = out.systemSegments()[0].estimatedTokens + out.toolSegments()[0].estimatedTokens;
  TokenUsage usage = ShadowReplayEngine::detail::simulateTokenUsage(trace, nullptr, out, RootCause::cacheHit, true);
  // The first write is as large as the static part, system plus tools, and is taken out of the raw
  // input, so the prompt total stays 3100. There are no reads, as no earlier turn could have
  // filled the cache.
  EXPECT_EQ(usage, TokenUsage(ProviderKind::anthropic, 3100 - staticTokens, staticTokens, 0, 40));

  // At 1024 estimated tokens nothing is injected.
  auto small = anthropic(std::string(4096 - 40, 'w'), {}, 0, at(1), false);
  applied.clear();
  CanonicalPrompt smallOut = ShadowReplayEngine::detail::optimizePrompt(*small, inject, applied);
  // Guards the setup: 4056 letters at about four bytes a token make some 1014 tokens, which leaves
  // little room for the rest of the prompt before the limit is passed.
  EXPECT_LE(small->estimatedTokens, 1024);
  EXPECT_TRUE(smallOut.cacheBreakpoints.empty());
}

TEST(ShadowReplayEngineTest, FirstWriteWithoutStaticTokensKeepsAReserve) {
  // No segments are set, so there is no static estimate from which to size the cache write.
  CanonicalPrompt messagesOnly;
  messagesOnly.provider = ProviderKind::anthropic;
  TraceRecord trace = makeRecord(at(1));
  trace.diff.rootCause = RootCause::missingCacheBreakpoint;
  // The write is then the total less 128 tokens, which stay raw: 1000 gives 872. With 100 the
  // result would be negative and is held at 0, so the whole prompt remains raw input.
  for (auto [total, write] : {std::pair<int64_t, int64_t>{1000, 872}, {100, 0}}) {
    trace.usage = TokenUsage(ProviderKind::anthropic, total, 0, 0, 7);
    TokenUsage usage =
        ShadowReplayEngine::detail::simulateTokenUsage(trace, nullptr, messagesOnly, RootCause::cacheHit, true);
    EXPECT_EQ(usage.cacheCreationTokens, write);
    EXPECT_EQ(usage.rawInputTokens, total - write);
  }
}

TEST(ShadowReplayEngineTest, PrefixReuseReadsScaleWithTheSharedBytes) {
  CanonicalPrompt previous, current;
  previous.canonicalBytes = std::string(300, 'a');
  current.canonicalBytes = std::string(400, 'a');
  TraceRecord trace = makeRecord(at(1), "s", "gpt-4.1", ProviderKind::openai);
  // A stored break that replays as a hit is the case in which reads are added. A turn that was a
  // hit already keeps its usage, as the test with every fix off shows.
  trace.diff.rootCause = RootCause::toolOrderDrift;
  trace.usage = TokenUsage(ProviderKind::openai, 1001, 0, 0, 9);
  TokenUsage usage =
      ShadowReplayEngine::detail::simulateTokenUsage(trace, &previous, current, RootCause::cacheHit, false);
  // All 300 earlier bytes lead the 400 current ones, a share of 0.75, and 1001 * 0.75 = 750.75.
  // The raw count stays 1001 because OpenAI counts cached tokens as part of the input; Anthropic
  // reports them beside it.
  EXPECT_EQ(usage, TokenUsage(ProviderKind::openai, 1001, 0, 751, 9)); // 750.75 rounds to 751
  trace.usage = TokenUsage(ProviderKind::openai, 1001, 0, 900, 9);     // never fewer than the stored reads
  EXPECT_EQ(ShadowReplayEngine::detail::simulateTokenUsage(trace, &previous, current, RootCause::cacheHit, false)
                .cacheReadTokens,
            900);
}

TEST(ShadowReplayEngineTest, TracesWithoutPromptsUseTheFallback) {
  TraceRecord trace = makeRecord(at(1), "s", "gpt-4.1", ProviderKind::openai);
  trace.diff.rootCause = RootCause::toolOrderDrift;
  // With no stored estimate to go by, the reads come from the input count: 850 of 1000 tokens, or
  // 85 percent.
  trace.diff.expectedCacheableTokens = 0;
  trace.usage = TokenUsage(ProviderKind::openai, 1000, 0, 0, 20);
  std::vector<std::string> applied;
  ShadowReplayOptions sort = noFixes();
  sort.sortToolsDeterministically = true;
  auto [cause, usage] = ShadowReplayEngine::detail::simulateFallbackWithoutPrompt(trace, sort, applied);
  EXPECT_EQ(cause, RootCause::cacheHit);
  EXPECT_EQ(usage, TokenUsage(ProviderKind::openai, 1000, 0, 850, 20));
  // The tag names the cause that was assumed fixed, which sets it apart from the tags of fixes
  // applied to a real prompt.
  EXPECT_EQ(applied, std::vector<std::string>{"simulated_toolOrderDrift_fix"});

  applied.clear();
  // With the matching switch off the recorded cause and usage pass through unchanged.
  auto [kept, keptUsage] = ShadowReplayEngine::detail::simulateFallbackWithoutPrompt(trace, noFixes(), applied);
  EXPECT_EQ(kept, RootCause::toolOrderDrift);
  EXPECT_EQ(keptUsage, trace.usage);
  EXPECT_TRUE(applied.empty());
}

TEST(ShadowReplayEngineTest, HigherSimulatedCostNeverGivesANegativeSaving) {
  TraceRecord trace = makeRecord(at(1));
  trace.cost.actualUSD = 0; // stored as free, priced above that in the replay
  ShadowReplayReport report = ShadowReplayEngine::simulate({trace}, noFixes());
  EXPECT_GT(report.turns[0].simulatedCostUSD, 0);
  // Stored cost minus simulated cost would be below zero here, so the saving stops at 0.
  EXPECT_EQ(report.turns[0].savedUSD, 0);
  EXPECT_EQ(report.replaySavedUSD, 0);
}

TEST(ShadowReplayEngineTest, WithEveryFixOffNothingIsSaved) {
  // Turn 2 extends turn 1 and is a hit that only wrote the cache: replaying it
  // unchanged must not invent cache reads.
  auto p1 = anthropic("static system", {}, 1, at(1000));
  auto p2 = anthropic("static system", {}, 3, at(1010));
  TraceRecord first = traced(p1, nullptr, TokenUsage(ProviderKind::anthropic, 10, 400, 0, 5));
  TraceRecord second = traced(p2, p1.get(), TokenUsage(ProviderKind::anthropic, 10, 420, 0, 5));
  ASSERT_EQ(second.diff.rootCause, RootCause::cacheHit);
  ShadowReplayReport report = ShadowReplayEngine::simulate({first, second}, noFixes());
  EXPECT_EQ(report.turns[1].simulatedRootCause, RootCause::cacheHit);
  // Exact equality on purpose: the same usage and cause must be priced to the same figure.
  EXPECT_EQ(report.turns[1].simulatedCostUSD, report.turns[1].originalCostUSD);
  EXPECT_EQ(report.replaySavedUSD, 0);
  EXPECT_EQ(report.simulatedHitRate, report.baselineHitRate);

  ShadowReplayReport demo =
      ShadowReplayEngine::simulate(DemoGenerator::generate18TurnDemoTraces(at(1765700000)), noFixes());
  // These are sums over 18 turns, so a difference in the last bits is allowed, unlike for the
  // single turn above.
  EXPECT_DOUBLE_EQ(demo.simulatedTotalCostUSD, demo.baselineTotalCostUSD);
  EXPECT_EQ(demo.replaySavedUSD, 0);
}

TEST(ShadowReplayEngineTest, DemoDatasetWithEveryFix) {
  std::vector<TraceRecord> traces = DemoGenerator::generate18TurnDemoTraces(at(1765700000));
  ShadowReplayReport report = ShadowReplayEngine::simulate(traces, allFixes());
  EXPECT_EQ(report.traceCount, 18);
  // These counts and the turn index below are tied to the generated data set; a change to the
  // generator has to be carried over here.
  EXPECT_EQ(report.fixedDynamicTimestampCount, 1);
  EXPECT_EQ(report.fixedToolOrderDriftCount, 2);
  EXPECT_EQ(report.fixedMissingBreakpointCount, 2);
  EXPECT_GT(report.replaySavedUSD, 0);
  EXPECT_GE(report.simulatedHitRate, report.baselineHitRate);
  EXPECT_EQ(report.turns[2].appliedOptimizations, std::vector<std::string>{"strip_dynamic_timestamps"});
  EXPECT_EQ(shadowReplayReportFromJSON(toJSON(report)), report);
}

TEST(ShadowReplayEngineTest, ZeroPromptTokensGiveZeroRates) {
  TraceRecord trace = makeRecord(at(1));
  // Output tokens alone: the hit rate would divide by a prompt total of zero and must come out as
  // 0, not NaN, even with every fix switched on.
  trace.usage = TokenUsage(ProviderKind::anthropic, 0, 0, 0, 3);
  ShadowReplayReport report = ShadowReplayEngine::simulate({trace}, allFixes());
  EXPECT_EQ(report.baselineHitRate, 0);
  EXPECT_EQ(report.simulatedHitRate, 0);
}

} // namespace
} // namespace quillbrook
