/*
 * Checks the step arithmetic of the two CI limits and the texts that the settings window and the
 * replay card make from them.
 */
#include "replay/CIThresholds.h"

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

// A step adds or takes 0.05 and is then held within 0.50 and 0.99. From 0.95 a step up would reach
// 1.00 and stops at 0.99; stepping down again gives 0.94, not 0.95, since values are not rounded
// to multiples of the step.
TEST(CIThresholds, SteppingClampsWithoutSnapping) {
  struct Case {
    double value;
    int direction;
    double expected;
    QString cardLabel;
  };
  const Case hitRates[] = {
      {0.85, +1, 0.90, QStringLiteral("Min Hit Rate: 90%")},
      {0.95, +1, 0.99, QStringLiteral("Min Hit Rate: 99%")},
      {0.99, -1, 0.94, QStringLiteral("Min Hit Rate: 94%")},
      {0.50, -1, 0.50, QStringLiteral("Min Hit Rate: 50%")},
  };
  for (const Case& c : hitRates) {
    const double next = CIThresholds::steppedMinHitRate(c.value, c.direction);
    EXPECT_DOUBLE_EQ(next, c.expected) << c.value;
    EXPECT_EQ(CIThresholds::cardMinHitRateLabel(next), c.cardLabel);
  }
  // Waste also moves by 0.05, between 0.05 and 5.00.
  EXPECT_DOUBLE_EQ(CIThresholds::steppedMaxWaste(0.05, -1), 0.05);
  EXPECT_DOUBLE_EQ(CIThresholds::steppedMaxWaste(4.98, +1), 5.00);
  EXPECT_DOUBLE_EQ(CIThresholds::steppedMaxWaste(0.5, +1), 0.55);
}

TEST(CIThresholds, LabelsOfBothPlaces) {
  EXPECT_EQ(CIThresholds::settingsMinHitRateLabel(0.85), QStringLiteral("Minimum Hit Rate: 85%"));
  EXPECT_EQ(CIThresholds::settingsMaxWasteLabel(0.5), QStringLiteral("Max Wasted USD: $0.500"));
  EXPECT_EQ(CIThresholds::cardMinHitRateLabel(0.85), QStringLiteral("Min Hit Rate: 85%"));
  EXPECT_EQ(CIThresholds::cardMaxWasteLabel(0.5), QStringLiteral("Max Waste: $0.500"));
  EXPECT_EQ(CIThresholds::cardMaxWasteLabel(1.0), QStringLiteral("Max Waste: $1.00"));
}

} // namespace
} // namespace quillbrook
