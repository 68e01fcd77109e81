#pragma once

// What a shadow replay found: the figures before and after the fixes and one
// result per replayed turn. Plain values, so views can show a report without
// the engine that made it.

#include "analysis/RootCause.h"
#include "support/UUID.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace quillbrook {

struct ShadowReplayTurnResult {
  UUID traceID;
  std::string sessionKey;
  std::string model;
  RootCause originalRootCause = RootCause::cacheHit;
  RootCause simulatedRootCause = RootCause::cacheHit;
  double originalCostUSD = 0;
  double simulatedCostUSD = 0;
  double savedUSD = 0;
  std::vector<std::string> appliedOptimizations;

  friend bool operator==(const ShadowReplayTurnResult&, const ShadowReplayTurnResult&) = default;
};

struct ShadowReplayReport {
  int64_t traceCount = 0;
  double baselineHitRate = 0;
  double simulatedHitRate = 0;
  double baselineTotalCostUSD = 0;
  double simulatedTotalCostUSD = 0;
  double baselineWastedUSD = 0;
  double simulatedWastedUSD = 0;
  double replaySavedUSD = 0;
  double projectedMonthlySavingsUSD = 0;
  double monthlyMultiplierUsed = 0;
  int64_t fixedDynamicTimestampCount = 0;
  int64_t fixedToolOrderDriftCount = 0;
  int64_t fixedMissingBreakpointCount = 0;
  std::vector<ShadowReplayTurnResult> turns;

  friend bool operator==(const ShadowReplayReport&, const ShadowReplayReport&) = default;
};

nlohmann::json toJSON(const ShadowReplayTurnResult& turn);
ShadowReplayTurnResult shadowReplayTurnResultFromJSON(const nlohmann::json& json);
nlohmann::json toJSON(const ShadowReplayReport& report);
ShadowReplayReport shadowReplayReportFromJSON(const nlohmann::json& json);

} // namespace quillbrook
