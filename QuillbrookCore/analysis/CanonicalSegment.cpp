/*
 * Compares, stores, reads back and hashes a prompt segment. Equality and the hash cover the same
 * fields; hashing a field that equality ignores would let equal segments hash differently. toJSON
 * and canonicalSegmentFromJSON use the same keys, so a change to one needs the same change in the
 * other.
 */
#include "analysis/CanonicalSegment.h"

#include "support/Hashing.h"
#include "support/StrictJSON.h"
#include "support/Text.h"

#include <nlohmann/json.hpp>

namespace quillbrook {
namespace {

// Two absent texts are equal, but an absent text and an empty one are not.
bool optionalTextEqual(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value())
    return false;
  return !a || text::equal(*a, *b);
}

} // namespace

bool operator==(const CanonicalSegment& a, const CanonicalSegment& b) {
  // The cheap fields are compared first, and the value, possibly a large tree, last.
  return a.role == b.role && a.hasCacheControl == b.hasCacheControl && a.estimatedTokens == b.estimatedTokens &&
         text::equal(a.jsonPath, b.jsonPath) && optionalTextEqual(a.subRole, b.subRole) &&
         optionalTextEqual(a.cacheTTL, b.cacheTTL) && a.value == b.value;
}

nlohmann::json toJSON(const CanonicalSegment& segment) {
  nlohmann::json j = nlohmann::json::object();
  j["role"] = toJSON(segment.role);
  j["jsonPath"] = segment.jsonPath;
  // An absent text is left out instead of being written as null; the reader takes it as optional.
  if (segment.subRole)
    j["subRole"] = *segment.subRole;
  j["value"] = segment.value.toFoundation();
  j["hasCacheControl"] = segment.hasCacheControl;
  if (segment.cacheTTL)
    j["cacheTTL"] = *segment.cacheTTL;
  j["estimatedTokens"] = segment.estimatedTokens;
  return j;
}

CanonicalSegment canonicalSegmentFromJSON(const nlohmann::json& json) {
  strictjson::requireObject(json, "segment");
  CanonicalSegment s;
  s.role = segmentRoleFromJSON(strictjson::member(json, "role"));
  s.jsonPath = strictjson::readString(json, "jsonPath");
  s.subRole = strictjson::readOptionalString(json, "subRole");
  s.value = JSONValue::fromFoundation(strictjson::member(json, "value"));
  s.hasCacheControl = strictjson::readBool(json, "hasCacheControl");
  s.cacheTTL = strictjson::readOptionalString(json, "cacheTTL");
  s.estimatedTokens = strictjson::readInt64(json, "estimatedTokens");
  return s;
}

} // namespace quillbrook

size_t std::hash<quillbrook::CanonicalSegment>::operator()(const quillbrook::CanonicalSegment& s) const {
  using namespace quillbrook;
  size_t h = std::hash<SegmentRole>{}(s.role);
  h = hashing::combine(h, text::hash(s.jsonPath));
  // The added 1 keeps a present text whose hash is 0 apart from an absent one.
  h = hashing::combine(h, s.subRole ? text::hash(*s.subRole) + 1 : 0);
  h = hashing::combine(h, s.value.hashValue());
  h = hashing::combine(h, s.hasCacheControl ? 1 : 0);
  h = hashing::combine(h, s.cacheTTL ? text::hash(*s.cacheTTL) + 1 : 0);
  return hashing::combine(h, static_cast<size_t>(s.estimatedTokens));
}
