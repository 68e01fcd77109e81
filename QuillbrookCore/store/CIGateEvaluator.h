#pragma once

// Decides whether a set of recorded traces passes a prompt-cache regression
// gate: the overall hit rate must not fall below a minimum and the total
// wasted USD must not exceed a maximum. Every cache break or wasteful turn is
// listed; violations alone never fail the gate.

#include "analysis/ProviderKind.h"
#include "analysis/RootCause.h"
#include "analysis/TraceRecord.h"
#include "support/UUID.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillbrook {

struct CIViolation {
  UUID traceID;
  int64_t turnIndex = 0; // 1-based position in the evaluated list
  ProviderKind provider = ProviderKind::custom;
  std::string model;
  std::string sessionKey;
  RootCause rootCause = RootCause::cacheHit;
  std::string divergentJsonPath; // "prompt" when the trace names none
  std::optional<int64_t> firstDivergentByteOffset;
  std::optional<std::string> beforeSnippet;
  std::optional<std::string> afterSnippet;
  double wastedUSD = 0;
  std::string fixSuggestion;

  friend bool operator==(const CIViolation&, const CIViolation&) = default;
};

struct CIGateReport {
  bool passed = false;
  int64_t traceCount = 0;
  double actualHitRate = 0;
  double minHitRate = 0;
  double actualWastedUSD = 0;
  double maxWastedUSD = 0;
  double totalActualUSD = 0;
  double totalSavedUSD = 0;
  std::vector<std::string> failureReasons;
  std::vector<CIViolation> violations;

  friend bool operator==(const CIGateReport&, const CIGateReport&) = default;
};

nlohmann::json toJSON(const CIViolation& violation);
CIViolation ciViolationFromJSON(const nlohmann::json& json);
nlohmann::json toJSON(const CIGateReport& report);
CIGateReport ciGateReportFromJSON(const nlohmann::json& json);

namespace CIGateEvaluator {

// minHitRate is a fraction (0.8 = 80 %). A threshold that is not a number
// fails the gate with a reason of its own.
CIGateReport evaluate(const std::vector<TraceRecord>& traces, double minHitRate, double maxWastedUSD);

} // namespace CIGateEvaluator
} // namespace quillbrook
