/*
 * Checks how ProxyCardModel::make turns a set of inputs into the texts, colors and flags of the
 * proxy card. Three tests fill ProxyCardInputs by hand, so they need neither a running proxy nor a
 * window; the last takes the inputs from an AppState through ProxyCardInputs::from. The model is
 * computed at the make call, so a test that changes its inputs calls make again before it looks at
 * the result.
 */
#include "proxysetup/ProxyCardModel.h"

#include "AppTestSupport.h"
#include "state/ShortcutText.h"

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

// The rows cross the two flags. Running picks the title, ring, button label, tint and count, while
// transitioning only disables the button and shows its spinner. So a proxy that runs but is still
// in its first health check already says "Stop", with the button disabled.
TEST(ProxyCardModelTest, FollowsTheProxyStateTable) {
  testing::ensureApplication();
  struct Case {
    const char* name;
    bool running;
    bool transitioning;
    const char* title;
    bool ring;
    const char* button;
    bool enabled;
    Ink tint;
    const char* count;
  };
  const std::vector<Case> cases = {
      {"stopped", false, false, "Rivi-ZEVE Proxy", false, "Start", true, Ink::green, "12 stored"},
      {"starting", false, true, "Rivi-ZEVE Proxy", false, "Start", false, Ink::green, "12 stored"},
      {"first health check", true, true, "Proxy Listening", true, "Stop", false, Ink::red, "3 live"},
      {"running", true, false, "Proxy Listening", true, "Stop", true, Ink::red, "3 live"},
  };
  for (const auto& c : cases) {
    ProxyCardInputs in;
    in.isProxyRunning = c.running;
    in.isProxyTransitioning = c.transitioning;
    // The two counts differ so that the text reveals which one was used: 3 while running, 12
    // otherwise.
    in.liveCapturedCount = 3;
    in.storedTraceCount = 12;
    const ProxyCardModel m = ProxyCardModel::make(in);
    EXPECT_EQ(m.title, QString::fromLatin1(c.title)) << c.name;
    EXPECT_EQ(m.showsRing, c.ring) << c.name;
    EXPECT_EQ(m.buttonLabel, QString::fromLatin1(c.button)) << c.name;
    EXPECT_EQ(m.buttonEnabled, c.enabled) << c.name;
    EXPECT_EQ(m.buttonShowsSpinner, c.transitioning) << c.name;
    EXPECT_EQ(m.buttonTint, c.tint) << c.name;
    EXPECT_EQ(m.countText, QString::fromLatin1(c.count)) << c.name;
    // Dot and border depend on running alone, so the "starting" row keeps the idle colors.
    EXPECT_EQ(m.dot, c.running ? (Tint{Ink::green, 1.0}) : (Tint{Ink::secondary, 0.45})) << c.name;
    EXPECT_EQ(m.border, c.running ? (Tint{Ink::green, 0.38}) : (Tint{Ink::primary, 0.1})) << c.name;
  }
}

TEST(ProxyCardModelTest, AddressTooltipsAndExportLinesUseTheEffectivePort) {
  testing::ensureApplication();
  const QString shortcut = shortcutText(Qt::Key_R);
  ProxyCardInputs in;
  in.configuredProxyPort = 4242;
  in.effectiveProxyPort = 4242;
  ProxyCardModel m = ProxyCardModel::make(in);
  EXPECT_EQ(m.address, QStringLiteral("127.0.0.1:4242"));
  EXPECT_EQ(m.buttonTooltip, QStringLiteral("Start local proxy on 127.0.0.1:4242 (") + shortcut + QStringLiteral(")"));

  in.isProxyRunning = true;
  // The configured port stays at 4242, so a 5000 in the address or tooltip cannot have come from
  // it.
  in.activeProxyPort = 5000;
  in.effectiveProxyPort = 5000;
  m = ProxyCardModel::make(in);
  EXPECT_EQ(m.address, QStringLiteral("127.0.0.1:5000"));
  EXPECT_EQ(m.buttonTooltip, QStringLiteral("Stop local proxy on 127.0.0.1:5000 (") + shortcut + QStringLiteral(")"));
  // Fatal on a wrong size, because the next lines index into the cells.
  ASSERT_EQ(m.exportCells.size(), 4u);
  EXPECT_EQ(m.exportCells[1].label, QStringLiteral("OpenAI"));
  EXPECT_EQ(m.exportCells[1].command, command(ProxyEnvPreset::openAI, QStringLiteral("127.0.0.1"), 5000));
  EXPECT_EQ(m.exportCells[1].tooltip, QStringLiteral("Copy: ") + m.exportCells[1].command);
  EXPECT_EQ(m.exportHeading, QStringLiteral("COPY SDK BASE URL ENV"));
}

TEST(ProxyCardModelTest, OverridesClearButtonAndCopiedCell) {
  ProxyCardInputs in;
  ProxyCardModel m = ProxyCardModel::make(in);
  EXPECT_EQ(m.gearColor, Ink::secondary);
  EXPECT_EQ(m.overrideText, std::nullopt);
  EXPECT_FALSE(m.showsClear);
  for (const auto& cell : m.exportCells)
    EXPECT_FALSE(cell.copied);

  in.activeUpstreamOverrideCount = 2;
  in.storedTraceCount = 5;
  // Work in progress leaves the clear button visible but disabled.
  in.isWorking = true;
  in.lastCopiedEnvPreset = ProxyEnvPreset::gemini;
  m = ProxyCardModel::make(in);
  EXPECT_EQ(m.gearColor, Ink::orange);
  EXPECT_EQ(m.overrideText, QStringLiteral("\u00B7 2 custom"));
  EXPECT_TRUE(m.showsClear);
  EXPECT_FALSE(m.clearEnabled);
  // Counting over all cells proves that the copied mark sits on one cell only, and the icon check
  // ties it to gemini.
  int copied = 0;
  for (const auto& cell : m.exportCells) {
    copied += cell.copied ? 1 : 0;
    EXPECT_EQ(cell.icon,
              cell.preset == ProxyEnvPreset::gemini ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"));
  }
  EXPECT_EQ(copied, 1);
}

TEST(ProxyCardModelTest, InputsComeFromTheState) {
  testing::StateFixture f;
  AppState& state = f.make();
  state.library().setAllTraces({testing::makeTrace({.time = 1}), testing::makeTrace({.time = 2})});
  const ProxyCardModel m = ProxyCardModel::make(ProxyCardInputs::from(state));
  EXPECT_EQ(m.countText, QStringLiteral("2 stored"));
  // The port is read back from the state, so this line does not depend on the default port.
  EXPECT_EQ(m.address, QStringLiteral("127.0.0.1:") + QString::number(state.proxy().configuredProxyPort()));
  EXPECT_TRUE(m.showsClear);
}

} // namespace
} // namespace quillbrook
