/*
 * Holds the token counts of one response and derives totals, uncached input and hit rate from
 * them. Providers report in two ways: for Anthropic the raw input excludes cached tokens, for the
 * others it is treated as including them, and the derived values branch on that. The ordinary
 * constructor clamps counts at zero, while JSON reading keeps them as stored, so the calculations
 * must cope with negative numbers.
 */
#include "analysis/TokenUsage.h"

#include "support/Hashing.h"
#include "support/Saturating.h"
#include "support/StrictJSON.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace quillbrook {

TokenUsage::TokenUsage(ProviderKind kind, int64_t rawInput, int64_t cacheCreation, int64_t cacheRead,
                       int64_t output) noexcept
    : provider(kind), rawInputTokens(std::max<int64_t>(rawInput, 0)),
      cacheCreationTokens(std::max<int64_t>(cacheCreation, 0)), cacheReadTokens(std::max<int64_t>(cacheRead, 0)),
      outputTokens(std::max<int64_t>(output, 0)) {}

// Starts from a default object and assigns the fields, which bypasses the constructor's clamping;
// a count of -5 stays -5.
TokenUsage TokenUsage::unclamped(ProviderKind provider, int64_t rawInputTokens, int64_t cacheCreationTokens,
                                 int64_t cacheReadTokens, int64_t outputTokens) noexcept {
  TokenUsage u;
  u.provider = provider;
  u.rawInputTokens = rawInputTokens;
  u.cacheCreationTokens = cacheCreationTokens;
  u.cacheReadTokens = cacheReadTokens;
  u.outputTokens = outputTokens;
  return u;
}

// Anthropic with 100 raw, 200 created and 700 read totals 1000. Another provider with 1000 raw and
// 700 read also totals 1000, because the cached part lies within the raw count; the maximum covers
// a raw count smaller than its cached parts.
int64_t TokenUsage::totalPromptTokens() const noexcept {
  if (provider == ProviderKind::anthropic)
    return saturating::add(saturating::add(rawInputTokens, cacheCreationTokens), cacheReadTokens);
  return std::max(rawInputTokens, saturating::add(cacheCreationTokens, cacheReadTokens));
}

int64_t TokenUsage::uncachedInputTokens() const noexcept {
  if (provider == ProviderKind::anthropic)
    return rawInputTokens;
  // With 1000 raw, 700 read and 0 created this gives 300. When the cached parts exceed the raw
  // count the result is 0, not negative.
  return std::max<int64_t>(saturating::sub(saturating::sub(rawInputTokens, cacheReadTokens), cacheCreationTokens), 0);
}

double TokenUsage::cacheHitRate() const noexcept {
  const int64_t total = totalPromptTokens();
  // Covers an empty usage, avoiding a division by zero, and negative totals from unclamped counts.
  if (total <= 0)
    return 0;
  double rate = static_cast<double>(cacheReadTokens) / static_cast<double>(total);
  // Unclamped counts can push the ratio out of range: for Anthropic, -50 raw and 100 read give 100
  // / 50 = 2, which is capped at 1, while a negative read count gives 0.
  if (!(rate >= 0))
    rate = 0;
  return std::min(rate, 1.0);
}

nlohmann::json toJSON(const TokenUsage& u) {
  nlohmann::json j = nlohmann::json::object();
  j["provider"] = toJSON(u.provider);
  j["rawInputTokens"] = u.rawInputTokens;
  j["cacheCreationTokens"] = u.cacheCreationTokens;
  j["cacheReadTokens"] = u.cacheReadTokens;
  j["outputTokens"] = u.outputTokens;
  return j;
}

TokenUsage tokenUsageFromJSON(const nlohmann::json& json) {
  strictjson::requireObject(json, "token usage");
  return TokenUsage::unclamped(
      providerKindFromJSON(strictjson::member(json, "provider")), strictjson::readInt64(json, "rawInputTokens"),
      strictjson::readInt64(json, "cacheCreationTokens"), strictjson::readInt64(json, "cacheReadTokens"),
      strictjson::readInt64(json, "outputTokens"));
}

} // namespace quillbrook

// Each count is folded into the running hash in a fixed order. Negative counts convert to size_t
// by wrapping, which is well defined.
size_t std::hash<quillbrook::TokenUsage>::operator()(const quillbrook::TokenUsage& u) const noexcept {
  using namespace quillbrook;
  size_t h = std::hash<ProviderKind>{}(u.provider);
  h = hashing::combine(h, static_cast<size_t>(u.rawInputTokens));
  h = hashing::combine(h, static_cast<size_t>(u.cacheCreationTokens));
  h = hashing::combine(h, static_cast<size_t>(u.cacheReadTokens));
  return hashing::combine(h, static_cast<size_t>(u.outputTokens));
}
