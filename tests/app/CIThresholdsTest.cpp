/*
 * Pins the arithmetic and the wording behind the CI threshold controls and the proxy settings
 * page. The helpers are called directly, with no application, settings store or network. Stepped
 * values are passed on to the label functions, and address detection is injected as a callback so
 * that its calls can be counted.
 */
#include "state/CIThresholds.h"

#include "state/SettingsViewModel.h"

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

TEST(CIThresholds, SteppingClampsWithoutSnapping) {
  struct Case {
    double value;
    int direction;
    double expected;
    QString cardLabel;
  };
  // One step is 0.05 within 0.50 to 0.99. From 0.95 the sum 1.00 is cut to 0.99, and stepping down
  // from there gives 0.94, not a rounded 0.95, so going up and back need not return to the start.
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
  // Here the range is 0.05 to 5.00 with the same step: 4.98 + 0.05 = 5.03 is cut to 5.00.
  EXPECT_DOUBLE_EQ(CIThresholds::steppedMaxWaste(0.05, -1), 0.05);
  EXPECT_DOUBLE_EQ(CIThresholds::steppedMaxWaste(4.98, +1), 5.00);
  EXPECT_DOUBLE_EQ(CIThresholds::steppedMaxWaste(0.5, +1), 0.55);
}

TEST(CIThresholds, LabelsOfBothPlaces) {
  EXPECT_EQ(CIThresholds::settingsMinHitRateLabel(0.85), QStringLiteral("Minimum Hit Rate: 85%"));
  EXPECT_EQ(CIThresholds::settingsMaxWasteLabel(0.5), QStringLiteral("Max Wasted USD: $0.500"));
  EXPECT_EQ(CIThresholds::cardMinHitRateLabel(0.85), QStringLiteral("Min Hit Rate: 85%"));
  EXPECT_EQ(CIThresholds::cardMaxWasteLabel(0.5), QStringLiteral("Max Waste: $0.500"));
  // From one dollar the label shows two decimals; the smaller 0.5 above shows three.
  EXPECT_EQ(CIThresholds::cardMaxWasteLabel(1.0), QStringLiteral("Max Waste: $1.00"));
}

TEST(SettingsViewModel, BadgeLanURLAndCaption) {
  const auto loopback = SettingsViewModel::bindBadge(false, QStringLiteral("127.0.0.1"));
  EXPECT_EQ(loopback.text, QStringLiteral("127.0.0.1 (Loopback Only)"));
  EXPECT_TRUE(loopback.help.endsWith(QStringLiteral("never exposes your API keys to the local network.")));
  EXPECT_EQ(SettingsViewModel::bindBadge(true, QStringLiteral("127.0.0.1")).text,
            QStringLiteral("0.0.0.0 (LAN / Docker)"));

  // Counts the calls to both detectors, to show that detection runs only when no address is known
  // yet.
  int detections = 0;
  const auto detectNone = [&]() -> std::optional<QString> {
    ++detections;
    return std::nullopt;
  };
  const auto detectSome = [&]() -> std::optional<QString> {
    ++detections;
    return QStringLiteral("10.1.1.9");
  };
  EXPECT_EQ(SettingsViewModel::lanAddress(QStringLiteral("192.168.0.4"), detectSome), QStringLiteral("192.168.0.4"));
  EXPECT_EQ(detections, 0);
  EXPECT_EQ(SettingsViewModel::lanAddress(std::nullopt, detectSome), QStringLiteral("10.1.1.9"));
  EXPECT_FALSE(SettingsViewModel::lanAddress(std::nullopt, detectNone).has_value());
  EXPECT_EQ(detections, 2);
  // Without an address the URL keeps a placeholder for the host but already shows the real port.
  EXPECT_EQ(SettingsViewModel::lanURL(std::nullopt, 5151), QStringLiteral("http://<your-mac-lan-ip>:5151/anthropic"));
  EXPECT_EQ(SettingsViewModel::lanURL(QStringLiteral("10.1.1.9"), 4141),
            QStringLiteral("http://10.1.1.9:4141/anthropic"));

  EXPECT_FALSE(SettingsViewModel::overrideCaption(0).has_value());
  // The singular needs its own text, and a count of zero gives no caption at all.
  EXPECT_EQ(SettingsViewModel::overrideCaption(1), QStringLiteral("(1 custom upstream)"));
  EXPECT_EQ(SettingsViewModel::overrideCaption(3), QStringLiteral("(3 custom upstreams)"));
}

} // namespace
} // namespace quillbrook
