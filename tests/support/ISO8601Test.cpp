/*
 * Covers both directions of the date text: format writes whole UTC seconds ending in Z, while
 * parse also takes fractions and numeric offsets and returns an empty result for malformed input.
 */
#include "support/ISO8601.h"

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

TEST(ISO8601Test, WritesWholeSecondsInUTC) {
  const struct {
    Timestamp t;
    const char* text;
  } cases[] = {
      {Timestamp(seconds(0)), "1970-01-01T00:00:00Z"},
      {Timestamp(seconds(1714566896)), "2024-05-01T12:34:56Z"},
      {Timestamp(seconds(1714566896) + microseconds(999999)), "2024-05-01T12:34:56Z"},
      {Timestamp(microseconds(-1)), "1969-12-31T23:59:59Z"},
      {Timestamp(seconds(-62135596800)), "0001-01-01T00:00:00Z"},
      {Timestamp(seconds(253402300799)), "9999-12-31T23:59:59Z"},
      {Timestamp(seconds(951782400)), "2000-02-29T00:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(iso8601::format(c.t), c.text);
    // Fractions are floored, not cut toward zero: -1 microsecond belongs to second -1, the last
    // one of 1969.
    EXPECT_EQ(iso8601::parse(c.text), std::chrono::floor<seconds>(c.t));
  }
}

// An offset is subtracted to reach UTC, so 07:04:56-0530 becomes 12:34:56. Fraction digits beyond
// microseconds are dropped, not rounded.
TEST(ISO8601Test, ReadsFractionsAndOffsets) {
  const Timestamp base(seconds(1714566896));
  const struct {
    const char* text;
    Timestamp t;
  } cases[] = {
      {"2024-05-01T12:34:56.5Z", base + microseconds(500000)},
      {"2024-05-01T12:34:56.123456789Z", base + microseconds(123456)},
      {"2024-05-01T14:34:56+02:00", base},
      {"2024-05-01T07:04:56-0530", base},
      {"2024-05-01t12:34:56z", base},
  };
  for (const auto& c : cases)
    EXPECT_EQ(iso8601::parse(c.text), c.t) << c.text;
}

// Shape alone is not enough: 2023-02-29 fails because 2023 is no leap year, and full-width digits
// do not count as digits.
TEST(ISO8601Test, RejectsMalformedDates) {
  for (const char* bad :
       {"", "2024-05-01", "2024-05-01 12:34:56Z", "2024-05-01T12:34:56", "2024-13-01T00:00:00Z", "2023-02-29T00:00:00Z",
        "2024-05-01T24:00:00Z", "2024-05-01T12:60:00Z", "2024-05-01T12:34:56.Z", "2024-05-01T12:34:56Zx",
        "24-05-01T12:34:56Z", "2024-05-01T12:34:56+2:00", "2024-05-01T12:34:56+24:00", "１９７０-01-01T00:00:00Z"})
    EXPECT_FALSE(iso8601::parse(bad).has_value()) << bad;
}

} // namespace
} // namespace quillbrook
