/*
 * Checks the causes' raw strings, labels, titles and JSON form, then the remediation text that is
 * built from a cause, a provider and an optional path. The remediation table holds whole texts and
 * compares them exactly, so a change of wording in the tested code needs the same change here. Its
 * rows also show which inputs matter to which cause: some texts quote the path, one cause picks
 * its advice by provider, and others ignore both.
 */
#include "analysis/RootCause.h"

#include "support/Error.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quillbrook {
namespace {

TEST(RootCauseTest, CasesTitlesAndRawValues) {
  const auto all = RootCause::allCases();
  // The count and both ends are fixed, so adding a cause, or moving the first or last one, fails
  // here until the test is updated.
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(all.front(), RootCause::dynamicTimestampInSystem);
  EXPECT_EQ(all.back(), RootCause::cacheHit);
  for (RootCause cause : all) {
    EXPECT_EQ(RootCause::fromRawValue(cause.rawValue()), cause);
    // The short label is the raw value itself, so renaming a raw value also renames the label.
    EXPECT_EQ(cause.shortLabel(), cause.rawValue());
    EXPECT_EQ(cause.isHealthy(), cause == RootCause::cacheHit);
  }
  EXPECT_FALSE(RootCause::fromRawValue("cachehit").has_value());
  EXPECT_FALSE(RootCause::fromRawValue("").has_value());
  EXPECT_EQ(RootCause(RootCause::toolOrderDrift).title(), "Tool Array Order / Definition Drift");
  EXPECT_EQ(RootCause(RootCause::missingCacheBreakpoint).title(), "Missing Cache Breakpoint (>1024 Tokens)");
  EXPECT_EQ(RootCause(RootCause::ttlExpired).title(), "Prompt Cache TTL Expired (>5m)");
  EXPECT_EQ(RootCause(RootCause::cacheHit).title(), "Prefix Cache Hit");
  EXPECT_EQ(toJSON(RootCause(RootCause::ttlExpired)), nlohmann::json("ttlExpired"));
  EXPECT_EQ(rootCauseFromJSON(nlohmann::json("midHistoryMutation")), RootCause::midHistoryMutation);
  // The stored form is "ttlExpired"; a difference in capitals alone makes decoding throw.
  EXPECT_THROW((void)rootCauseFromJSON(nlohmann::json("TTLExpired")), Error);
}

TEST(RootCauseTest, RemediationTexts) {
  using P = ProviderKind;
  // An absent path and an empty one are different inputs. For toolOrderDrift, nullopt falls back
  // to the word `prompt`, while "" is quoted as it stands and leaves an empty pair of backticks.
  // For missingCacheBreakpoint the provider decides: anthropic and openrouter get the
  // `cache_control` advice, openai and custom the `prompt_cache_key` advice, gemini its own text,
  // and the path "ignored" does not show up in the result.
  const struct {
    RootCause::Value cause;
    ProviderKind::Value provider;
    // The views point at string literals, which live for the whole program, so the table needs no
    // owned strings.
    std::optional<std::string_view> path;
    const char* text;
  } cases[] = {
      {RootCause::dynamicTimestampInSystem, P::anthropic, "system[0].text",
       "Move volatile timestamps, UUIDs, or session nonces out of `system[0].text` into the trailing user turn:\n"
       "// Before: system = \"You are an agent. Now: \\(ISO8601DateFormatter().string(from: .now))\"\n"
       "// After:  keep system static; append \"[Context: time=\\(now)]\" to the newest user message."},
      {RootCause::toolOrderDrift, P::openai, std::nullopt,
       "Deterministically sort `tools` by name before serializing the request body (`prompt`):\n"
       "// Swift/TS/Python: tools.sort { $0.name < $1.name }  # or tools = sorted(tools, key=lambda t: t[\"name\"])"},
      {RootCause::toolOrderDrift, P::openai, "",
       "Deterministically sort `tools` by name before serializing the request body (``):\n"
       "// Swift/TS/Python: tools.sort { $0.name < $1.name }  # or tools = sorted(tools, key=lambda t: t[\"name\"])"},
      {RootCause::midHistoryMutation, P::gemini, "messages[3].content[0].text",
       "Keep `messages` strictly append-only prior to cache breakpoints (`messages[3].content[0].text` mutated "
       "earlier history).\n"
       "Avoid mutating or sliding-window truncating early turns in-place; flush summarization only at segment "
       "boundaries."},
      {RootCause::missingCacheBreakpoint, P::anthropic, "ignored",
       "Prompt exceeds 1024 tokens without an explicit `cache_control` breakpoint. Add on the last static block:\n"
       "\"cache_control\": { \"type\": \"ephemeral\" }"},
      {RootCause::missingCacheBreakpoint, P::openrouter, std::nullopt,
       "Prompt exceeds 1024 tokens without an explicit `cache_control` breakpoint. Add on the last static block:\n"
       "\"cache_control\": { \"type\": \"ephemeral\" }"},
      {RootCause::missingCacheBreakpoint, P::openai, std::nullopt,
       "Prompt exceeds 1024 tokens with 0 cached tokens. Ensure `prompt_cache_key` is stable and static "
       "instructions lead the prompt."},
      {RootCause::missingCacheBreakpoint, P::custom, "x",
       "Prompt exceeds 1024 tokens with 0 cached tokens. Ensure `prompt_cache_key` is stable and static "
       "instructions lead the prompt."},
      {RootCause::missingCacheBreakpoint, P::gemini, std::nullopt,
       "Large prompt (>1024 tokens) saw 0 cached tokens. Pin the static prefix with Gemini `cachedContents` or keep "
       "prefix byte-identical."},
      {RootCause::ttlExpired, P::gemini, "x",
       "Gap between identical-prefix turns exceeded the 5-minute ephemeral cache TTL.\n"
       "For Anthropic, upgrade long-lived breakpoints to `\"cache_control\": { \"type\": \"ephemeral\", \"ttl\": "
       "\"1h\" }` or batch turns within 5m."},
      {RootCause::modelOrSystemSwitch, P::anthropic, "model",
       "Model or complete system prompt changed at `model`, resetting the prefix cache namespace.\n"
       "Keep secondary sub-tasks (summarization/routing) on a separate `sessionKey` or dedicated worker pool."},
      {RootCause::cacheHit, P::custom, "x",
       "Prefix cache is healthy; keep static tools, system prompt, and prior turns byte-identical."},
  };
  // Rows carry no label, so a failing one is recognised by the two texts in the failure message.
  for (const auto& c : cases)
    EXPECT_EQ(RootCause(c.cause).remediationSuggestion(c.provider, c.path), c.text);

  // Causes that ignore provider and path give one text.
  for (RootCause::Value cause : {RootCause::ttlExpired, RootCause::cacheHit})
    for (ProviderKind provider : ProviderKind::allCases())
      EXPECT_EQ(RootCause(cause).remediationSuggestion(provider, "p"),
                RootCause(cause).remediationSuggestion(ProviderKind::anthropic, std::nullopt));
}

} // namespace
} // namespace quillbrook
