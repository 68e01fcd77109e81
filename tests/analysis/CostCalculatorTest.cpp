/*
 * Checks how token counts become dollars: the price catalog, the lookup from a free-form model
 * name and provider to a price row, and the split into actual, saved, wasted and baseline cost.
 * The lookup accepts the untidy spellings that normalising handles, and the price it finds drives
 * calculate. The resulting breakdown then goes through JSON, equality and hashing. The catalog,
 * built once, is the only state the tests have in common.
 */
#include "analysis/CostCalculator.h"

#include "support/Error.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace quillbrook {
namespace {

namespace C = CostCalculator;

TEST(CostCalculatorTest, CatalogRows) {
  const auto& rows = C::catalog();
  // Asserted first because the rows below index up to 19; a shorter catalog ends the test here
  // instead of being read past its end.
  ASSERT_EQ(rows.size(), 20u);
  const struct {
    size_t row;
    const char* name;
    double in, write, write1h, read, out;
  } spot[] = {
      {0, "claude-opus-4", 15.0, 18.75, 30.0, 1.5, 75.0}, {1, "claude-sonnet-4", 3.0, 3.75, 6.0, 0.3, 15.0},
      {2, "claude-haiku-4-5", 1.0, 1.25, 2.0, 0.1, 5.0},  {3, "claude-3-5-haiku", 0.8, 1.0, 1.6, 0.08, 4.0},
      {7, "gpt-4.1-nano", 0.1, 0.1, 0.1, 0.025, 0.4},     {10, "o4-mini", 1.1, 1.1, 1.1, 0.275, 4.4},
      {11, "o3-mini", 1.1, 1.1, 1.1, 0.55, 4.4},          {17, "gemini-2.5-pro", 1.25, 1.25, 1.25, 0.3125, 10.0},
      {18, "deepseek-r1", 0.55, 0.55, 0.55, 0.14, 2.19},  {19, "deepseek-v3", 0.27, 0.27, 0.27, 0.07, 1.1},
  };
  // One comparison covers the name and the five prices. In the claude rows a write costs 1.25
  // times the input price and a one-hour write twice it (15.0, 18.75, 30.0); the other rows here
  // repeat the input price for both.
  for (const auto& s : spot) {
    EXPECT_EQ(rows[s.row].pricing, ModelPricing(s.name, s.in, s.write, s.write1h, s.read, s.out)) << s.name;
  }
  EXPECT_EQ(rows[18].patterns.front(), "deepseek-reasoner");
  EXPECT_EQ(&C::catalog(), &rows); // built once
}

TEST(CostCalculatorTest, NormalizesModelNames) {
  // Outer whitespace goes, letters are lower-cased and only the text after the last slash stays,
  // so a name ending in a slash becomes empty. A date suffix is kept.
  EXPECT_EQ(C::normalizeModelName(" Anthropic/Claude-Sonnet-4-20250514 "), "claude-sonnet-4-20250514");
  EXPECT_EQ(C::normalizeModelName("openrouter/openai/gpt-4o-mini"), "gpt-4o-mini");
  EXPECT_EQ(C::normalizeModelName("\tGPT-4O-MINI\n"), "gpt-4o-mini");
  EXPECT_EQ(C::normalizeModelName("model/"), "");
  EXPECT_EQ(C::normalizeModelName("\xE2\x84\xAA"
                                  "imi"),
            "kimi"); // Kelvin sign lower-cases to k
}

TEST(CostCalculatorTest, PriceLookup) {
  // A known pattern matches even inside a longer word (foo3 gives o3), and flash-lite must not be
  // taken for flash. An unmatched name gets a default row under openai, gemini or anthropic; under
  // openrouter or custom it keeps its raw spelling, or becomes unknown when empty.
  const struct {
    const char* model;
    ProviderKind::Value provider;
    const char* canonical;
  } cases[] = {
      {"claude-sonnet-4-5", ProviderKind::anthropic, "claude-sonnet-4"},
      {"claude-sonnet-4-20250514", ProviderKind::openrouter, "claude-sonnet-4"},
      {"gpt-4o-2024-08-06", ProviderKind::openai, "gpt-4o"},
      {"o3-pro", ProviderKind::openai, "o3"},
      {"gpt-5-codex", ProviderKind::custom, "gpt-5"},
      {"gemini-2.0-flash-001", ProviderKind::gemini, "gemini-2.5-flash"},
      {"gemini-2.0-flash-lite", ProviderKind::gemini, "gemini-2.5-flash-lite"},
      {"  GPT-4O-MINI ", ProviderKind::openai, "gpt-4o-mini"},
      {"foo3", ProviderKind::custom, "o3"},
      {"claude-haiku-4-5-latest", ProviderKind::anthropic, "claude-haiku-4-5"},
      {"deepseek-reasoner", ProviderKind::custom, "deepseek-r1"},
      {"claude-3-5-sonnet", ProviderKind::anthropic, "claude-sonnet-4"},
      {"claude-3-5-sonnet", ProviderKind::openrouter, "claude-3-5-sonnet"},
      {"mistralai/Mistral-Large", ProviderKind::custom, "mistralai/Mistral-Large"},
      {"something", ProviderKind::openai, "gpt-4.1"},
      {"something", ProviderKind::gemini, "gemini-2.5-pro"},
      {"", ProviderKind::anthropic, "claude-sonnet-4"},
      {"", ProviderKind::custom, "unknown"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(C::pricing(c.model, c.provider).canonicalModelName, c.canonical) << c.model;
  EXPECT_EQ(C::pricing("", ProviderKind::custom), ModelPricing("unknown", 2.0, 2.0, 2.0, 0.5, 8.0));
}

TEST(CostCalculatorTest, WorkedExamples) {
  // Input is counted differently: anthropic's 100 excludes the 5000 cached tokens, while openai's
  // 7100 includes them and leaves 2100 at the full price.
  const TokenUsage anthropic(ProviderKind::anthropic, 100, 2000, 5000, 500);
  const TokenUsage openai(ProviderKind::openai, 7100, 0, 5000, 200);
  const struct {
    const char* name;
    TokenUsage usage;
    const char* model;
    RootCause::Value cause;
    std::optional<int64_t> expected;
    bool oneHour;
    double actual, saved, wasted, baseline;
  } cases[] = {
      {"a", anthropic, "claude-sonnet-4-5", RootCause::cacheHit, 5000, false, 0.0168, 0.0135, 0, 0.0288},
      {"b", anthropic, "claude-sonnet-4-5", RootCause::midHistoryMutation, 6000, false, 0.0168, 0.0135, 0.00717,
       0.0288},
      {"c", anthropic, "claude-sonnet-4-5", RootCause::midHistoryMutation, 6000, true, 0.0213, 0.0135, 0.01167, 0.0288},
      {"d", openai, "gpt-4o-mini", RootCause::toolOrderDrift, 1000, false, 0.00081, 0.000375, 0.000075, 0.001185},
      {"e", openai, "gpt-4o-mini", RootCause::toolOrderDrift, std::nullopt, false, 0.00081, 0.000375, 0.0001575,
       0.001185},
  };
  // Case a costs 300 + 7500 + 1500 + 7500 = 16800 millionths of a dollar; its baseline prices all
  // 7100 prompt tokens as plain input, 21300 + 7500 = 28800. The expected count only caps the
  // waste: d charges 1000 of the 2100 uncached tokens, e all 2100, and in b 6000 is above the 2100
  // there are.
  for (const auto& c : cases) {
    const CostBreakdown cost = C::calculate(c.usage, c.model, c.cause, c.expected, c.oneHour);
    EXPECT_DOUBLE_EQ(cost.actualUSD, c.actual) << c.name;
    EXPECT_DOUBLE_EQ(cost.savedUSD, c.saved) << c.name;
    EXPECT_DOUBLE_EQ(cost.wastedUSD, c.wasted) << c.name;
    EXPECT_DOUBLE_EQ(cost.uncachedBaselineUSD, c.baseline) << c.name;
  }
  // The exact grouping of case b's waste, as the catalog prices give it.
  EXPECT_EQ(C::calculate(anthropic, "claude-sonnet-4-5", RootCause::midHistoryMutation, 6000, false).wastedUSD,
            ((3.75 - 0.3) * 2000.0 + (3.0 - 0.3) * 100.0) / 1000000.0);
}

TEST(CostCalculatorTest, WasteAndSavingClamps) {
  const TokenUsage anthropic(ProviderKind::anthropic, 100, 2000, 5000, 500);
  for (RootCause cause : RootCause::allCases()) {
    if (cause == RootCause::cacheHit) {
      EXPECT_EQ(C::calculate(anthropic, "claude-opus-4", cause, 99999, true).wastedUSD, 0.0);
    }
  }
  // An expected count of zero or less gives no waste instead of a negative one.
  for (int64_t expected : {0, -5})
    EXPECT_EQ(C::calculate(anthropic, "claude-opus-4", RootCause::ttlExpired, expected, false).wastedUSD, 0.0);

  // The negative count reaches the arithmetic: the saving would be -0.0027 and is raised to 0,
  // while the actual cost stays at -0.0003.
  const TokenUsage negativeRead = TokenUsage::unclamped(ProviderKind::anthropic, 0, 0, -1000, 0);
  const CostBreakdown odd = C::calculate(negativeRead, "claude-sonnet-4", RootCause::ttlExpired, std::nullopt, false);
  EXPECT_EQ(odd.savedUSD, 0.0);
  EXPECT_LT(odd.actualUSD, 0.0); // actual and baseline are not clamped

  const TokenUsage huge(ProviderKind::anthropic, std::numeric_limits<int64_t>::max(),
                        std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max(), 0);
  const CostBreakdown big = C::calculate(huge, "claude-opus-4", RootCause::ttlExpired, std::nullopt, true);
  EXPECT_TRUE(std::isfinite(big.actualUSD));
  EXPECT_GE(big.wastedUSD, 0.0);
}

TEST(CostCalculatorTest, OneHourWritesUseTheOneHourPrice) {
  // One million tokens make the cost equal the price per million. The waste is the write price
  // less the read price: 30.0 - 1.5 = 28.5.
  const TokenUsage writes(ProviderKind::anthropic, 0, 1000000, 0, 0);
  EXPECT_DOUBLE_EQ(C::calculate(writes, "claude-opus-4", RootCause::ttlExpired, std::nullopt, false).actualUSD, 18.75);
  EXPECT_DOUBLE_EQ(C::calculate(writes, "claude-opus-4", RootCause::ttlExpired, std::nullopt, true).actualUSD, 30.0);
  EXPECT_DOUBLE_EQ(C::calculate(writes, "claude-opus-4", RootCause::ttlExpired, std::nullopt, true).wastedUSD, 28.5);
}

TEST(CostCalculatorTest, RecordsCompareAndRoundTrip) {
  // Without a one-hour price the constructor takes the plain write price. The JSON reader is
  // stricter: at the end of this test the missing member throws.
  const ModelPricing withDefault("m", 1.0, 2.0, std::nullopt, 0.1, 4.0);
  EXPECT_EQ(withDefault.cacheWrite1hPerMillion, 2.0);
  const CostBreakdown cost = C::calculate(TokenUsage(ProviderKind::openai, 7100, 0, 5000, 200), "gpt-4o-mini",
                                          RootCause::toolOrderDrift, 1000, false);
  const nlohmann::json j = toJSON(cost);
  EXPECT_EQ(j["pricing"].size(), 6u);
  EXPECT_EQ(costBreakdownFromJSON(nlohmann::json::parse(j.dump())), cost);
  EXPECT_EQ(std::hash<CostBreakdown>{}(costBreakdownFromJSON(j)), std::hash<CostBreakdown>{}(cost));

  CostBreakdown withNaN = cost;
  withNaN.actualUSD = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(withNaN, withNaN);
  EXPECT_THROW((void)toJSON(withNaN), Error);

  CostBreakdown negZero = cost;
  // -0.0 equals 0.0 although the bits differ, so the hash has to treat them alike to stay
  // consistent with equality.
  negZero.wastedUSD = -0.0;
  CostBreakdown posZero = cost;
  posZero.wastedUSD = 0.0;
  EXPECT_EQ(negZero, posZero);
  EXPECT_EQ(std::hash<CostBreakdown>{}(negZero), std::hash<CostBreakdown>{}(posZero));

  nlohmann::json missing = j;
  missing["pricing"].erase("cacheWrite1hPerMillion");
  EXPECT_THROW((void)costBreakdownFromJSON(missing), Error);
}

} // namespace
} // namespace quillbrook
