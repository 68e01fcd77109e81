#pragma once

#include "analysis/BytePathSpan.h"
#include "analysis/CacheBreakpoint.h"
#include "analysis/CanonicalSegment.h"
#include "analysis/ProviderKind.h"
#include "analysis/SegmentRole.h"
#include "support/Timestamp.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillbrook {

struct PathAndRole {
  std::string path;
  SegmentRole role = SegmentRole::system;
  friend bool operator==(const PathAndRole&, const PathAndRole&) = default;
};

// The canonical form of one request's prompt. Shared as
// std::shared_ptr<const CanonicalPrompt> wherever it travels.
struct CanonicalPrompt {
  ProviderKind provider = ProviderKind::custom;
  std::string model;
  std::string sessionKey;
  Timestamp timestamp{};
  std::vector<CanonicalSegment> segments;
  std::vector<CacheBreakpoint> cacheBreakpoints;
  std::string canonicalBytes;
  std::vector<BytePathSpan> spans; // post-order: children first, each segment's span last
  int64_t estimatedTokens = 0;
  // The request continued a conversation the provider keeps
  // (previous_response_id, conversation): the bytes hold only the new input.
  // Stored only when true, so older prompts keep their stored form.
  bool historyHeldByProvider = false;

  // Rebuilt on every call; callers keep the result when they need it twice.
  std::vector<CanonicalSegment> systemSegments() const;
  std::vector<CanonicalSegment> toolSegments() const;
  std::vector<CanonicalSegment> messageSegments() const;
  std::vector<CanonicalSegment> segmentsWithRole(SegmentRole role) const;

  bool usesOneHourCacheTTL() const;

  // The innermost span holding `offset` (clamped into the bytes); failing
  // that the last span starting at or before it, then the last segment.
  std::optional<PathAndRole> jsonPath(int64_t offset) const;

  friend bool operator==(const CanonicalPrompt& a, const CanonicalPrompt& b);
};

// Dates as whole-second ISO-8601 texts, bytes as Base64.
nlohmann::json toJSON(const CanonicalPrompt& prompt);
CanonicalPrompt canonicalPromptFromJSON(const nlohmann::json& json);

} // namespace quillbrook
