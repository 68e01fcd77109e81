/*
 * Builds small synthetic prompts, passes a previous and a current one to diagnose, and checks the
 * root cause, JSON path, snippets, byte counts and expected tokens it returns. Most prompts come
 * from a PromptSpec through make; the provider-held history test extracts its prompts from JSON
 * bodies instead. Tests cover a first turn, a prompt that extends or shortens the last one, a
 * changed model, and a divergence inside the bytes. The helpers that diagnose's results are
 * compared with, such as the common prefix length and the snippet cutter, have their own tables
 * near the end.
 */
#include "analysis/PrefixDiffEngine.h"

#include "AnalysisTestSupport.h"
#include "analysis/CanonicalPromptExtractor.h"

#include <gtest/gtest.h>

#include <chrono>

// Cases name only the prompt fields they change (designated initializers); GCC 12 warns
// about the rest although they have default member initializers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif

namespace quillbrook {
namespace {

namespace D = PrefixDiffEngine;
using testing::obj;
using testing::segment;
using testing::str;

// Shared time base. Two prompts left at this default are zero seconds apart, so no cache lifetime
// can have run out between them.
const Timestamp kT0{std::chrono::seconds(1714566896)};

// Goes through microseconds so that fractions survive: 412.8 becomes 412800000 µs. A negative
// argument gives a time before kT0.
Timestamp after(double seconds) { return kT0 + std::chrono::microseconds(static_cast<int64_t>(seconds * 1e6)); }

// The defaults describe a small anthropic prompt without breakpoints, which on its own gives
// cacheHit. A case therefore states only what should push the diagnosis elsewhere. Changing a
// default shifts the expected paths, since tools[1] appears in them because there are two tools.
struct PromptSpec {
  ProviderKind provider = ProviderKind::anthropic;
  std::string model = "claude-sonnet-4-5";
  std::string system = "You are a careful coding agent.";
  std::vector<std::string> tools = {"read_file", "write_file"};
  std::vector<std::string> messages = {"hello"};
  std::vector<CacheBreakpoint> breakpoints;
  Timestamp timestamp = kT0;
  std::optional<int64_t> estimatedTokens; // override of the computed estimate
};

// Segments are pushed in the order system, tools, messages, and that order decides which bytes
// count as a prefix. An empty system string adds no segment at all, so a spec with nothing in it
// yields empty canonicalBytes.
CanonicalPrompt make(const PromptSpec& spec) {
  std::vector<CanonicalSegment> segments;
  if (!spec.system.empty())
    segments.push_back(segment(SegmentRole::system, "system", str(spec.system)));
  for (size_t i = 0; i < spec.tools.size(); ++i)
    segments.push_back(
        segment(SegmentRole::tools, "tools[" + std::to_string(i) + "]", obj({{"name", str(spec.tools[i])}})));
  for (size_t i = 0; i < spec.messages.size(); ++i)
    segments.push_back(segment(SegmentRole::message, "messages[" + std::to_string(i) + "]",
                               obj({{"role", str("user")}, {"content", str(spec.messages[i])}})));
  // Each segment gets its estimate before rebuildPrompt takes the vector, because the segments are
  // moved away there.
  for (auto& s : segments)
    s.estimatedTokens = CanonicalPromptExtractor::estimateTokens(s.value);
  // The base carries only identity and time; the bytes and spans of the result come from
  // rebuildPrompt.
  CanonicalPrompt base;
  base.provider = spec.provider;
  base.model = spec.model;
  base.sessionKey = "s";
  base.timestamp = spec.timestamp;
  CanonicalPrompt p = CanonicalPromptExtractor::rebuildPrompt(base, std::move(segments), spec.breakpoints);
  // Applied last, so an override changes the token estimate and leaves the bytes alone. A case can
  // thus look large, say 5000 tokens, while its text stays a few words long.
  if (spec.estimatedTokens)
    p.estimatedTokens = *spec.estimatedTokens;
  return p;
}

// Arguments are raw, write and read tokens. The fixed 10 stays out of the totals checked below:
// raw 2000 with no cache traffic is expected to give 2000.
TokenUsage usage(ProviderKind p, int64_t raw, int64_t write, int64_t read) {
  return TokenUsage(p, raw, write, read, 10);
}

// Expected suggestions are taken from RootCause itself, so the tests check that the right cause,
// provider and path were passed on, not the wording.
std::string fix(RootCause cause, ProviderKind provider, std::optional<std::string_view> path) {
  return cause.remediationSuggestion(provider, path);
}

// With no previous prompt the only possible complaint is a missing breakpoint. It needs more than
// 1024 tokens: 1025 is reported, 1024 is not. A usage total replaces the estimate, so an estimate
// of 10 with 2000 used is still reported. Any existing breakpoint or a cache write clears it, as
// does openai without usage. The suggested place is the last tool, then the system text, then a
// message, with system[0] when there are no segments.
TEST(PrefixDiffEngineTest, InitialTurn) {
  const CacheBreakpoint marker{"system.cache_control", "ephemeral", std::nullopt};
  const struct {
    const char* name;
    PromptSpec spec;
    std::optional<TokenUsage> usage;
    RootCause::Value cause;
    std::optional<std::string> path;
    int64_t expected;
  } cases[] = {
      {"large anthropic",
       {.estimatedTokens = 1025},
       std::nullopt,
       RootCause::missingCacheBreakpoint,
       "tools[1].cache_control",
       1025},
      {"just below", {.estimatedTokens = 1024}, std::nullopt, RootCause::cacheHit, std::nullopt, 0},
      {"usage total counts",
       {.estimatedTokens = 10},
       usage(ProviderKind::anthropic, 2000, 0, 0),
       RootCause::missingCacheBreakpoint,
       "tools[1].cache_control",
       2000},
      {"openai never",
       {.provider = ProviderKind::openai, .estimatedTokens = 5000},
       std::nullopt,
       RootCause::cacheHit,
       std::nullopt,
       0},
      {"cache write seen",
       {.estimatedTokens = 2000},
       usage(ProviderKind::anthropic, 200, 1800, 0),
       RootCause::cacheHit,
       std::nullopt,
       0},
      {"has breakpoint",
       {.breakpoints = {marker}, .estimatedTokens = 2000},
       std::nullopt,
       RootCause::cacheHit,
       std::nullopt,
       0},
      {"no tools",
       {.tools = {}, .estimatedTokens = 3000},
       std::nullopt,
       RootCause::missingCacheBreakpoint,
       "system.cache_control",
       3000},
      {"messages only",
       {.system = "", .tools = {}, .estimatedTokens = 3000},
       std::nullopt,
       RootCause::missingCacheBreakpoint,
       "messages[0].cache_control",
       3000},
      {"no segments",
       {.system = "", .tools = {}, .messages = {}, .estimatedTokens = 3000},
       std::nullopt,
       RootCause::missingCacheBreakpoint,
       "system[0].cache_control",
       3000},
  };
  for (const auto& c : cases) {
    const CanonicalPrompt current = make(c.spec);
    const PrefixDiffResult r = D::diagnose(nullptr, current, c.usage);
    EXPECT_EQ(r.rootCause, c.cause) << c.name;
    EXPECT_EQ(r.divergentJsonPath, c.path) << c.name;
    EXPECT_EQ(r.expectedCacheableTokens, c.expected) << c.name;
    // Nothing was compared, so offset and snippets stay unset instead of being zero or empty,
    // while the byte counts of the absent side are 0.
    EXPECT_EQ(r.firstDivergentByteOffset, std::nullopt);
    EXPECT_EQ(r.beforeSnippet, std::nullopt);
    EXPECT_EQ(r.afterSnippet, std::nullopt);
    EXPECT_EQ(r.sharedPrefixBytes, 0);
    EXPECT_EQ(r.previousBytesCount, 0);
    EXPECT_EQ(r.currentBytesCount, static_cast<int64_t>(current.canonicalBytes.size()));
    EXPECT_EQ(r.fixSuggestion,
              fix(c.cause, current.provider, c.path ? std::optional<std::string_view>(*c.path) : std::nullopt));
  }
}

// When the previous bytes are a prefix of the current ones, expiry is judged first, then a missing
// breakpoint. The limit comes from the previous prompt's breakpoints: 300 s by default, 3600 s for
// "1h", and a "1h" marker only on the current prompt does not help. A gap must exceed the limit,
// so exactly 300 s is still a hit, and a negative gap never expires. One token read from the cache
// overrides the clock, because it proves the entry was alive.
TEST(PrefixDiffEngineTest, PrefixExtension) {
  const CacheBreakpoint oneHour{"system.cache_control", "ephemeral", "1h"};
  const struct {
    const char* name;
    PromptSpec previous;
    PromptSpec current;
    std::optional<TokenUsage> usage;
    RootCause::Value cause;
    std::optional<std::string> before;
    std::optional<std::string> after;
  } cases[] = {
      {"expired, no usage",
       {},
       {.timestamp = after(301)},
       std::nullopt,
       RootCause::ttlExpired,
       "elapsed=301s (limit=300s)",
       "TTL expired"},
      {"fraction truncated",
       {},
       {.timestamp = after(412.8)},
       std::nullopt,
       RootCause::ttlExpired,
       "elapsed=412s (limit=300s)",
       "TTL expired"},
      {"exactly the ttl", {}, {.timestamp = after(300)}, std::nullopt, RootCause::cacheHit, std::nullopt, std::nullopt},
      {"earlier current",
       {},
       {.timestamp = after(-5000)},
       std::nullopt,
       RootCause::cacheHit,
       std::nullopt,
       std::nullopt},
      {"one-hour previous",
       {.breakpoints = {oneHour}},
       {.timestamp = after(301), .estimatedTokens = 5000},
       std::nullopt,
       RootCause::missingCacheBreakpoint,
       std::nullopt,
       std::nullopt},
      {"one-hour expired",
       {.breakpoints = {oneHour}},
       {.timestamp = after(3601)},
       std::nullopt,
       RootCause::ttlExpired,
       "elapsed=3601s (limit=3600s)",
       "TTL expired"},
      {"one-hour only on current",
       {},
       {.breakpoints = {oneHour}, .timestamp = after(301)},
       std::nullopt,
       RootCause::ttlExpired,
       "elapsed=301s (limit=300s)",
       "TTL expired"},
      {"expired with zero reads",
       {},
       {.timestamp = after(301)},
       usage(ProviderKind::anthropic, 50, 0, 0),
       RootCause::ttlExpired,
       "elapsed=301s (limit=300s)",
       "cache_read_tokens=0"},
      {"expired but read",
       {},
       {.timestamp = after(301)},
       usage(ProviderKind::anthropic, 50, 0, 1),
       RootCause::cacheHit,
       std::nullopt,
       std::nullopt},
      {"openai without usage",
       {.provider = ProviderKind::openai},
       {.provider = ProviderKind::openai, .estimatedTokens = 3000},
       std::nullopt,
       RootCause::cacheHit,
       std::nullopt,
       std::nullopt},
      {"openai with usage",
       {.provider = ProviderKind::openai},
       {.provider = ProviderKind::openai, .estimatedTokens = 3000},
       usage(ProviderKind::openai, 3000, 0, 0),
       RootCause::missingCacheBreakpoint,
       std::nullopt,
       std::nullopt},
      {"cache write is healthy",
       {},
       {.estimatedTokens = 3000},
       usage(ProviderKind::anthropic, 2500, 500, 0),
       RootCause::cacheHit,
       std::nullopt,
       std::nullopt},
      {"usage total decides",
       {},
       {},
       usage(ProviderKind::gemini, 5000, 0, 0),
       RootCause::missingCacheBreakpoint,
       std::nullopt,
       std::nullopt},
      {"small anthropic", {}, {}, std::nullopt, RootCause::cacheHit, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const CanonicalPrompt previous = make(c.previous);
    PromptSpec currentSpec = c.current;
    // Replaces whatever messages the row holds, so rows here can vary only the other fields.
    // Changing system or tools in one side of a row would break the prefix relation.
    currentSpec.messages = {"hello", "next turn"}; // previous bytes are a prefix
    const CanonicalPrompt current = make(currentSpec);
    const PrefixDiffResult r = D::diagnose(&previous, current, c.usage);
    EXPECT_EQ(r.rootCause, c.cause) << c.name;
    EXPECT_EQ(r.beforeSnippet, c.before) << c.name;
    EXPECT_EQ(r.afterSnippet, c.after) << c.name;
    EXPECT_EQ(r.firstDivergentByteOffset, std::nullopt) << c.name;
    // The whole previous prompt is shared, so the shared length equals its size and no divergent
    // offset exists.
    EXPECT_EQ(r.sharedPrefixBytes, static_cast<int64_t>(previous.canonicalBytes.size())) << c.name;
    EXPECT_EQ(r.previousBytesCount, static_cast<int64_t>(previous.canonicalBytes.size()));
    EXPECT_EQ(r.currentBytesCount, static_cast<int64_t>(current.canonicalBytes.size()));
    // Expiry points at the ttl setting and not at a place in the prompt. The missing breakpoint
    // path is the same for all rows because each keeps the two default tools.
    if (c.cause == RootCause::ttlExpired)
      EXPECT_EQ(r.divergentJsonPath, "cache_control.ttl");
    else if (c.cause == RootCause::missingCacheBreakpoint)
      EXPECT_EQ(r.divergentJsonPath, "tools[1].cache_control");
    else
      EXPECT_EQ(r.divergentJsonPath, std::nullopt);
    EXPECT_EQ(r.fixSuggestion,
              fix(c.cause, current.provider,
                  r.divergentJsonPath ? std::optional<std::string_view>(*r.divergentJsonPath) : std::nullopt));
  }
}

// The expected tokens of an extension never fall below the previous prompt's own estimate, here
// 100, even if the current prompt claims a single token.
TEST(PrefixDiffEngineTest, PrefixExtensionExpectedTokens) {
  const CanonicalPrompt previous = make({.estimatedTokens = 100});
  // Integer division rounded up, at four bytes per token: 101 bytes give (101 + 3) / 4 = 26.
  const int64_t ceilPn = (static_cast<int64_t>(previous.canonicalBytes.size()) + 3) / 4;
  const CanonicalPrompt current = make({.messages = {"hello", "more"}, .estimatedTokens = 5000});
  EXPECT_EQ(D::diagnose(&previous, current, std::nullopt).expectedCacheableTokens, std::max<int64_t>(100, ceilPn));
  const CanonicalPrompt tiny = make({.messages = {"hello", "more"}, .estimatedTokens = 1});
  EXPECT_EQ(D::diagnose(&previous, tiny, std::nullopt).expectedCacheableTokens, 100);

  // An empty previous prompt always extends.
  CanonicalPrompt empty = make({.system = "", .tools = {}, .messages = {}});
  // Also shows that provider and model are not part of the canonical bytes, as both are set here.
  // The checks below mean nothing if this fails, hence the ASSERT.
  ASSERT_TRUE(empty.canonicalBytes.empty());
  EXPECT_EQ(D::diagnose(&empty, current, std::nullopt).sharedPrefixBytes, 0);
  EXPECT_EQ(D::diagnose(&empty, current, std::nullopt).firstDivergentByteOffset, std::nullopt);
}

// The two prompts are as far apart as the type allows. A plain signed subtraction of these times
// would overflow int64_t, which is undefined behavior.
TEST(PrefixDiffEngineTest, AbsurdGapsSaturateTheElapsedText) {
  CanonicalPrompt previous = make({});
  previous.timestamp = Timestamp(std::chrono::microseconds(std::numeric_limits<int64_t>::min()));
  CanonicalPrompt current = make({});
  current.timestamp = Timestamp(std::chrono::microseconds(std::numeric_limits<int64_t>::max()));
  const PrefixDiffResult r = D::diagnose(&previous, current, std::nullopt);
  EXPECT_EQ(r.rootCause, RootCause::ttlExpired);
  // The gap is 2^64 - 1 = 18446744073709551615 µs, which truncates to 18446744073709 whole
  // seconds.
  EXPECT_EQ(r.beforeSnippet, "elapsed=18446744073709s (limit=300s)");
}

// Model and provider are absent from the canonical bytes, so a byte comparison would call these
// prompts equal. The switch has to be detected before the bytes are looked at, and it reports
// offset 0 with nothing shared although system, tools and messages match.
TEST(PrefixDiffEngineTest, ModelOrProviderSwitch) {
  const CanonicalPrompt previous = make({.model = "claude-a", .estimatedTokens = 700});
  const CanonicalPrompt otherModel = make({.model = "claude-b"});
  PrefixDiffResult r = D::diagnose(&previous, otherModel, usage(ProviderKind::anthropic, 900, 0, 0));
  EXPECT_EQ(r.rootCause, RootCause::modelOrSystemSwitch);
  EXPECT_EQ(r.firstDivergentByteOffset, 0);
  EXPECT_EQ(r.divergentJsonPath, "model");
  EXPECT_EQ(r.beforeSnippet, "anthropic:claude-a");
  EXPECT_EQ(r.afterSnippet, "anthropic:claude-b");
  EXPECT_EQ(r.sharedPrefixBytes, 0);
  // The usage total of 900 wins over the previous estimate of 700. Without usage, as in the
  // provider switch below, the 700 is used.
  EXPECT_EQ(r.expectedCacheableTokens, 900);
  EXPECT_EQ(r.previousBytesCount, static_cast<int64_t>(previous.canonicalBytes.size()));
  EXPECT_EQ(r.fixSuggestion, fix(RootCause::modelOrSystemSwitch, ProviderKind::anthropic, "model"));

  // Same model name under another provider: the snippets carry a provider prefix so that the two
  // sides still differ visibly.
  const CanonicalPrompt otherProvider = make({.provider = ProviderKind::openrouter, .model = "claude-a"});
  r = D::diagnose(&previous, otherProvider, std::nullopt);
  EXPECT_EQ(r.rootCause, RootCause::modelOrSystemSwitch);
  EXPECT_EQ(r.afterSnippet, "openrouter:claude-a");
  EXPECT_EQ(r.expectedCacheableTokens, 700);

  // Canonically equivalent model names are the same model.
  const CanonicalPrompt composed = make({.model = "mod\xC3\xA8le"});
  // The first name has è as one code point, C3 A8; the second has a plain e followed by the
  // combining grave accent, CC 80. A byte comparison of the names would report a switch.
  const CanonicalPrompt decomposed = make({.model = "mode\xCC\x80le"});
  EXPECT_EQ(D::diagnose(&composed, decomposed, std::nullopt).rootCause, RootCause::cacheHit);
}

// Neither prompt is a prefix of the other here, so the cause follows from the role of the segment
// where the bytes part. The path names the segment and the field inside it: swapping alpha and
// beta first differs in the name of tools[0]. Dropping the first message looks like an edit of
// messages[0], since "second" now stands where "first" was.
TEST(PrefixDiffEngineTest, DivergenceByRole) {
  const CanonicalPrompt previous = make({.tools = {"alpha", "beta"}, .messages = {"first", "second"}});
  const struct {
    const char* name;
    PromptSpec current;
    RootCause::Value cause;
    std::string path;
  } cases[] = {
      {"tool order",
       {.tools = {"beta", "alpha"}, .messages = {"first", "second"}},
       RootCause::toolOrderDrift,
       "tools[0].name"},
      {"message edit",
       {.tools = {"alpha", "beta"}, .messages = {"first", "SECOND"}},
       RootCause::midHistoryMutation,
       "messages[1].content"},
      {"message dropped",
       {.tools = {"alpha", "beta"}, .messages = {"second"}},
       RootCause::midHistoryMutation,
       "messages[0].content"},
  };
  for (const auto& c : cases) {
    const CanonicalPrompt current = make(c.current);
    const PrefixDiffResult r = D::diagnose(&previous, current, std::nullopt);
    // Taken from the engine's own function, so this test checks only that diagnose uses it
    // consistently. The function's correctness rests on the LongestCommonPrefix test.
    const int64_t L = D::longestCommonPrefixLength(previous.canonicalBytes, current.canonicalBytes);
    EXPECT_EQ(r.rootCause, c.cause) << c.name;
    EXPECT_EQ(r.divergentJsonPath, c.path) << c.name;
    EXPECT_EQ(r.firstDivergentByteOffset, L);
    EXPECT_EQ(r.sharedPrefixBytes, L);
    EXPECT_EQ(r.beforeSnippet, D::extractUTF8Snippet(previous.canonicalBytes, L, 48));
    EXPECT_EQ(r.afterSnippet, D::extractUTF8Snippet(current.canonicalBytes, L, 48));
    // On a divergence the smaller of the byte-based count and the previous estimate is expected,
    // unlike an extension, where the previous estimate is a lower bound.
    EXPECT_EQ(
        r.expectedCacheableTokens,
        std::min<int64_t>((static_cast<int64_t>(previous.canonicalBytes.size()) + 3) / 4, previous.estimatedTokens));
    EXPECT_EQ(r.fixSuggestion, fix(c.cause, ProviderKind::anthropic, c.path));
  }
}

// The mirror image of PrefixExtension, with the shorter prompt coming second. Reporting the point
// where the current prompt ends as a divergence would blame the history for a plain retry. The
// lifetime still comes from the previous prompt: with "1h" there, 301 s is a hit.
TEST(PrefixDiffEngineTest, StrictPrefixOfThePreviousIsJudgedAsAnExtension) {
  // A retry, a rewind, or a new conversation that starts like the last one:
  // everything the current prompt holds was cached by the previous turn.
  const CacheBreakpoint oneHour{"system.cache_control", "ephemeral", "1h"};
  const struct {
    const char* name;
    PromptSpec previous;
    PromptSpec current;
    std::optional<TokenUsage> usage;
    RootCause::Value cause;
    std::optional<std::string> before;
    std::optional<std::string> after;
  } cases[] = {
      {"within the lifetime", {}, {}, std::nullopt, RootCause::cacheHit, std::nullopt, std::nullopt},
      {"read from cache",
       {},
       {},
       usage(ProviderKind::anthropic, 5, 0, 40),
       RootCause::cacheHit,
       std::nullopt,
       std::nullopt},
      {"lifetime ran out",
       {},
       {.timestamp = after(301)},
       std::nullopt,
       RootCause::ttlExpired,
       "elapsed=301s (limit=300s)",
       "TTL expired"},
      {"ran out, nothing read",
       {},
       {.timestamp = after(301)},
       usage(ProviderKind::anthropic, 50, 0, 0),
       RootCause::ttlExpired,
       "elapsed=301s (limit=300s)",
       "cache_read_tokens=0"},
      {"lifetime of the previous",
       {.breakpoints = {oneHour}},
       {.timestamp = after(301)},
       std::nullopt,
       RootCause::cacheHit,
       std::nullopt,
       std::nullopt},
      {"large without a breakpoint",
       {},
       {.estimatedTokens = 3000},
       std::nullopt,
       RootCause::missingCacheBreakpoint,
       std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    PromptSpec previousSpec = c.previous;
    previousSpec.messages = {"first", "second"};
    const CanonicalPrompt previous = make(previousSpec);
    PromptSpec currentSpec = c.current;
    // Overwrites the row's messages on this side, as on the previous one, so the strict prefix
    // relation holds for all rows.
    currentSpec.messages = {"first"};
    const CanonicalPrompt current = make(currentSpec);
    const int64_t Cn = static_cast<int64_t>(current.canonicalBytes.size());
    // Guards the premise. If the canonical form gained a trailer or a segment count, the current
    // bytes would stop being a prefix and the checks below would test something else.
    ASSERT_EQ(previous.canonicalBytes.substr(0, current.canonicalBytes.size()), current.canonicalBytes) << c.name;
    const PrefixDiffResult r = D::diagnose(&previous, current, c.usage);
    EXPECT_EQ(r.rootCause, c.cause) << c.name;
    EXPECT_EQ(r.firstDivergentByteOffset, std::nullopt) << c.name;
    EXPECT_EQ(r.sharedPrefixBytes, Cn) << c.name;
    EXPECT_EQ(r.previousBytesCount, static_cast<int64_t>(previous.canonicalBytes.size())) << c.name;
    EXPECT_EQ(r.currentBytesCount, Cn) << c.name;
    EXPECT_EQ(r.beforeSnippet, c.before) << c.name;
    EXPECT_EQ(r.afterSnippet, c.after) << c.name;
    if (c.cause == RootCause::missingCacheBreakpoint) {
      EXPECT_EQ(r.divergentJsonPath, "tools[1].cache_control") << c.name;
    }
    // The cache held the current prompt, never more.
    EXPECT_LE(r.expectedCacheableTokens, std::max(current.estimatedTokens, (Cn + 3) / 4)) << c.name;
  }

  // Cut inside a segment (no spans of its own), the same.
  const CanonicalPrompt previous = make({.messages = {"first", "second"}});
  // Copying keeps time and model equal, so only the cut matters. Three bytes off the end leave the
  // last message incomplete, and clearing spans and segments removes those that would describe
  // text no longer there.
  CanonicalPrompt current = previous;
  current.canonicalBytes.resize(previous.canonicalBytes.size() - 3);
  current.spans.clear();
  current.segments.clear();
  const PrefixDiffResult r = D::diagnose(&previous, current, std::nullopt);
  EXPECT_EQ(r.rootCause, RootCause::cacheHit);
  EXPECT_EQ(r.firstDivergentByteOffset, std::nullopt);
  EXPECT_EQ(r.sharedPrefixBytes, static_cast<int64_t>(current.canonicalBytes.size()));
}

// When a request carries previous_response_id, its input holds just the new items, while the
// earlier ones stay with the provider. Comparing that input with the full history would report a
// mutation on each such turn, so only the instructions and tools are compared. A change in those
// is still reported, and so is an expired lifetime.
TEST(PrefixDiffEngineTest, ProviderHeldHistoryIsComparedUpToItsInstructionsAndTools) {
  // Arguments are pasted into the JSON unescaped, so they must already be valid JSON fragments.
  // The result of extract is dereferenced unchecked, which requires a body it accepts. The last
  // argument is in seconds after kT0.
  auto responses = [](const std::string& instructions, const std::string& tools, const std::string& input, bool held,
                      double at) {
    std::string body = R"({"model":"gpt-4.1","instructions":")" + instructions + R"(","tools":[)" + tools +
                       R"(],"input":[)" + input + "]";
    // This single field separates the held case from the "full history expected" row, whose body
    // is otherwise identical to the first one.
    if (held)
      body += R"(,"previous_response_id":"resp_1")";
    body += "}";
    return *CanonicalPromptExtractor::extract(ProviderKind::openai, "/v1/responses", body, {}, after(at));
  };
  const std::string tools = R"({"type":"function","name":"get_weather"},{"type":"function","name":"get_time"})";
  const std::string history = R"({"role":"user","content":"weather?"},{"type":"function_call","name":"get_weather"})";
  const std::string newInput = R"({"type":"function_call_output","output":"Sunny"})";
  const CanonicalPrompt previous = responses("Be brief.", tools, history, false, 0);
  // A changed tool is located down to its field, tools[1].name, while a dropped tool has no
  // counterpart to look into and is reported as tools[1]. In the last row even 541 cached tokens
  // do not hide the divergence, because the bytes really differ.
  const struct {
    const char* name;
    CanonicalPrompt current;
    std::optional<TokenUsage> usage;
    RootCause::Value cause;
    std::optional<std::string> path;
  } cases[] = {
      {"read from cache", responses("Be brief.", tools, newInput, true, 5), usage(ProviderKind::openai, 614, 0, 541),
       RootCause::cacheHit, std::nullopt},
      {"no usage", responses("Be brief.", tools, newInput, true, 5), std::nullopt, RootCause::cacheHit, std::nullopt},
      {"lifetime ran out", responses("Be brief.", tools, newInput, true, 301), usage(ProviderKind::openai, 614, 0, 0),
       RootCause::ttlExpired, "cache_control.ttl"},
      {"a tool changed",
       responses("Be brief.", R"({"type":"function","name":"get_weather"},{"type":"function","name":"get_date"})",
                 newInput, true, 5),
       usage(ProviderKind::openai, 614, 0, 0), RootCause::toolOrderDrift, "tools[1].name"},
      {"a tool dropped", responses("Be brief.", R"({"type":"function","name":"get_weather"})", newInput, true, 5),
       usage(ProviderKind::openai, 614, 0, 0), RootCause::toolOrderDrift, "tools[1]"},
      {"other instructions", responses("Translate into French, politely and at length.", tools, newInput, true, 5),
       usage(ProviderKind::openai, 614, 0, 0), RootCause::modelOrSystemSwitch, "instructions"},
      // Without the marker the new input is a divergence from the history.
      {"full history expected", responses("Be brief.", tools, newInput, false, 5),
       usage(ProviderKind::openai, 614, 0, 541), RootCause::midHistoryMutation, "input[0]"},
  };
  for (const auto& c : cases) {
    const PrefixDiffResult r = D::diagnose(&previous, c.current, c.usage);
    EXPECT_EQ(r.rootCause, c.cause) << c.name;
    EXPECT_EQ(r.divergentJsonPath, c.path) << c.name;
    EXPECT_EQ(r.previousBytesCount, static_cast<int64_t>(previous.canonicalBytes.size())) << c.name;
    EXPECT_EQ(r.currentBytesCount, static_cast<int64_t>(c.current.canonicalBytes.size())) << c.name;
    // Only the part before the messages is counted as shared, even though the expected tokens also
    // include the history that the provider holds.
    if (c.cause == RootCause::cacheHit || c.cause == RootCause::ttlExpired) {
      EXPECT_EQ(r.firstDivergentByteOffset, std::nullopt) << c.name;
      EXPECT_EQ(r.sharedPrefixBytes, D::detail::leadingStaticBytes(c.current)) << c.name;
      EXPECT_GE(r.expectedCacheableTokens, previous.estimatedTokens) << c.name; // the held history counts
    }
  }
  // Pins down where the static part ends: no message header lies inside it, and one starts at the
  // very next byte. The 9 is the length of "[message]".
  const int64_t staticBytes = D::detail::leadingStaticBytes(previous);
  EXPECT_EQ(previous.canonicalBytes.substr(0, static_cast<size_t>(staticBytes)).find("[message]"), std::string::npos);
  EXPECT_EQ(previous.canonicalBytes.substr(static_cast<size_t>(staticBytes), 9), "[message]");
}

// The divergent offset is turned into a path through the spans of the current prompt. With those
// gone, the previous prompt's spans serve, which works because both sides are identical up to that
// offset.
TEST(PrefixDiffEngineTest, DivergenceLookupFallsBackToThePreviousThenToPrompt) {
  const CanonicalPrompt previous = make({});
  CanonicalPrompt current = make({.messages = {"other"}});
  current.spans.clear();
  current.segments.clear();
  EXPECT_EQ(D::diagnose(&previous, current, std::nullopt).divergentJsonPath, "messages[0].content");

  // With no spans on either side there is no role to classify by, so the path becomes the generic
  // "prompt" and the cause midHistoryMutation.
  CanonicalPrompt bare = previous;
  bare.spans.clear();
  bare.segments.clear();
  const PrefixDiffResult r = D::diagnose(&bare, current, std::nullopt);
  EXPECT_EQ(r.divergentJsonPath, "prompt");
  EXPECT_EQ(r.rootCause, RootCause::midHistoryMutation);
}

// A system change counts as dynamic content if the two texts are similar or if a date-like pattern
// lies in the part that differs. Similarity alone is enough, as the second row has no date. Only
// texts that are unlike each other and show no pattern count as a switch, which the last two rows
// separate by altering nothing but the date's look.
TEST(PrefixDiffEngineTest, SystemDivergenceClassification) {
  const struct {
    const char* name;
    std::string before;
    std::string after;
    RootCause::Value cause;
  } cases[] = {
      {"embedded date-time", "You are an agent. Now: 2024-05-01T10:00:00Z. Be careful with files.",
       "You are an agent. Now: 2024-05-01T10:05:13Z. Be careful with files.", RootCause::dynamicTimestampInSystem},
      {"similar but static", "You are a helpful assistant for the billing team at Acme.",
       "You are a helpful assistant for the support team at Acme.", RootCause::dynamicTimestampInSystem},
      {"entirely different", "Translate everything into French, politely.",
       "You review Rust code for memory safety issues.", RootCause::modelOrSystemSwitch},
      // The date follows a line break: the snippets show it after "\n" where no word boundary
      // is, so only the raw difference window finds it.
      {"date after a line break", "Alpha beta gamma delta epsilon\n2024-05-01T10:00:00Z",
       "Completely other words here ok\n2024-06-01T10:00:00Z", RootCause::dynamicTimestampInSystem},
      {"same shape without a date", "Alpha beta gamma delta epsilon\nzzzz-05-01Tqq:00:00Z",
       "Completely other words here ok\nzzzz-06-01Tqq:00:00Z", RootCause::modelOrSystemSwitch},
  };
  for (const auto& c : cases) {
    const CanonicalPrompt previous = make({.system = c.before});
    const CanonicalPrompt current = make({.system = c.after});
    const PrefixDiffResult r = D::diagnose(&previous, current, std::nullopt);
    EXPECT_EQ(r.rootCause, c.cause) << c.name;
    EXPECT_EQ(r.divergentJsonPath, "system") << c.name;
  }
  // The snippet writes the line break as a backslash and the letter n. That n touches the 2 of
  // 2024, so no word boundary remains and the date is missed. The next check runs on the raw text,
  // where the real line break provides the boundary.
  EXPECT_FALSE(D::matchesDynamicPattern(D::extractUTF8Snippet("x\n2024-05-01T10:00:00Z", 0, 48)));
  EXPECT_TRUE(D::detail::matchesDynamicPatternInDifference("A\n2024-05-01T10:00:00Z", "B\n2024-06-01T10:00:00Z"));
}

// The bytes part inside a segment header, where the two sides belong to different roles. Going by
// the previous role would blame the tools; the current role names the message that now stands
// there.
TEST(PrefixDiffEngineTest, HeaderDivergenceIsClassifiedByTheCurrentRole) {
  // "[tools]" in the previous prompt against "[message]" in the current one.
  const CanonicalPrompt previous = make({.system = "", .tools = {"t"}, .messages = {}});
  const CanonicalPrompt current = make({.system = "", .tools = {}, .messages = {"m"}});
  const PrefixDiffResult r = D::diagnose(&previous, current, std::nullopt);
  // "[tools]" and "[message]" share only the opening bracket. An offset inside the header belongs
  // to no field, so the path ends at messages[0].
  EXPECT_EQ(r.firstDivergentByteOffset, 1);
  EXPECT_EQ(r.rootCause, RootCause::midHistoryMutation);
  EXPECT_EQ(r.divergentJsonPath, "messages[0]");
}

// The smaller of the byte-based count and an estimate of 0 would be 0, so the result is raised to
// 1.
TEST(PrefixDiffEngineTest, DivergenceExpectsAtLeastOneToken) {
  CanonicalPrompt previous = make({.messages = {"a"}});
  previous.estimatedTokens = 0;
  const CanonicalPrompt current = make({.messages = {"b"}});
  EXPECT_EQ(D::diagnose(&previous, current, std::nullopt).expectedCacheableTokens, 1);
}

// Covers empty input, equal strings, one string being a prefix of the other, and a late mismatch
// at 997 of 1000 bytes. Each pair runs in both orders, since the result must not depend on which
// string is shorter.
TEST(PrefixDiffEngineTest, LongestCommonPrefix) {
  const std::string long1(1000, 'x');
  std::string long2 = long1;
  long2[997] = 'y';
  const struct {
    std::string a, b;
    int64_t length;
  } cases[] = {{"", "abc", 0},
               {"abc", "", 0},
               {"abc", "abc", 3},
               {"abcdefghij", "abcdefghiX", 9},
               {"abcdefgh", "abcdefghi", 8},
               {long1, long2, 997},
               {long1, long1 + "z", 1000},
               {"a", "b", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(D::longestCommonPrefixLength(c.a, c.b), c.length);
    EXPECT_EQ(D::longestCommonPrefixLength(c.b, c.a), c.length);
  }
  // Moves a single mismatch through each position of a 40-byte string, so an implementation that
  // compares several bytes at a time must still report the exact byte.
  for (size_t at = 0; at < 40; ++at) {
    std::string a(40, 'q'), b(40, 'q');
    b[at] = 'r';
    EXPECT_EQ(D::longestCommonPrefixLength(a, b), static_cast<int64_t>(at));
  }
}

// The window runs from around - radius up to, not including, around + radius, and is clamped to
// the data: 500 with 48 gives bytes 452 to 547, and 5000 with 3 gives the last three. An ellipsis
// marks each side where data was left out, so an empty window in the middle yields "......". A
// negative radius acts as 0. The rows with the int64_t maximum require that the sum does not
// overflow.
TEST(PrefixDiffEngineTest, Snippets) {
  std::string thousand;
  for (int i = 0; i < 100; ++i)
    thousand += "0123456789";
  // In the last row "éé" is the bytes C3 A9 C3 A9, and the window from 1 to 3 holds A9 C3, two
  // halves of different characters. Both are dropped, leaving only the ellipses.
  const struct {
    std::string data;
    int64_t around, radius;
    std::string snippet;
  } cases[] = {
      {"", 5, 48, ""},
      {"0123456789", 5, 48, "0123456789"},
      {thousand, 500, 48, "..." + thousand.substr(452, 96) + "..."},
      {thousand, 0, 3, "012..."},
      {thousand, 5000, 3, "...789"},
      {thousand, -7, 2, "01..."},
      {"ab\ncd\r\nef", 4, 48, "ab\\ncd\\nef"},
      {"0123456789", 5, -4, "......"},
      {"0123456789", 5, 0, "......"},
      {"0123456789", 5, std::numeric_limits<int64_t>::max(), "0123456789"},
      {"0123456789", std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max(), "0123456789"},
      // Cut inside "é" (C3 A9) on both edges: the snippet keeps whole characters.
      {"\xC3\xA9xyz\xC3\xA9", 3, 2, "...xyz..."},
      {"\xC3\xA9\xC3\xA9", 1, 1, "\xC3\xA9..."},
      {"\xC3\xA9\xC3\xA9", 2, 1, "......"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(D::extractUTF8Snippet(c.data, c.around, c.radius), c.snippet) << c.data.substr(0, 12);
}

// The ratio is the number of matching characters over the length of the longer string, so abc
// against abd gives 2/3. Two empty strings are defined as equal, which avoids dividing zero by
// zero.
TEST(PrefixDiffEngineTest, SimilarityRatio) {
  EXPECT_EQ(D::stringSimilarityRatio("", ""), 1.0);
  EXPECT_DOUBLE_EQ(D::stringSimilarityRatio("abc", "abd"), 2.0 / 3.0);
  // An inserted character must not spoil the match behind it; comparing position by position would
  // give only 1/3.
  EXPECT_DOUBLE_EQ(D::stringSimilarityRatio("aXa", "aa"), 2.0 / 3.0);
  // Each character may be matched once: two of four, even though "aa" is both the start and the
  // end of "aaaa".
  EXPECT_DOUBLE_EQ(D::stringSimilarityRatio("aaaa", "aa"), 0.5);
  EXPECT_EQ(D::stringSimilarityRatio("abc", ""), 0.0);
  EXPECT_EQ(D::stringSimilarityRatio("same", "same"), 1.0);
}

// The rows come in pairs around each limit. An id value needs four characters, so abcd matches and
// abc does not, and key names ignore case. Numbers like 1712345678 match while 1512345678 does
// not, and the year 2024 matches while 1999 does not. A time or date must start at a word
// boundary, which is why x12:34:56 fails, as does a date right after an escaped line break.
TEST(PrefixDiffEngineTest, DynamicPatterns) {
  const struct {
    const char* text;
    bool matches;
  } cases[] = {
      {"", false},
      {"request_id=abcd", true},
      {"request_id=abc", false},
      {"TRACE_ID: 1234", true},
      {"Nonce = ABCD", true},
      {"x12:34:56", false},
      {"at 12:34:56", true},
      {"at 12:34:56.789 sharp", true},
      {"ts=1712345678", true},
      {"ms 1712345678123", true},
      {"id 1512345678", false},
      {"uuid 123e4567-e89b-12d3-a456-426614174000", true},
      {"date 2024-05-01", true},
      {"stamp 2024/05/01 12:00:00", true},
      {"version 1999-05-01", false},
      {"...\\n2024-05-01", false},
      {"plain words only", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(D::matchesDynamicPattern(c.text), c.matches) << c.text;
}

} // namespace
} // namespace quillbrook
