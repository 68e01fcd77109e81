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
#include "store/ShadowReplayReport.h"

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
