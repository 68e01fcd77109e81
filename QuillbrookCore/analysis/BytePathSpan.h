#pragma once

#include "analysis/SegmentRole.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace quillbrook {

// The stretch [startOffset, endOffset) of a prompt's canonical bytes and the
// JSON path of the value written there. Offsets read back from stored JSON
// are not trusted: clamp before slicing bytes with them.
struct BytePathSpan {
  int64_t startOffset = 0;
  int64_t endOffset = 0;
  std::string jsonPath;
  SegmentRole role = SegmentRole::system;

  friend bool operator==(const BytePathSpan& a, const BytePathSpan& b);
};

nlohmann::json toJSON(const BytePathSpan& span);
BytePathSpan bytePathSpanFromJSON(const nlohmann::json& json);

} // namespace quillbrook

template <>
struct std::hash<quillbrook::BytePathSpan> {
  size_t operator()(const quillbrook::BytePathSpan& s) const;
};
