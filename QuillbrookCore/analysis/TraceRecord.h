#pragma once

#include "analysis/CanonicalPrompt.h"
#include "analysis/CostBreakdown.h"
#include "analysis/PrefixDiffResult.h"
#include "analysis/ProviderKind.h"
#include "analysis/TokenUsage.h"
#include "support/Timestamp.h"
#include "support/UUID.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace quillbrook {

// One captured request with its analysis.
struct TraceRecord {
  UUID id;
  Timestamp timestamp{};
  ProviderKind provider = ProviderKind::custom;
  std::string model;
  std::string sessionKey;
  std::string httpMethod;
  std::string requestPath;
  int64_t statusCode = 0;
  bool isStreaming = false;
  std::optional<double> ttftMs;
  double latencyMs = 0;
  TokenUsage usage;
  CostBreakdown cost;
  PrefixDiffResult diff;
  std::shared_ptr<const CanonicalPrompt> canonicalPrompt; // null when the body gave none
  std::map<std::string, std::string> sanitizedHeaders;

  // Field by field; prompts by content (a present and an absent prompt differ).
  friend bool operator==(const TraceRecord& a, const TraceRecord& b);
};

// "ttftMs" and "canonicalPrompt" are left out when absent. Throws
// Error(errors::jsonEncoding) when a double is not finite.
nlohmann::json toJSON(const TraceRecord& record);
// Throws Error(errors::jsonDecoding) when a required key is missing or has the wrong type.
TraceRecord traceRecordFromJSON(const nlohmann::json& json);

} // namespace quillbrook
