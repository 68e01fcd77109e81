/*
 * Converts a shadow replay's results to nlohmann JSON and back. Each struct has a writer and a
 * reader that use the same member names, so a name changed on one side must change on the other
 * too. The report functions handle the totals themselves and pass each element of the turns array
 * to the turn functions, keeping its order. Reading goes through the strictjson helpers and takes
 * the figures as stored: totals and savings are not recomputed from the turns.
 */
#include "store/ShadowReplayReport.h"

#include "support/StrictJSON.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace quillbrook {

nlohmann::json toJSON(const ShadowReplayTurnResult& t) {
  // Each entry is a pair that starts with a string, which is what makes nlohmann build an object
  // from these braces; one entry of another shape would turn the whole value into an array.
  return nlohmann::json{
      {"traceID", t.traceID.uuidString()},
      {"sessionKey", t.sessionKey},
      {"model", t.model},
      {"originalRootCause", toJSON(t.originalRootCause)},
      {"simulatedRootCause", toJSON(t.simulatedRootCause)},
      {"originalCostUSD", strictjson::finiteNumber(t.originalCostUSD)},
      {"simulatedCostUSD", strictjson::finiteNumber(t.simulatedCostUSD)},
      {"savedUSD", strictjson::finiteNumber(t.savedUSD)},
      {"appliedOptimizations", t.appliedOptimizations},
  };
}

ShadowReplayTurnResult shadowReplayTurnResultFromJSON(const nlohmann::json& json) {
  strictjson::requireObject(json, "ShadowReplayTurnResult");
  ShadowReplayTurnResult t;
  // An id that does not parse ends the read here; the dereference below relies on fail not
  // returning.
  auto id = UUID::parse(strictjson::readString(json, "traceID"));
  if (!id)
    strictjson::fail("traceID is not a UUID");
  t.traceID = *id;
  t.sessionKey = strictjson::readString(json, "sessionKey");
  t.model = strictjson::readString(json, "model");
  t.originalRootCause = rootCauseFromJSON(strictjson::member(json, "originalRootCause"));
  t.simulatedRootCause = rootCauseFromJSON(strictjson::member(json, "simulatedRootCause"));
  t.originalCostUSD = strictjson::readDouble(json, "originalCostUSD");
  t.simulatedCostUSD = strictjson::readDouble(json, "simulatedCostUSD");
  t.savedUSD = strictjson::readDouble(json, "savedUSD");
  const nlohmann::json& applied = strictjson::member(json, "appliedOptimizations");
  strictjson::requireArray(applied, "appliedOptimizations");
  // The names keep their stored order and are not compared with any list of known fixes.
  for (const nlohmann::json& name : applied)
    t.appliedOptimizations.push_back(strictjson::asString(name, "appliedOptimizations"));
  return t;
}

nlohmann::json toJSON(const ShadowReplayReport& r) {
  // Starts as an array, not as nlohmann's default null, so a report without turns still writes []
  // for the array check in the reader.
  nlohmann::json turns = nlohmann::json::array();
  for (const ShadowReplayTurnResult& t : r.turns)
    turns.push_back(toJSON(t));
  return nlohmann::json{
      {"traceCount", r.traceCount},
      {"baselineHitRate", strictjson::finiteNumber(r.baselineHitRate)},
      {"simulatedHitRate", strictjson::finiteNumber(r.simulatedHitRate)},
      {"baselineTotalCostUSD", strictjson::finiteNumber(r.baselineTotalCostUSD)},
      {"simulatedTotalCostUSD", strictjson::finiteNumber(r.simulatedTotalCostUSD)},
      {"baselineWastedUSD", strictjson::finiteNumber(r.baselineWastedUSD)},
      {"simulatedWastedUSD", strictjson::finiteNumber(r.simulatedWastedUSD)},
      {"replaySavedUSD", strictjson::finiteNumber(r.replaySavedUSD)},
      {"projectedMonthlySavingsUSD", strictjson::finiteNumber(r.projectedMonthlySavingsUSD)},
      {"monthlyMultiplierUsed", strictjson::finiteNumber(r.monthlyMultiplierUsed)},
      {"fixedDynamicTimestampCount", r.fixedDynamicTimestampCount},
      {"fixedToolOrderDriftCount", r.fixedToolOrderDriftCount},
      {"fixedMissingBreakpointCount", r.fixedMissingBreakpointCount},
      {"turns", std::move(turns)},
  };
}

// Fills a default report member by member, the nested turns last. An exception from a helper, here
// or inside a turn, discards the partial report, so the caller gets a complete one or none.
ShadowReplayReport shadowReplayReportFromJSON(const nlohmann::json& json) {
  strictjson::requireObject(json, "ShadowReplayReport");
  ShadowReplayReport r;
  r.traceCount = strictjson::readInt64(json, "traceCount");
  r.baselineHitRate = strictjson::readDouble(json, "baselineHitRate");
  r.simulatedHitRate = strictjson::readDouble(json, "simulatedHitRate");
  r.baselineTotalCostUSD = strictjson::readDouble(json, "baselineTotalCostUSD");
  r.simulatedTotalCostUSD = strictjson::readDouble(json, "simulatedTotalCostUSD");
  r.baselineWastedUSD = strictjson::readDouble(json, "baselineWastedUSD");
  r.simulatedWastedUSD = strictjson::readDouble(json, "simulatedWastedUSD");
  r.replaySavedUSD = strictjson::readDouble(json, "replaySavedUSD");
  r.projectedMonthlySavingsUSD = strictjson::readDouble(json, "projectedMonthlySavingsUSD");
  r.monthlyMultiplierUsed = strictjson::readDouble(json, "monthlyMultiplierUsed");
  r.fixedDynamicTimestampCount = strictjson::readInt64(json, "fixedDynamicTimestampCount");
  r.fixedToolOrderDriftCount = strictjson::readInt64(json, "fixedToolOrderDriftCount");
  r.fixedMissingBreakpointCount = strictjson::readInt64(json, "fixedMissingBreakpointCount");
  const nlohmann::json& turns = strictjson::member(json, "turns");
  strictjson::requireArray(turns, "turns");
  for (const nlohmann::json& t : turns)
    r.turns.push_back(shadowReplayTurnResultFromJSON(t));
  return r;
}

} // namespace quillbrook
