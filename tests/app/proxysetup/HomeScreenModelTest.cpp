#include "proxysetup/HomeScreenModel.h"

#include "state/CommandTexts.h"

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

using HS = ProxyHealthStatus;

TEST(HomeScreenModel, DotColourTable) {
  struct Case {
    bool running;
    HS status;
    NamedColor color;
  };
  const Case cases[] = {
      {false, HS::unreachable(QStringLiteral("x")), NamedColor::secondary},
      {false, HS::healthy(4141, 3), NamedColor::secondary},
      {true, HS::unreachable(QStringLiteral("x")), NamedColor::orange},
      {true, HS::healthy(4141, 3), NamedColor::green},
      {true, HS::checking(), NamedColor::green},
      {true, HS::stopped(), NamedColor::green},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HomeScreenModel::statusDotColor(c.running, c.status), c.color);
}

TEST(HomeScreenModel, HealthLines) {
  const QString host = QStringLiteral("127.0.0.1");
  EXPECT_EQ(HomeScreenModel::healthLine(HS::healthy(4141, 3), host, 9999).text,
            QStringLiteral("Reachable \u00B7 HTTP 200 OK on 127.0.0.1:4141 (3 ms)"));
  const auto failed = HomeScreenModel::healthLine(HS::unreachable(QStringLiteral("Unexpected HTTP 404")), host, 4141);
  EXPECT_EQ(failed.text, QStringLiteral("Health check failed: Unexpected HTTP 404"));
  EXPECT_EQ(failed.color, NamedColor::orange);
  const auto checking = HomeScreenModel::healthLine(HS::checking(), host, 5151);
  EXPECT_EQ(checking.text, QStringLiteral("Checking http://127.0.0.1:5151/_quillbrook/health\u2026"));
  EXPECT_TRUE(checking.showsSpinner);
  EXPECT_EQ(HomeScreenModel::healthLine(HS::stopped(), host, 4141).text,
            QStringLiteral("Start the proxy above to verify loopback health at /_quillbrook/health"));
}

TEST(HomeScreenModel, StartStopAndTestConnection) {
  const auto stopped = HomeScreenModel::startStopButton(false, false, QStringLiteral("127.0.0.1"), 4141);
  EXPECT_EQ(stopped.title, QStringLiteral("Start Proxy"));
  EXPECT_EQ(stopped.symbol, QStringLiteral("play.fill"));
  EXPECT_EQ(stopped.tint, NamedColor::green);
  EXPECT_EQ(stopped.tooltip, QStringLiteral("Start local proxy on 127.0.0.1:4141 (%1)")
                                 .arg(CommandTexts::nativeText(CommandTexts::toggleProxyShortcut())));
  EXPECT_TRUE(stopped.enabled);
  const auto restarting = HomeScreenModel::startStopButton(true, true, QStringLiteral("127.0.0.1"), 5000);
  EXPECT_EQ(restarting.title, QStringLiteral("Stop Proxy"));
  EXPECT_EQ(restarting.tint, NamedColor::red);
  EXPECT_FALSE(restarting.enabled);
  EXPECT_TRUE(restarting.showsSpinner);

  EXPECT_TRUE(HomeScreenModel::testConnectionEnabled(true, HS::stopped()));
  EXPECT_TRUE(HomeScreenModel::testConnectionEnabled(true, HS::unreachable(QStringLiteral("x"))));
  EXPECT_FALSE(HomeScreenModel::testConnectionEnabled(true, HS::checking()));
  EXPECT_FALSE(HomeScreenModel::testConnectionEnabled(false, HS::healthy(1, 1)));
}

TEST(HomeScreenModel, CountsAndCaptions) {
  EXPECT_FALSE(HomeScreenModel::overrideCaption(0).has_value());
  EXPECT_EQ(HomeScreenModel::overrideCaption(1), QStringLiteral("\u00B7 1 custom upstream"));
  EXPECT_EQ(HomeScreenModel::overrideCaption(2), QStringLiteral("\u00B7 2 custom upstreams"));
  EXPECT_EQ(HomeScreenModel::openTracesTitle(1234), QStringLiteral("Open Traces (1234)"));
  EXPECT_EQ(HomeScreenModel::traceCountText(1), QStringLiteral("1 traces"));
  EXPECT_EQ(HomeScreenModel::copyAllTooltip(4141),
            QStringLiteral("Copy all 4 provider export commands using port 4141"));
  EXPECT_TRUE(HomeScreenModel::demoEnabled(false));
  EXPECT_FALSE(HomeScreenModel::clearEnabled(0, false));
  EXPECT_FALSE(HomeScreenModel::clearEnabled(3, true));
  EXPECT_TRUE(HomeScreenModel::clearEnabled(3, false));
}

TEST(HomeScreenModel, BindBadgeTellsWhatTheListenerBinds) {
  EXPECT_EQ(HomeScreenModel::heroBadge(false).text, QStringLiteral("127.0.0.1 Loopback Only"));
  const auto lan = HomeScreenModel::heroBadge(true);
  EXPECT_EQ(lan.text, QStringLiteral("0.0.0.0 LAN / Docker Access"));
  EXPECT_EQ(lan.color, NamedColor::orange);
  EXPECT_FALSE(lan.tooltip.contains(QStringLiteral("exclusively")));
}

TEST(HomeScreenModel, CommandRows) {
  const auto plain = HomeScreenModel::commandRow(ProxyEnvPreset::openAI, QStringLiteral("127.0.0.1"), 5151, false,
                                                 QStringLiteral("https://api.openai.com/v1"), ProxyEnvPreset::gemini);
  EXPECT_EQ(plain.indicator, QStringLiteral("\u2192 https://api.openai.com/v1"));
  EXPECT_EQ(plain.indicatorColor, NamedColor::secondary);
  EXPECT_EQ(plain.line, QStringLiteral("export OPENAI_BASE_URL=http://127.0.0.1:5151/openai/v1"));
  EXPECT_EQ(plain.tooltip, QStringLiteral("Copy: export OPENAI_BASE_URL=http://127.0.0.1:5151/openai/v1"));
  EXPECT_FALSE(plain.marked);
  EXPECT_EQ(plain.copyTitle, QStringLiteral("Copy"));

  const auto custom = HomeScreenModel::commandRow(ProxyEnvPreset::claudeCode, QStringLiteral("127.0.0.1"), 4141, true,
                                                  QStringLiteral("https://me:pw@gw.corp"), ProxyEnvPreset::claudeCode);
  EXPECT_EQ(custom.indicator, QStringLiteral("Custom Upstream: https://\u2022\u2022\u2022:\u2022\u2022\u2022@gw.corp"));
  EXPECT_EQ(custom.indicatorColor, NamedColor::orange);
  EXPECT_TRUE(custom.marked);
  EXPECT_EQ(custom.copyTitle, QStringLiteral("Copied"));
  EXPECT_EQ(custom.copySymbol, QStringLiteral("checkmark"));
}

} // namespace
} // namespace quillbrook
