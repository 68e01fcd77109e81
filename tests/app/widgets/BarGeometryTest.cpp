#include "widgets/BarGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillbrook {
namespace {

TEST(BarGeometry, FillWidthClampsAndKeepsASliver) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double pct;
    double width;
  };
  const Case cases[] = {{0, 4}, {42, 84}, {100, 200}, {150, 200}, {-5, 4}, {nan, 4}, {1, 4}};
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(BarGeometry::fillWidth(c.pct, 200), c.width) << c.pct;
}

TEST(BarGeometry, StackedSegmentsSkipEmptyAndKeepTinyVisible) {
  const double fractions[] = {3.0 / 1e6, 0.0, 0.5, 0.25};
  const auto segments = BarGeometry::stackedSegments(fractions, 400);
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[0], (BarGeometry::Segment{0, 0, 2}));
  EXPECT_EQ(segments[1], (BarGeometry::Segment{2, 3, 200}));
  EXPECT_EQ(segments[2], (BarGeometry::Segment{3, 204, 100}));
  const double none[] = {0, 0, 0, 0};
  EXPECT_TRUE(BarGeometry::stackedSegments(none, 400).empty());
}

} // namespace
} // namespace quillbrook
