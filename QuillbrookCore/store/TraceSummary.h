#pragma once

// Totals over a list of traces: requests, token sums, the overall cache hit
// rate, the USD sums and how often each root cause occurred.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quillbrook {

struct TraceRecord;

struct TraceSummary {
  int64_t totalRequests = 0;
  int64_t totalPromptTokens = 0;
  int64_t totalCacheReadTokens = 0;
  int64_t totalCacheCreationTokens = 0;
  int64_t totalOutputTokens = 0;
  double overallHitRate = 0;
  double totalActualUSD = 0;
  double totalSavedUSD = 0;
  double totalWastedUSD = 0;
  // Keyed by the root cause's raw value; causes that never occur have no entry.
  std::map<std::string, int64_t> rootCauseCounts;

  TraceSummary() = default;
  TraceSummary(int64_t requests, int64_t promptTokens, int64_t cacheReadTokens, int64_t cacheCreationTokens,
               int64_t outputTokens, double hitRate, double actualUSD, double savedUSD, double wastedUSD,
               std::map<std::string, int64_t> counts);
  // Token sums saturate at the 64-bit limits; USD sums are added in list order.
  explicit TraceSummary(const std::vector<TraceRecord>& traces);

  friend bool operator==(const TraceSummary&, const TraceSummary&) = default;
};

// Every key required on reading; counts must be JSON integers.
nlohmann::json toJSON(const TraceSummary& summary);
TraceSummary traceSummaryFromJSON(const nlohmann::json& json);

} // namespace quillbrook
