#pragma once

#include <cstdint>
#include <string_view>

namespace quillbrook {

// How one canonical segment of the current prompt compares with the segment
// at the same position in the previous turn.
class SegmentDiffStatus {
public:
  enum Value : uint8_t { matched, diverged, added, removed };

  constexpr SegmentDiffStatus(Value v) noexcept : value_(v) {}
  constexpr operator Value() const noexcept { return value_; }

  constexpr std::string_view rawValue() const noexcept {
    switch (value_) {
    case matched:
      return "matched";
    case diverged:
      return "diverged";
    case added:
      return "added";
    case removed:
      return "removed";
    }
    return "matched";
  }

private:
  Value value_;
};

} // namespace quillbrook
