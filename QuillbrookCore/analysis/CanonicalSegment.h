#pragma once

#include "analysis/JSONValue.h"
#include "analysis/SegmentRole.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quillbrook {

// One addressable piece of a prompt: a system block, a tool, a message.
struct CanonicalSegment {
  SegmentRole role = SegmentRole::system;
  std::string jsonPath;
  std::optional<std::string> subRole;
  JSONValue value; // shared with the parsed body, cache markers included
  bool hasCacheControl = false;
  std::optional<std::string> cacheTTL;
  int64_t estimatedTokens = 0;

  friend bool operator==(const CanonicalSegment& a, const CanonicalSegment& b);
};

nlohmann::json toJSON(const CanonicalSegment& segment);
CanonicalSegment canonicalSegmentFromJSON(const nlohmann::json& json);

} // namespace quillbrook

template <>
struct std::hash<quillbrook::CanonicalSegment> {
  size_t operator()(const quillbrook::CanonicalSegment& s) const;
};
