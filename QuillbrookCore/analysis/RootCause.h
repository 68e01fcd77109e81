/*
 * Names the reasons a prompt cache was missed, plus the one healthy outcome, as a value type over
 * a plain enum. It converts implicitly both ways, so callers can switch on it or compare it with
 * an enumerator, and the raw name serves both JSON and hashing.
 */
#pragma once

#include "analysis/ProviderKind.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillbrook {

class RootCause {
public:
  // Values index the name and title tables, so a new cause must be placed at the same position
  // there.
  enum Value : uint8_t {
    dynamicTimestampInSystem,
    toolOrderDrift,
    midHistoryMutation,
    missingCacheBreakpoint,
    ttlExpired,
    modelOrSystemSwitch,
    cacheHit,
  };

  constexpr RootCause(Value v) noexcept : value_(v) {}

  static std::optional<RootCause> fromRawValue(std::string_view raw) noexcept;
  static std::span<const RootCause> allCases() noexcept;

  std::string_view rawValue() const noexcept;
  std::string_view shortLabel() const noexcept { return rawValue(); }
  std::string_view title() const noexcept;
  bool isHealthy() const noexcept { return value_ == cacheHit; }

  // The fix text; an absent path reads "prompt".
  std::string remediationSuggestion(ProviderKind provider, std::optional<std::string_view> path) const;

  constexpr Value value() const noexcept { return value_; }
  constexpr operator Value() const noexcept { return value_; }

private:
  Value value_;
};

nlohmann::json toJSON(RootCause cause);
RootCause rootCauseFromJSON(const nlohmann::json& json);

} // namespace quillbrook

template <>
struct std::hash<quillbrook::RootCause> {
  // Equal causes share one raw name, so equal values hash alike.
  size_t operator()(quillbrook::RootCause cause) const noexcept {
    return std::hash<std::string_view>{}(cause.rawValue());
  }
};
