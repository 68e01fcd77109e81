/*
 * Checks number-to-text conversion and its strict inverse. Each value is formatted, its predicted
 * length compared with the real text, and finite results parsed back to the same number.
 */
#include "support/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillbrook {
namespace {

// Plain notation holds from 0.0001 up to 2^53 in magnitude; outside that range, zero aside, the
// text switches to an exponent of at least two digits. Whole numbers in plain form keep ".0".
TEST(NumberTextTest, ShortestRoundTripTexts) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.5, "0.5"},
      {2.0, "2.0"},
      {100000.0, "100000.0"},
      {0.0001, "0.0001"},
      {-3.25, "-3.25"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e-5, "1e-05"},
      {1.5e-5, "1.5e-05"},
      {1.5e300, "1.5e+300"},
      {1e-7, "1e-07"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.00009999999999999999, "9.999999999999999e-05"},
      {9007199254740992.0, "9007199254740992.0"}, // 2^53: last plain value
      {-9007199254740992.0, "-9007199254740992.0"},
      {9007199254740994.0, "9.007199254740994e+15"},
      {1e16, "1e+16"},
      {123456789.125, "123456789.125"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numbertext::formatDouble(c.value), c.text);
    EXPECT_EQ(numbertext::formattedLength(c.value), static_cast<int64_t>(std::string(c.text).size()));
    if (std::isfinite(c.value)) {
      const auto back = numbertext::parseDouble(c.text);
      ASSERT_TRUE(back.has_value()) << c.text;
      // -0.0 == 0.0 in C++, so the sign of zero is checked by the text comparison above, not here.
      EXPECT_EQ(*back, c.value);
    }
  }
}

TEST(NumberTextTest, Integers) {
  // The minimum has no positive counterpart in int64_t, so code that negates first would overflow
  // on it.
  for (int64_t v : {int64_t(0), int64_t(-17), int64_t(42), std::numeric_limits<int64_t>::min(),
                    std::numeric_limits<int64_t>::max()}) {
    const std::string text = numbertext::formatInteger(v);
    EXPECT_EQ(numbertext::formattedLength(v), static_cast<int64_t>(text.size()));
    EXPECT_EQ(numbertext::parseInt64(text), v);
  }
  EXPECT_EQ(numbertext::formatInteger(-17), "-17");
  // The whole string must be a number in range: 9223372036854775808 is one past the maximum.
  for (const char* bad : {"", "+1", " 1", "1 ", "9223372036854775808", "1.0", "0x10"})
    EXPECT_FALSE(numbertext::parseInt64(bad).has_value()) << bad;
  EXPECT_FALSE(numbertext::parseDouble("1,5").has_value());
}

} // namespace
} // namespace quillbrook
