/*
 * Checks token counts from construction through the derived totals to JSON and back. The
 * constructor raises negative counts to zero, while unclamped values and decoded JSON keep them,
 * so the derived values must cope with negatives and with sums beyond the 64-bit range. How a
 * total is formed depends on the provider, which is why the provider is part of the value and of
 * its equality.
 */
#include "analysis/TokenUsage.h"

#include "support/Error.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace quillbrook {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(TokenUsageTest, InitializerClampsNegativeCounts) {
  const TokenUsage u(ProviderKind::openai, -5, 10, -1, 7);
  EXPECT_EQ(u.rawInputTokens, 0);
  EXPECT_EQ(u.cacheCreationTokens, 10);
  EXPECT_EQ(u.cacheReadTokens, 0);
  EXPECT_EQ(u.outputTokens, 7);
  // Zero usage belongs to the custom provider, so it differs from an all-zero openai value.
  EXPECT_EQ(TokenUsage::zero(), TokenUsage(ProviderKind::custom, 0, 0, 0, 0));
  EXPECT_NE(TokenUsage::zero(), TokenUsage(ProviderKind::openai, 0, 0, 0, 0));
}

TEST(TokenUsageTest, DerivedValuesPerProvider) {
  // For anthropic the three input counts add up: 100 + 2000 + 5000 = 7100. For the other providers
  // here the raw input already includes the cached tokens, so openai's total stays 7100; if the
  // cached counts exceed the raw input, they set the total, as in the gemini row with 100 raw, 500
  // read and a total of 500.
  const struct {
    TokenUsage usage;
    int64_t total;
    // Raw input for anthropic; otherwise raw minus both cache counts, as in 1000 - 300 - 200 =
    // 500, and not below 0 when the cache counts are larger. The subtractions saturate one at a
    // time: kMin - kMin is 0, and 0 - kMin then gives kMax.
    int64_t uncached;
    // Cache reads divided by the total, held at 0.0 when the total is zero or negative or the read
    // count is negative.
    double hitRate;
  } cases[] = {
      {TokenUsage(ProviderKind::anthropic, 100, 2000, 5000, 1), 7100, 100, 5000.0 / 7100.0},
      {TokenUsage(ProviderKind::openai, 7100, 0, 5000, 1), 7100, 2100, 5000.0 / 7100.0},
      {TokenUsage(ProviderKind::gemini, 100, 0, 500, 1), 500, 0, 1.0},
      {TokenUsage(ProviderKind::openrouter, 1000, 300, 200, 1), 1000, 500, 0.2},
      {TokenUsage(ProviderKind::custom, 0, 0, 0, 0), 0, 0, 0.0},
      {TokenUsage(ProviderKind::anthropic, 0, 0, 0, 0), 0, 0, 0.0},
      // Sums saturate instead of overflowing.
      {TokenUsage(ProviderKind::anthropic, kMax, kMax, kMax, 0), kMax, kMax, 1.0},
      {TokenUsage(ProviderKind::openai, 5, kMax, kMax, 0), kMax, 0, 1.0},
      // Decoded values are not clamped: negatives enter as stored.
      {TokenUsage::unclamped(ProviderKind::anthropic, -10, 0, 5, 0), -5, -10, 0.0},
      {TokenUsage::unclamped(ProviderKind::openai, 100, 0, -50, 0), 100, 150, 0.0},
      {TokenUsage::unclamped(ProviderKind::openai, kMin, kMin, kMin, 0), kMin, kMax, 0.0},
      {TokenUsage::unclamped(ProviderKind::openai, kMax, 0, kMin, 0), kMax, kMax, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.usage.totalPromptTokens(), c.total);
    EXPECT_EQ(c.usage.uncachedInputTokens(), c.uncached);
    EXPECT_DOUBLE_EQ(c.usage.cacheHitRate(), c.hitRate);
  }
}

TEST(TokenUsageTest, JSONFormRoundTripsWithoutClamping) {
  const TokenUsage u(ProviderKind::anthropic, 100, 2000, 5000, 500);
  const nlohmann::json j = toJSON(u);
  EXPECT_EQ(
      j,
      nlohmann::json::parse(
          R"({"provider":"anthropic","rawInputTokens":100,"cacheCreationTokens":2000,"cacheReadTokens":5000,"outputTokens":500})"));
  EXPECT_EQ(tokenUsageFromJSON(j), u);
  // Equal values must hash alike, or lookups in unordered containers would miss them.
  EXPECT_EQ(std::hash<TokenUsage>{}(tokenUsageFromJSON(j)), std::hash<TokenUsage>{}(u));

  nlohmann::json negative = j;
  negative["cacheReadTokens"] = -3;
  EXPECT_EQ(tokenUsageFromJSON(negative).cacheReadTokens, -3);
  // A number written with a fraction part is accepted if its value is whole.
  negative["cacheReadTokens"] = 5.0;
  EXPECT_EQ(tokenUsageFromJSON(negative).cacheReadTokens, 5);

  // The count 9223372036854775808 is one above the int64_t maximum, so it must be refused and not
  // wrapped to a negative number. The other texts have a fractional count, a provider in the wrong
  // case, a missing member, a string and a boolean.
  for (
      const char* bad :
      {R"({"provider":"anthropic","rawInputTokens":1.5,"cacheCreationTokens":0,"cacheReadTokens":0,"outputTokens":0})",
       R"({"provider":"Anthropic","rawInputTokens":1,"cacheCreationTokens":0,"cacheReadTokens":0,"outputTokens":0})",
       R"({"provider":"openai","rawInputTokens":1,"cacheCreationTokens":0,"cacheReadTokens":0})",
       R"({"provider":"openai","rawInputTokens":9223372036854775808,"cacheCreationTokens":0,"cacheReadTokens":0,"outputTokens":0})",
       R"({"provider":"openai","rawInputTokens":"1","cacheCreationTokens":0,"cacheReadTokens":0,"outputTokens":0})",
       R"({"provider":"openai","rawInputTokens":true,"cacheCreationTokens":0,"cacheReadTokens":0,"outputTokens":0})"})
    EXPECT_THROW((void)tokenUsageFromJSON(nlohmann::json::parse(bad)), Error) << bad;
}

} // namespace
} // namespace quillbrook
