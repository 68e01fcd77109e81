/*
 * Checks the small functions behind the proxy texts in the settings: bind badge, LAN address and
 * URL, and override caption. All inputs are passed in, including the detector, so no network
 * lookup happens.
 */
#include "settings/SettingsViewModel.h"

#include <gtest/gtest.h>

#include <optional>

namespace quillbrook {
namespace {

TEST(SettingsViewModel, BadgeLanURLAndCaption) {
  const auto loopback = SettingsViewModel::bindBadge(false, QStringLiteral("127.0.0.1"));
  EXPECT_EQ(loopback.text, QStringLiteral("127.0.0.1 (Loopback Only)"));
  EXPECT_TRUE(loopback.help.endsWith(QStringLiteral("never exposes your API keys to the local network.")));
  EXPECT_EQ(SettingsViewModel::bindBadge(true, QStringLiteral("127.0.0.1")).text,
            QStringLiteral("0.0.0.0 (LAN / Docker)"));

  // Counts detector calls. A known address is returned without asking the detector; only the two
  // lookups with no address call it, hence the final count of 2.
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
  // With no address known, the URL holds a placeholder for the user to fill in, but still carries
  // the real port.
  EXPECT_EQ(SettingsViewModel::lanURL(std::nullopt, 5151), QStringLiteral("http://<your-mac-lan-ip>:5151/anthropic"));
  EXPECT_EQ(SettingsViewModel::lanURL(QStringLiteral("10.1.1.9"), 4141),
            QStringLiteral("http://10.1.1.9:4141/anthropic"));

  // No overrides means no caption at all, and the noun is singular for exactly one.
  EXPECT_FALSE(SettingsViewModel::overrideCaption(0).has_value());
  EXPECT_EQ(SettingsViewModel::overrideCaption(1), QStringLiteral("(1 custom upstream)"));
  EXPECT_EQ(SettingsViewModel::overrideCaption(3), QStringLiteral("(3 custom upstreams)"));
}

} // namespace
} // namespace quillbrook
