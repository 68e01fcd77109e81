/*
 * Checks that each listed status survives the trip through its text form, and that parsing is
 * case-sensitive and returns no value for unknown or empty text.
 */
#include "state/SegmentDiffStatus.h"

#include <gtest/gtest.h>

#include <optional>

namespace quillbrook {
namespace {

TEST(SegmentDiffStatusTest, RoundTripsThroughItsTextForm) {
  for (SegmentDiffStatus s : {SegmentDiffStatus::matched, SegmentDiffStatus::diverged, SegmentDiffStatus::added,
                              SegmentDiffStatus::removed}) {
    EXPECT_EQ(SegmentDiffStatus::fromRawValue(s.rawValue()), s);
  }
  EXPECT_EQ(SegmentDiffStatus::fromRawValue("Matched"), std::nullopt);
  EXPECT_EQ(SegmentDiffStatus::fromRawValue(""), std::nullopt);
}

} // namespace
} // namespace quillbrook
