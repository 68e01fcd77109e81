/*
 * Checks recorded traces against two thresholds and converts the resulting report to and from
 * JSON. evaluate first lists the turns that broke the cache or wasted money, then compares the
 * totals from TraceSummary with the thresholds, and the verdict rests on failureReasons alone. The
 * JSON writers and readers mirror each other field by field, so a key renamed on one side must be
 * renamed on the other.
 */
#include "store/CIGateEvaluator.h"

#include "store/TraceSummary.h"
#include "support/StrictJSON.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

namespace quillbrook {
namespace {

// A cache hit that wasted no more than this is not listed.
constexpr double kWasteEpsilonUSD = 0.000001;
// Absorbs rounding in the summed totals, in favour of passing: a maximum of 0.5 still passes a
// total of 0.5000000005.
constexpr double kThresholdTolerance = 0.000000001;

// printf's "%.<digits>f" without the C locale (the application changes it).
std::string fixed(double value, int digits) {
  // A finite double has at most 309 digits before the point, so 512 bytes are ample for the 1 or 4
  // decimals asked for here.
  char buffer[512];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
  if (ec != std::errc())
    return "nan";
  return std::string(buffer, end);
}

} // namespace

namespace CIGateEvaluator {

CIGateReport evaluate(const std::vector<TraceRecord>& traces, double minHitRate, double maxWastedUSD) {
  CIGateReport report;
  report.minHitRate = minHitRate;
  report.maxWastedUSD = maxWastedUSD;
  // No traces means a failed gate: passed keeps its default of false, and the totals stay 0 while
  // the thresholds are still reported.
  if (traces.empty()) {
    report.failureReasons.emplace_back("No traces found in input file.");
    return report;
  }

  TraceSummary summary(traces);
  for (size_t i = 0; i < traces.size(); ++i) {
    const TraceRecord& trace = traces[i];
    // Only a cache hit can be left out, and only with negligible waste. A hit that wasted 0.01 is
    // listed, and so is any other root cause at zero cost.
    if (trace.diff.rootCause == RootCause::cacheHit && !(trace.cost.wastedUSD > kWasteEpsilonUSD))
      continue;
    CIViolation violation;
    violation.traceID = trace.id;
    // Counts positions in the whole input, not among violations or within a session, so skipped
    // hits leave gaps.
    violation.turnIndex = static_cast<int64_t>(i) + 1;
    violation.provider = trace.provider;
    violation.model = trace.model;
    violation.sessionKey = trace.sessionKey;
    violation.rootCause = trace.diff.rootCause;
    violation.divergentJsonPath = trace.diff.divergentJsonPath.value_or("prompt");
    violation.firstDivergentByteOffset = trace.diff.firstDivergentByteOffset;
    violation.beforeSnippet = trace.diff.beforeSnippet;
    violation.afterSnippet = trace.diff.afterSnippet;
    violation.wastedUSD = trace.cost.wastedUSD;
    violation.fixSuggestion = trace.diff.fixSuggestion;
    report.violations.push_back(std::move(violation));
  }

  // A threshold that is not a number makes no comparison true, so without its
  // own check it would pass every input.
  if (std::isnan(minHitRate))
    report.failureReasons.emplace_back("Minimum hit rate gate is not a number.");
  else if (minHitRate > summary.overallHitRate + kThresholdTolerance)
    report.failureReasons.push_back("Cache hit rate " + fixed(summary.overallHitRate * 100, 1) +
                                    "% is below minimum gate " + fixed(minHitRate * 100, 1) + "%");
  // Checked whatever the hit rate gate found, so one report can carry both reasons.
  if (std::isnan(maxWastedUSD))
    report.failureReasons.emplace_back("Maximum wasted USD gate is not a number.");
  else if (maxWastedUSD < summary.totalWastedUSD - kThresholdTolerance)
    report.failureReasons.push_back("Wasted USD $" + fixed(summary.totalWastedUSD, 4) + " exceeds maximum gate $" +
                                    fixed(maxWastedUSD, 4));

  // Has to follow both gates, since it only looks at whether they left a reason.
  report.passed = report.failureReasons.empty();
  report.traceCount = static_cast<int64_t>(traces.size());
  report.actualHitRate = summary.overallHitRate;
  report.actualWastedUSD = summary.totalWastedUSD;
  report.totalActualUSD = summary.totalActualUSD;
  report.totalSavedUSD = summary.totalSavedUSD;
  return report;
}

} // namespace CIGateEvaluator

nlohmann::json toJSON(const CIViolation& v) {
  // nlohmann builds an object from this list because each entry is a pair that starts with a
  // string.
  nlohmann::json json{
      {"traceID", v.traceID.uuidString()},
      {"turnIndex", v.turnIndex},
      {"provider", toJSON(v.provider)},
      {"model", v.model},
      {"sessionKey", v.sessionKey},
      {"rootCause", toJSON(v.rootCause)},
      {"divergentJsonPath", v.divergentJsonPath},
      {"wastedUSD", strictjson::finiteNumber(v.wastedUSD)},
      {"fixSuggestion", v.fixSuggestion},
  };
  // The optional fields are left out when absent, not written as null, which keeps a missing
  // offset distinct from offset 0.
  if (v.firstDivergentByteOffset)
    json["firstDivergentByteOffset"] = *v.firstDivergentByteOffset;
  if (v.beforeSnippet)
    json["beforeSnippet"] = *v.beforeSnippet;
  if (v.afterSnippet)
    json["afterSnippet"] = *v.afterSnippet;
  return json;
}

CIViolation ciViolationFromJSON(const nlohmann::json& json) {
  strictjson::requireObject(json, "CIViolation");
  CIViolation v;
  auto id = UUID::parse(strictjson::readString(json, "traceID"));
  // The next statement dereferences id, so fail must not return.
  if (!id)
    strictjson::fail("traceID is not a UUID");
  v.traceID = *id;
  v.turnIndex = strictjson::readInt64(json, "turnIndex");
  v.provider = providerKindFromJSON(strictjson::member(json, "provider"));
  v.model = strictjson::readString(json, "model");
  v.sessionKey = strictjson::readString(json, "sessionKey");
  v.rootCause = rootCauseFromJSON(strictjson::member(json, "rootCause"));
  v.divergentJsonPath = strictjson::readString(json, "divergentJsonPath");
  v.firstDivergentByteOffset = strictjson::readOptionalInt64(json, "firstDivergentByteOffset");
  v.beforeSnippet = strictjson::readOptionalString(json, "beforeSnippet");
  v.afterSnippet = strictjson::readOptionalString(json, "afterSnippet");
  v.wastedUSD = strictjson::readDouble(json, "wastedUSD");
  v.fixSuggestion = strictjson::readString(json, "fixSuggestion");
  return v;
}

nlohmann::json toJSON(const CIGateReport& r) {
  // Made an array explicitly: a default json value is null, and a report without violations would
  // then be written as null instead of [].
  nlohmann::json violations = nlohmann::json::array();
  for (const CIViolation& v : r.violations)
    violations.push_back(toJSON(v));
  return nlohmann::json{
      {"passed", r.passed},
      {"traceCount", r.traceCount},
      {"actualHitRate", strictjson::finiteNumber(r.actualHitRate)},
      {"minHitRate", strictjson::finiteNumber(r.minHitRate)},
      {"actualWastedUSD", strictjson::finiteNumber(r.actualWastedUSD)},
      {"maxWastedUSD", strictjson::finiteNumber(r.maxWastedUSD)},
      {"totalActualUSD", strictjson::finiteNumber(r.totalActualUSD)},
      {"totalSavedUSD", strictjson::finiteNumber(r.totalSavedUSD)},
      {"failureReasons", r.failureReasons},
      {"violations", std::move(violations)},
  };
}

CIGateReport ciGateReportFromJSON(const nlohmann::json& json) {
  strictjson::requireObject(json, "CIGateReport");
  CIGateReport r;
  // The verdict and the trace count are taken as stored; neither is worked out again from the
  // reasons or violations read below.
  r.passed = strictjson::readBool(json, "passed");
  r.traceCount = strictjson::readInt64(json, "traceCount");
  r.actualHitRate = strictjson::readDouble(json, "actualHitRate");
  r.minHitRate = strictjson::readDouble(json, "minHitRate");
  r.actualWastedUSD = strictjson::readDouble(json, "actualWastedUSD");
  r.maxWastedUSD = strictjson::readDouble(json, "maxWastedUSD");
  r.totalActualUSD = strictjson::readDouble(json, "totalActualUSD");
  r.totalSavedUSD = strictjson::readDouble(json, "totalSavedUSD");
  const nlohmann::json& reasons = strictjson::member(json, "failureReasons");
  // The check comes before the loop because nlohmann also iterates other types: an object yields
  // its values and a lone string yields itself.
  strictjson::requireArray(reasons, "failureReasons");
  for (const nlohmann::json& reason : reasons)
    r.failureReasons.push_back(strictjson::asString(reason, "failureReasons"));
  const nlohmann::json& violations = strictjson::member(json, "violations");
  strictjson::requireArray(violations, "violations");
  for (const nlohmann::json& v : violations)
    r.violations.push_back(ciViolationFromJSON(v));
  return r;
}

} // namespace quillbrook
