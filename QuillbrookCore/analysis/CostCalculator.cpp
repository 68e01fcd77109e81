/*
 * Turns a turn's token counts into the actual, saved, wasted and baseline dollars. The cost
 * calculation first asks for a price row; that lookup normalizes the model name, scans the catalog
 * for a contained alias and falls back to a row chosen by provider. The order of the catalog
 * therefore matters twice: the first match wins, and the fallbacks address rows by index.
 */
#include "analysis/CostCalculator.h"

#include "support/Saturating.h"
#include "support/Text.h"

#include <algorithm>
#include <cmath>

namespace quillbrook::CostCalculator {
namespace {

constexpr double kMillion = 1000000.0;

double nonNegative(double v) { return v >= 0 ? v : 0.0; } // NaN and negatives become 0

} // namespace

const std::vector<CatalogEntry>& catalog() {
  // Built on the first call and kept for the life of the program, so references to rows stay
  // valid. Initialization of a local static is thread-safe.
  static const std::vector<CatalogEntry> rows = [] {
    // Five bare doubles follow the name, so a swapped pair compiles without complaint: input,
    // cache write, one-hour cache write, cache read, output, in USD per million tokens.
    auto row = [](std::vector<std::string> aliases, std::string name, double in, double write, double write1h,
                  double read, double out) {
      return CatalogEntry{std::move(aliases), ModelPricing(std::move(name), in, write, write1h, read, out)};
    };
    // More specific aliases stand before the shorter ones they contain.
    return std::vector<CatalogEntry>{
        row({"claude-opus-4", "claude-4-opus"}, "claude-opus-4", 15.0, 18.75, 30.0, 1.5, 75.0),
        row({"claude-sonnet-4", "claude-4-sonnet", "claude-3-7-sonnet", "claude-3.7-sonnet"}, "claude-sonnet-4", 3.0,
            3.75, 6.0, 0.3, 15.0),
        row({"claude-haiku-4-5", "claude-haiku-4.5", "claude-4-5-haiku"}, "claude-haiku-4-5", 1.0, 1.25, 2.0, 0.1, 5.0),
        row({"claude-3-5-haiku", "claude-3.5-haiku", "claude-haiku"}, "claude-3-5-haiku", 0.8, 1.0, 1.6, 0.08, 4.0),
        row({"gpt-5-nano"}, "gpt-5-nano", 0.05, 0.05, 0.05, 0.005, 0.4),
        row({"gpt-5-mini"}, "gpt-5-mini", 0.25, 0.25, 0.25, 0.025, 2.0),
        row({"gpt-5"}, "gpt-5", 1.25, 1.25, 1.25, 0.125, 10.0),
        row({"gpt-4.1-nano"}, "gpt-4.1-nano", 0.1, 0.1, 0.1, 0.025, 0.4),
        row({"gpt-4.1-mini"}, "gpt-4.1-mini", 0.4, 0.4, 0.4, 0.1, 1.6),
        row({"gpt-4.1"}, "gpt-4.1", 2.0, 2.0, 2.0, 0.5, 8.0),
        row({"o4-mini"}, "o4-mini", 1.1, 1.1, 1.1, 0.275, 4.4),
        row({"o3-mini"}, "o3-mini", 1.1, 1.1, 1.1, 0.55, 4.4),
        row({"o3"}, "o3", 2.0, 2.0, 2.0, 0.5, 8.0),
        row({"gpt-4o-mini"}, "gpt-4o-mini", 0.15, 0.15, 0.15, 0.075, 0.6),
        row({"gpt-4o"}, "gpt-4o", 2.5, 2.5, 2.5, 1.25, 10.0),
        row({"gemini-2.5-flash-lite", "gemini-2.0-flash-lite"}, "gemini-2.5-flash-lite", 0.1, 0.1, 0.1, 0.025, 0.4),
        row({"gemini-2.5-flash", "gemini-2.0-flash"}, "gemini-2.5-flash", 0.3, 0.3, 0.3, 0.075, 2.5),
        row({"gemini-2.5-pro"}, "gemini-2.5-pro", 1.25, 1.25, 1.25, 0.3125, 10.0),
        row({"deepseek-reasoner", "deepseek-r1"}, "deepseek-r1", 0.55, 0.55, 0.55, 0.14, 2.19),
        row({"deepseek-chat", "deepseek-v3"}, "deepseek-v3", 0.27, 0.27, 0.27, 0.07, 1.1),
    };
  }();
  return rows;
}

std::string normalizeModelName(std::string_view model) {
  std::string name = text::lowercased(text::trimWhitespaceAndNewlines(model));
  // Only the last segment counts: "anthropic/Claude-Sonnet-4" becomes "claude-sonnet-4". A name
  // that ends in a slash becomes empty and so matches no alias.
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos)
    name.erase(0, slash + 1);
  return name;
}

ModelPricing pricing(std::string_view model, ProviderKind provider) {
  const std::string normalized = normalizeModelName(model);
  const auto& rows = catalog();
  // An alias may stand anywhere in the name. "gpt-5-mini-x" contains both "gpt-5-mini" and
  // "gpt-5", and gets the mini price only because that row comes first.
  for (const auto& row : rows)
    for (const auto& alias : row.patterns)
      if (normalized.find(alias) != std::string::npos)
        return row.pricing;
  // The indexes are positions in the catalog: 1 is claude-sonnet-4, 9 is gpt-4.1 and 17 is
  // gemini-2.5-pro. Inserting or moving a row above them changes these fallbacks silently.
  switch (provider) {
  case ProviderKind::anthropic:
    return rows[1].pricing;
  case ProviderKind::openai:
    return rows[9].pricing;
  case ProviderKind::gemini:
    return rows[17].pricing;
  case ProviderKind::openrouter:
  case ProviderKind::custom:
    break;
  }
  // The row carries the model name as the caller gave it, not the normalized form.
  return ModelPricing(model.empty() ? std::string("unknown") : std::string(model), 2.0, 2.0, 2.0, 0.5, 8.0);
}

CostBreakdown calculate(const TokenUsage& usage, std::string_view model, RootCause rootCause,
                        std::optional<int64_t> expectedCacheableTokens, bool usesOneHourCacheTTL) {
  const ModelPricing p = pricing(model, usage.provider);
  const double writePrice = usesOneHourCacheTTL ? p.cacheWrite1hPerMillion : p.cacheWritePerMillion;
  const double inPrice = p.inputPerMillion;
  const double readPrice = p.cacheReadPerMillion;
  const double outPrice = p.outputPerMillion;

  const int64_t R = usage.rawInputTokens;
  const int64_t W = usage.cacheCreationTokens;
  const int64_t C = usage.cacheReadTokens;
  const int64_t O = usage.outputTokens;
  const int64_t U = usage.uncachedInputTokens();
  const int64_t T = usage.totalPromptTokens();
  const int64_t N = usage.provider == ProviderKind::anthropic ? saturating::add(R, W) : saturating::add(W, U);

  const double outputCost = (outPrice * static_cast<double>(O)) / kMillion;
  // Regrouping these floating-point sums can change the last bits of the result, and breakdowns
  // are compared exactly.
  const double actual = ((readPrice * static_cast<double>(C)) +
                         ((writePrice * static_cast<double>(W)) + (static_cast<double>(U) * inPrice))) /
                            kMillion +
                        outputCost;
  const double saved = nonNegative(((inPrice - readPrice) * static_cast<double>(C)) / kMillion);

  double wasted = 0;
  if (rootCause != RootCause::cacheHit) {
    int64_t K = std::max<int64_t>(N, 0);
    // The expectation can only lower the bound: a negative one gives 0, and one above N leaves K
    // at N.
    if (expectedCacheableTokens)
      K = *expectedCacheableTokens < 0 ? 0 : std::min(K, *expectedCacheableTokens);
    // Missed tokens are charged first to those written to the cache, then to uncached input. With
    // K = 1000, W = 800 and U = 500, Kw is 800 and Ki is 200; at claude-sonnet-4 rates the waste
    // is (3.45 * 800 + 2.7 * 200) / 1000000 = 0.0033 USD.
    const int64_t Kw = std::min(K, W);
    const int64_t Ki = std::max<int64_t>(std::min(saturating::sub(K, Kw), U), 0);
    const double writeDelta = nonNegative(std::max(0.0, writePrice - readPrice));
    const double inputDelta = nonNegative(std::max(0.0, inPrice - readPrice));
    wasted = nonNegative((writeDelta * static_cast<double>(Kw) + inputDelta * static_cast<double>(Ki)) / kMillion);
  }
  // The whole prompt at the plain input rate, with neither the read discount nor the write
  // surcharge.
  const double baseline = (static_cast<double>(T) * inPrice) / kMillion + outputCost;
  return CostBreakdown{p, actual, saved, wasted, baseline};
}

} // namespace quillbrook::CostCalculator
