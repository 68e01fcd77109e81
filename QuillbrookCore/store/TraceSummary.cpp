/*
 * Folds a list of trace records into totals and carries those totals to JSON and back. The fold
 * starts from the zeros the header gives the members, makes one pass over the list and derives the
 * hit rate last, from the finished sums. Reading goes through the member-wise constructor instead
 * and takes the stored hit rate as it is, without recomputing it from the token sums. Writer and
 * reader spell the same key names separately, so a key changed in one must change in the other.
 */
#include "store/TraceSummary.h"

#include "analysis/TraceRecord.h"
#include "support/Saturating.h"
#include "support/StrictJSON.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace quillbrook {

// Nothing is checked against the rest. Five integers and then four doubles stand in a row, so two
// swapped arguments of one kind still compile.
TraceSummary::TraceSummary(int64_t requests, int64_t promptTokens, int64_t cacheReadTokens, int64_t cacheCreationTokens,
                           int64_t outputTokens, double hitRate, double actualUSD, double savedUSD, double wastedUSD,
                           std::map<std::string, int64_t> counts)
    : totalRequests(requests), totalPromptTokens(promptTokens), totalCacheReadTokens(cacheReadTokens),
      totalCacheCreationTokens(cacheCreationTokens), totalOutputTokens(outputTokens), overallHitRate(hitRate),
      totalActualUSD(actualUSD), totalSavedUSD(savedUSD), totalWastedUSD(wastedUSD),
      rootCauseCounts(std::move(counts)) {}

TraceSummary::TraceSummary(const std::vector<TraceRecord>& traces) {
  totalRequests = static_cast<int64_t>(traces.size());
  for (const TraceRecord& trace : traces) {
    totalPromptTokens = saturating::add(totalPromptTokens, trace.usage.totalPromptTokens());
    totalCacheReadTokens = saturating::add(totalCacheReadTokens, trace.usage.cacheReadTokens);
    totalCacheCreationTokens = saturating::add(totalCacheCreationTokens, trace.usage.cacheCreationTokens);
    totalOutputTokens = saturating::add(totalOutputTokens, trace.usage.outputTokens);
    totalActualUSD += trace.cost.actualUSD;
    totalSavedUSD += trace.cost.savedUSD;
    totalWastedUSD += trace.cost.wastedUSD;
    // The first record with a cause creates its entry at 1 and later ones find it and add to it,
    // so three records with one cause count 1, 2, 3.
    auto [it, inserted] = rootCauseCounts.try_emplace(std::string(trace.diff.rootCause.rawValue()), 1);
    if (!inserted)
      it->second = saturating::add(it->second, 1);
  }
  // Without prompt tokens the rate stays 0 instead of dividing by zero. Cache reads above the
  // prompt total are capped: 30 of 100 gives 0.3, 120 of 100 gives 1.0.
  if (totalPromptTokens > 0)
    overallHitRate = std::min(static_cast<double>(totalCacheReadTokens) / static_cast<double>(totalPromptTokens), 1.0);
}

nlohmann::json toJSON(const TraceSummary& s) {
  // Starts as an object so that an empty map is written as {}; a default-constructed value would
  // be null, and the reader requires an object.
  nlohmann::json counts = nlohmann::json::object();
  for (const auto& [cause, count] : s.rootCauseCounts)
    counts[cause] = count;
  return nlohmann::json{
      {"totalRequests", s.totalRequests},
      {"totalPromptTokens", s.totalPromptTokens},
      {"totalCacheReadTokens", s.totalCacheReadTokens},
      {"totalCacheCreationTokens", s.totalCacheCreationTokens},
      {"totalOutputTokens", s.totalOutputTokens},
      {"overallHitRate", strictjson::finiteNumber(s.overallHitRate)},
      {"totalActualUSD", strictjson::finiteNumber(s.totalActualUSD)},
      {"totalSavedUSD", strictjson::finiteNumber(s.totalSavedUSD)},
      {"totalWastedUSD", strictjson::finiteNumber(s.totalWastedUSD)},
      {"rootCauseCounts", std::move(counts)},
  };
}

TraceSummary traceSummaryFromJSON(const nlohmann::json& json) {
  strictjson::requireObject(json, "TraceSummary");
  const nlohmann::json& countsJSON = strictjson::member(json, "rootCauseCounts");
  strictjson::requireObject(countsJSON, "rootCauseCounts");
  std::map<std::string, int64_t> counts;
  for (const auto& [cause, count] : countsJSON.items())
    counts.emplace(cause, strictjson::asInt64(count, "rootCauseCounts"));
  return TraceSummary(strictjson::readInt64(json, "totalRequests"), strictjson::readInt64(json, "totalPromptTokens"),
                      strictjson::readInt64(json, "totalCacheReadTokens"),
                      strictjson::readInt64(json, "totalCacheCreationTokens"),
                      strictjson::readInt64(json, "totalOutputTokens"), strictjson::readDouble(json, "overallHitRate"),
                      strictjson::readDouble(json, "totalActualUSD"), strictjson::readDouble(json, "totalSavedUSD"),
                      strictjson::readDouble(json, "totalWastedUSD"), std::move(counts));
}

} // namespace quillbrook
