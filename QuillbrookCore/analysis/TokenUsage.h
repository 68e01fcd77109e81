#pragma once

#include "analysis/ProviderKind.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace quillbrook {

// Token counts as the provider reported them. Anthropic's raw input excludes
// cached tokens; every other provider's includes them. Derived sums saturate
// at the 64-bit limits.
struct TokenUsage {
  ProviderKind provider = ProviderKind::custom;
  int64_t rawInputTokens = 0;
  int64_t cacheCreationTokens = 0;
  int64_t cacheReadTokens = 0;
  int64_t outputTokens = 0;

  TokenUsage() = default;
  // Negative counts become 0.
  TokenUsage(ProviderKind kind, int64_t rawInput, int64_t cacheCreation, int64_t cacheRead, int64_t output) noexcept;
  // Stores the counts as given (decoding of stored records).
  static TokenUsage unclamped(ProviderKind provider, int64_t rawInputTokens, int64_t cacheCreationTokens,
                              int64_t cacheReadTokens, int64_t outputTokens) noexcept;
  static TokenUsage zero() noexcept { return TokenUsage(); }

  int64_t totalPromptTokens() const noexcept;
  int64_t uncachedInputTokens() const noexcept;
  double cacheHitRate() const noexcept;

  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

nlohmann::json toJSON(const TokenUsage& usage);
// Not clamped: stored negative counts stay negative.
TokenUsage tokenUsageFromJSON(const nlohmann::json& json);

} // namespace quillbrook

template <>
struct std::hash<quillbrook::TokenUsage> {
  size_t operator()(const quillbrook::TokenUsage& u) const noexcept;
};
