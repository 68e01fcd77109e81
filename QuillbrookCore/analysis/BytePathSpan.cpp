/*
 * Gives spans equality, a hash and a JSON form. Equality and the hash both treat the path as text
 * through the text:: helpers, and the two must keep agreeing, or equal spans could land in
 * different hash buckets.
 */
#include "analysis/BytePathSpan.h"

#include "support/Hashing.h"
#include "support/StrictJSON.h"
#include "support/Text.h"

#include <nlohmann/json.hpp>

#include <ostream>

namespace quillbrook {

std::ostream& operator<<(std::ostream& out, const PathText& path) { return out << path.view(); }

bool operator==(const BytePathSpan& a, const BytePathSpan& b) {
  // The offsets and role are compared first, so the path text is read only when they match.
  return a.startOffset == b.startOffset && a.endOffset == b.endOffset && a.role == b.role &&
         text::equal(a.jsonPath.view(), b.jsonPath.view());
}

nlohmann::json toJSON(const BytePathSpan& span) {
  nlohmann::json j = nlohmann::json::object();
  j["startOffset"] = span.startOffset;
  j["endOffset"] = span.endOffset;
  j["jsonPath"] = std::string(span.jsonPath.view());
  j["role"] = toJSON(span.role);
  return j;
}

BytePathSpan bytePathSpanFromJSON(const nlohmann::json& json) {
  strictjson::requireObject(json, "span");
  // The values follow the struct's member order and are read left to right, so a bad startOffset
  // is met before a bad role.
  return BytePathSpan{strictjson::readInt64(json, "startOffset"), strictjson::readInt64(json, "endOffset"),
                      strictjson::readString(json, "jsonPath"), segmentRoleFromJSON(strictjson::member(json, "role"))};
}

} // namespace quillbrook

size_t std::hash<quillbrook::BytePathSpan>::operator()(const quillbrook::BytePathSpan& s) const {
  using namespace quillbrook;
  size_t h = hashing::combine(static_cast<size_t>(s.startOffset), static_cast<size_t>(s.endOffset));
  h = hashing::combine(h, text::hash(s.jsonPath.view()));
  return hashing::combine(h, std::hash<SegmentRole>{}(s.role));
}
