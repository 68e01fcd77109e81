/*
 * Compares, hashes and converts cache markers, and tells which ones ask for the one-hour lifetime.
 * An absent ttl stays distinct from a present one in equality, hash input and JSON alike.
 */
#include "analysis/CacheBreakpoint.h"

#include "support/Hashing.h"
#include "support/StrictJSON.h"
#include "support/Text.h"

#include <nlohmann/json.hpp>

namespace quillbrook {

bool CacheBreakpoint::isOneHourTTL() const {
  if (ttl && (*ttl == "1h" || *ttl == "3600"))
    return true;
  // The type is enough by itself, whatever ttl says.
  return type == "ephemeral_1h";
}

bool operator==(const CacheBreakpoint& a, const CacheBreakpoint& b) {
  // Once presence matches, testing a.ttl alone makes both dereferences below valid.
  if (a.ttl.has_value() != b.ttl.has_value())
    return false;
  return text::equal(a.path, b.path) && text::equal(a.type, b.type) && (!a.ttl || text::equal(*a.ttl, *b.ttl));
}

nlohmann::json toJSON(const CacheBreakpoint& breakpoint) {
  nlohmann::json j = nlohmann::json::object();
  j["path"] = breakpoint.path;
  j["type"] = breakpoint.type;
  if (breakpoint.ttl)
    j["ttl"] = *breakpoint.ttl;
  return j;
}

CacheBreakpoint cacheBreakpointFromJSON(const nlohmann::json& json) {
  strictjson::requireObject(json, "cache breakpoint");
  return CacheBreakpoint{strictjson::readString(json, "path"), strictjson::readString(json, "type"),
                         strictjson::readOptionalString(json, "ttl")};
}

} // namespace quillbrook

size_t std::hash<quillbrook::CacheBreakpoint>::operator()(const quillbrook::CacheBreakpoint& b) const {
  using namespace quillbrook;
  size_t h = hashing::combine(text::hash(b.path), text::hash(b.type));
  // Adding 1 keeps a ttl whose text hashes to 0 apart from an absent one, which contributes 0.
  return hashing::combine(h, b.ttl ? text::hash(*b.ttl) + 1 : 0);
}
