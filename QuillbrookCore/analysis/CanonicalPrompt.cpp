/*
 * Answers questions about a canonical prompt and converts it to and from its stored JSON form. The
 * lookups scan the segments, markers or spans in order, without an index. jsonPath() maps a byte
 * offset back to the value written there, relying on the order and nesting of the spans. Offsets
 * loaded from JSON are taken as they come, so code that uses them has to tolerate any value.
 */
#include "analysis/CanonicalPrompt.h"

#include "support/Base64.h"
#include "support/Saturating.h"
#include "support/StrictJSON.h"
#include "support/Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace quillbrook {

// Returns copies in prompt order, so changing the result leaves the prompt as it was; no match
// gives an empty vector.
std::vector<CanonicalSegment> CanonicalPrompt::segmentsWithRole(SegmentRole role) const {
  std::vector<CanonicalSegment> out;
  for (const auto& s : segments)
    if (s.role == role)
      out.push_back(s);
  return out;
}

std::vector<CanonicalSegment> CanonicalPrompt::systemSegments() const { return segmentsWithRole(SegmentRole::system); }
std::vector<CanonicalSegment> CanonicalPrompt::toolSegments() const { return segmentsWithRole(SegmentRole::tools); }
std::vector<CanonicalSegment> CanonicalPrompt::messageSegments() const {
  return segmentsWithRole(SegmentRole::message);
}

// One matching marker is enough, and a prompt without markers gives false.
bool CanonicalPrompt::usesOneHourCacheTTL() const {
  for (const auto& b : cacheBreakpoints)
    if (b.isOneHourTTL())
      return true;
  return false;
}

std::optional<PathAndRole> CanonicalPrompt::jsonPath(int64_t offset) const {
  const int64_t n = static_cast<int64_t>(canonicalBytes.size());
  // An offset beyond either end is moved to the nearest byte. Empty bytes are handled apart
  // because clamp requires its upper bound not to be below its lower one, and n - 1 would be -1.
  const int64_t c = n == 0 ? 0 : std::clamp<int64_t>(offset, 0, n - 1);

  const BytePathSpan* best = nullptr;
  // The shortest span around the byte wins: with [8, 10) and [0, 11), offset 9 gives the first.
  // The comparison is strict, so among equal lengths the earliest recorded span stays, which for
  // text shorthand is the innermost path.
  for (const auto& span : spans) {
    if (span.startOffset <= c && c < span.endOffset) {
      // Lengths of stored spans are untrusted: compare without overflow.
      if (best == nullptr ||
          saturating::sub(span.endOffset, span.startOffset) < saturating::sub(best->endOffset, best->startOffset))
        best = &span;
    }
  }
  if (best != nullptr)
    return PathAndRole{std::string(best->jsonPath.view()), best->role};

  // No span covers the byte, so the last recorded one that starts at or before the offset is used.
  // This compares the offset as passed in, not the clamped one.
  for (auto it = spans.rbegin(); it != spans.rend(); ++it)
    if (it->startOffset <= offset)
      return PathAndRole{std::string(it->jsonPath.view()), it->role};

  // Last resort, reached for instance when there are no spans: the final segment stands in, and
  // only a prompt without segments gives nullopt.
  if (!segments.empty())
    return PathAndRole{segments.back().jsonPath, segments.back().role};
  return std::nullopt;
}

bool operator==(const CanonicalPrompt& a, const CanonicalPrompt& b) {
  // The fixed-size fields come first, so many unequal prompts are told apart before any text or
  // list is walked. The canonical bytes are compared exactly, while the model and session key go
  // through text::equal.
  return a.provider == b.provider && a.timestamp == b.timestamp && a.estimatedTokens == b.estimatedTokens &&
         a.canonicalBytes == b.canonicalBytes && text::equal(a.model, b.model) &&
         text::equal(a.sessionKey, b.sessionKey) && a.spans == b.spans && a.cacheBreakpoints == b.cacheBreakpoints &&
         a.segments == b.segments && a.historyHeldByProvider == b.historyHeldByProvider;
}

nlohmann::json toJSON(const CanonicalPrompt& prompt) {
  nlohmann::json j = nlohmann::json::object();
  j["provider"] = toJSON(prompt.provider);
  j["model"] = prompt.model;
  j["sessionKey"] = prompt.sessionKey;
  j["timestamp"] = strictjson::timestampText(prompt.timestamp);
  nlohmann::json segments = nlohmann::json::array();
  for (const auto& s : prompt.segments)
    segments.push_back(toJSON(s));
  j["segments"] = std::move(segments);
  nlohmann::json breakpoints = nlohmann::json::array();
  for (const auto& b : prompt.cacheBreakpoints)
    breakpoints.push_back(toJSON(b));
  j["cacheBreakpoints"] = std::move(breakpoints);
  // Base64 because a JSON string has to be valid text, which raw bytes need not be.
  j["canonicalBytes"] = base64::encode(prompt.canonicalBytes);
  nlohmann::json spans = nlohmann::json::array();
  // The json type has no reserve of its own, so the underlying array is reached directly; a prompt
  // can hold one span per value.
  spans.get_ref<nlohmann::json::array_t&>().reserve(prompt.spans.size());
  for (const auto& s : prompt.spans)
    spans.push_back(toJSON(s));
  j["spans"] = std::move(spans);
  j["estimatedTokens"] = prompt.estimatedTokens;
  // Written only when true; the reader accepts its absence and leaves the field at its default.
  if (prompt.historyHeldByProvider)
    j["historyHeldByProvider"] = true;
  return j;
}

CanonicalPrompt canonicalPromptFromJSON(const nlohmann::json& json) {
  strictjson::requireObject(json, "canonical prompt");
  CanonicalPrompt p;
  p.provider = providerKindFromJSON(strictjson::member(json, "provider"));
  p.model = strictjson::readString(json, "model");
  p.sessionKey = strictjson::readString(json, "sessionKey");
  p.timestamp = strictjson::readTimestamp(json, "timestamp");
  const auto& segments = strictjson::member(json, "segments");
  strictjson::requireArray(segments, "segments");
  p.segments.reserve(segments.size());
  for (const auto& s : segments)
    p.segments.push_back(canonicalSegmentFromJSON(s));
  const auto& breakpoints = strictjson::member(json, "cacheBreakpoints");
  strictjson::requireArray(breakpoints, "cacheBreakpoints");
  for (const auto& b : breakpoints)
    p.cacheBreakpoints.push_back(cacheBreakpointFromJSON(b));
  auto bytes = base64::decode(strictjson::readString(json, "canonicalBytes"));
  // fail() must not return, because the line after it dereferences bytes.
  if (!bytes)
    strictjson::fail("canonicalBytes is not Base64");
  p.canonicalBytes = std::move(*bytes);
  const auto& spans = strictjson::member(json, "spans");
  strictjson::requireArray(spans, "spans");
  // The spans are not checked against canonicalBytes here. jsonPath() only compares their offsets
  // and never indexes the bytes with them.
  p.spans.reserve(spans.size());
  for (const auto& s : spans)
    p.spans.push_back(bytePathSpanFromJSON(s));
  p.estimatedTokens = strictjson::readInt64(json, "estimatedTokens");
  if (const nlohmann::json* held = strictjson::optionalMember(json, "historyHeldByProvider"))
    p.historyHeldByProvider = strictjson::asBool(*held, "historyHeldByProvider");
  return p;
}

} // namespace quillbrook
