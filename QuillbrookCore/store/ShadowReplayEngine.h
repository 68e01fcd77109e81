#pragma once

// Replays stored traces with up to three stabilising fixes (sorted tools,
// volatile values stripped from the system prompt, a cache breakpoint added to
// large Anthropic prompts), re-diagnoses each session's chain and estimates
// what the turns would have cost. Nothing is written back.

#include "analysis/CanonicalPrompt.h"
#include "analysis/JSONValue.h"
#include "analysis/RootCause.h"
#include "analysis/TokenUsage.h"
#include "analysis/TraceRecord.h"
#include "support/UUID.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillbrook {

struct ShadowReplayOptions {
  bool sortToolsDeterministically = false;
  bool stripDynamicTimestamps = false;
  bool injectMissingBreakpoints = false;
  // Factor from the replayed span to a month; absent (or not finite): derived from the traces.
  std::optional<double> monthlyMultiplier;
};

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

namespace ShadowReplayEngine {

ShadowReplayReport simulate(const std::vector<TraceRecord>& traces, const ShadowReplayOptions& options);

namespace detail {
CanonicalPrompt optimizePrompt(const CanonicalPrompt& prompt, const ShadowReplayOptions& options,
                               std::vector<std::string>& appliedOptimizations);
JSONValue scrubJSONValue(const JSONValue& value, bool& changed);
TokenUsage simulateTokenUsage(const TraceRecord& originalTrace, const CanonicalPrompt* prevOptimized,
                              const CanonicalPrompt& currentOptimized, RootCause simulatedCause,
                              bool injectBreakpoints);
std::pair<RootCause, TokenUsage> simulateFallbackWithoutPrompt(const TraceRecord& trace,
                                                               const ShadowReplayOptions& options,
                                                               std::vector<std::string>& applied);
} // namespace detail

} // namespace ShadowReplayEngine
} // namespace quillbrook
