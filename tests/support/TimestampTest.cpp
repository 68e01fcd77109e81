/*
 * Checks that converting between timestamps and seconds stays correct at the extremes of the
 * 64-bit microsecond range and yields no value for unrepresentable input.
 */
#include "support/Timestamp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillbrook {
namespace {

TEST(TimestampTest, ElapsedSecondsNeverOverflow) {
  const Timestamp lo{std::chrono::microseconds(std::numeric_limits<int64_t>::min())};
  const Timestamp hi{std::chrono::microseconds(std::numeric_limits<int64_t>::max())};
  // The full span is 2^64 - 1 microseconds, about 1.84e13 seconds, which a signed 64-bit
  // subtraction could not hold.
  EXPECT_GT(timestamp::secondsBetween(lo, hi), 1.8e13);
  EXPECT_LT(timestamp::secondsBetween(hi, lo), -1.8e13);
  const Timestamp t(std::chrono::seconds(1714566896) + std::chrono::microseconds(250000));
  EXPECT_DOUBLE_EQ(timestamp::secondsBetween(t, t + std::chrono::seconds(301)), 301.0);
  // Exact equality works because a quarter second is representable in a double.
  EXPECT_EQ(timestamp::fromUnixSeconds(timestamp::toUnixSeconds(t)), t);
  EXPECT_EQ(timestamp::fromUnixSeconds(-1.5), Timestamp(std::chrono::microseconds(-1500000)));
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 1e300})
    EXPECT_FALSE(timestamp::fromUnixSeconds(bad).has_value());
}

} // namespace
} // namespace quillbrook
