/*
 * Checks that int64_t arithmetic and conversion from double stop at the type's limits instead of
 * wrapping.
 */
#include "support/Saturating.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillbrook {
namespace {

TEST(SaturatingTest, ClampsAtTheLimits) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(saturating::add(kMax, 1), kMax);
  EXPECT_EQ(saturating::add(kMin, -1), kMin);
  EXPECT_EQ(saturating::add(2, 3), 5);
  EXPECT_EQ(saturating::sub(kMin, 1), kMin);
  // The true result is 2^63, one above the maximum.
  EXPECT_EQ(saturating::sub(0, kMin), kMax);
  EXPECT_EQ(saturating::mul(kMax, -2), kMin);
  EXPECT_EQ(saturating::mul(kMin, -1), kMax);
  EXPECT_EQ(saturating::truncateToInt64(1e300), kMax);
  EXPECT_EQ(saturating::truncateToInt64(-1e300), kMin);
  // Truncation goes toward zero; flooring would give -413.
  EXPECT_EQ(saturating::truncateToInt64(-412.8), -412);
  // NaN has no nearest limit and maps to 0.
  EXPECT_EQ(saturating::truncateToInt64(std::nan("")), 0);
}

} // namespace
} // namespace quillbrook
