/*
 * Wraps a provider enum in a small value type that carries its names and cache limits, and that
 * can be hashed and stored as JSON. Conversions to and from the plain enum are implicit, so
 * enumerators work in calls, comparisons and switches.
 */
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace quillbrook {

class ProviderKind {
public:
  // The numbers, counted from 0, index the name tables, so order matters here.
  enum Value : uint8_t { anthropic, openai, gemini, openrouter, custom };

  constexpr ProviderKind(Value v) noexcept : value_(v) {}

  // Exact, case-sensitive match of a raw value.
  static std::optional<ProviderKind> fromRawValue(std::string_view raw) noexcept;
  static std::span<const ProviderKind> allCases() noexcept;

  std::string_view rawValue() const noexcept;
  std::string_view displayName() const noexcept;
  // 300 seconds is the 5 minutes quoted in the RootCause texts, which are literals and don't
  // follow a change here.
  double defaultCacheTTLSeconds() const noexcept { return 300.0; }
  int64_t minimumCacheableTokens() const noexcept { return 1024; }

  constexpr Value value() const noexcept { return value_; }
  constexpr operator Value() const noexcept { return value_; }

private:
  Value value_;
};

nlohmann::json toJSON(ProviderKind kind);
// Throws Error(errors::jsonDecoding) for anything but a raw value string.
ProviderKind providerKindFromJSON(const nlohmann::json& json);

} // namespace quillbrook

template <>
struct std::hash<quillbrook::ProviderKind> {
  size_t operator()(quillbrook::ProviderKind kind) const noexcept {
    return std::hash<std::string_view>{}(kind.rawValue());
  }
};
