#include "proxysetup/HomeQuickStartView.h"

#include "AppTestSupport.h"
#include "feedback/PrivacyStatementSheet.h"
#include "platform/Pasteboard.h"
#include "platform/ProxySettingsKeys.h"
#include "widgets/ElidedLabel.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <gtest/gtest.h>

namespace quillbrook {
namespace {

class HomeQuickStartViewTest : public ::testing::Test, public testing::StateFixture {
protected:
  void TearDown() override {
    view.reset();
    stopProxyAndSettle();
  }
  HomeQuickStartView& open() {
    if (!state)
      make();
    state->exports().setPasteboard(pasteboard);
    view = std::make_unique<HomeQuickStartView>(*state);
    view->show();
    return *view;
  }
  template <class W>
  W* find(const char* name) {
    return view->findChild<W*>(QString::fromLatin1(name));
  }
  // The view's queued refresh runs, then one more so the checks read the state as it is now.
  void settle() {
    testing::processPendingEvents();
    view->refresh();
  }

  std::shared_ptr<RecordingPasteboard> pasteboard = std::make_shared<RecordingPasteboard>();
  std::unique_ptr<HomeQuickStartView> view;
};

// Pixels of the destructive red in the button's picture.
int redPixels(QWidget* button) {
  const QImage picture = button->grab().toImage();
  int red = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) {
      const QColor c = picture.pixelColor(x, y);
      red += c.red() > 200 && c.green() < 110 && c.blue() < 110;
    }
  return red;
}

TEST_F(HomeQuickStartViewTest, EmptyStoreAndOpenTraces) {
  open();
  EXPECT_TRUE(find<QPushButton>("openTracesButton")->isHidden());
  EXPECT_EQ(find<QLabel>("traceCount")->text(), QStringLiteral("0 traces"));
  EXPECT_FALSE(find<QPushButton>("clearAllTracesButton")->isEnabled());
  // Disabled, it shows no destructive red.
  EXPECT_EQ(redPixels(find<QPushButton>("clearAllTracesButton")), 0);
  EXPECT_TRUE(find<QPushButton>("loadDemoButton")->isEnabled());
  EXPECT_FALSE(find<QPushButton>("testConnectionButton")->isEnabled());
  EXPECT_EQ(find<ElidedLabel>("healthText")->text(),
            QStringLiteral("Start the proxy above to verify loopback health at /_quillbrook/health"));

  find<QPushButton>("loadDemoButton")->click();
  ASSERT_TRUE(state->library().isWorking());
  view->refresh();
  EXPECT_FALSE(find<QPushButton>("loadDemoButton")->isEnabled());
  EXPECT_FALSE(find<QPushButton>("clearAllTracesButton")->isEnabled());
  ASSERT_TRUE(waitFor([&] { return !state->library().isWorking(); }));
  settle();
  const auto count = static_cast<qsizetype>(state->library().allTraces().size());
  EXPECT_EQ(find<QPushButton>("openTracesButton")->text(), QStringLiteral("Open Traces (%1)").arg(count));
  EXPECT_FALSE(find<QPushButton>("openTracesButton")->isHidden());
  EXPECT_EQ(find<QLabel>("traceCount")->text(), QStringLiteral("%1 traces").arg(count));
  EXPECT_GT(redPixels(find<QPushButton>("clearAllTracesButton")), 0);
  find<QPushButton>("clearAllTracesButton")->click();
  EXPECT_TRUE(state->showingClearConfirmation());
  EXPECT_EQ(state->library().allTraces().size(), static_cast<size_t>(count));
  state->setShowingHome(true);
  find<QPushButton>("openTracesButton")->click();
  EXPECT_FALSE(state->showingHome());
  EXPECT_TRUE(state->selection().selectedTraceID().has_value());
}

TEST_F(HomeQuickStartViewTest, StartProbeAndStopFromTheCard) {
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
  const uint16_t port = probe.serverPort();
  probe.close();
  settings.settings->setValue(ProxySettingsKeys::listenPort(), port);
  settings.settings->setValue(ProxySettingsKeys::upstreamOverrides(),
                              QVariantMap{{QStringLiteral("anthropic"), QStringLiteral("https://u:pw@gw.example.com")},
                                          {QStringLiteral("gemini"), QStringLiteral("ftp://nope")}});
  make();
  open();
  EXPECT_EQ(find<QLabel>("overrideCaption")->text(), QStringLiteral("\u00B7 1 custom upstream"));
  EXPECT_EQ(find<QLabel>("bindBadgeText")->text(), QStringLiteral("127.0.0.1 Loopback Only"));
  const auto indicators = view->findChildren<ElidedLabel*>(QStringLiteral("upstreamIndicator"));
  ASSERT_EQ(indicators.size(), 4);
  EXPECT_FALSE(indicators[0]->text().contains(QStringLiteral("pw")));
  EXPECT_TRUE(indicators[0]->text().startsWith(QStringLiteral("Custom Upstream: ")));
  EXPECT_TRUE(indicators[2]->text().startsWith(QStringLiteral("\u2192 ")));

  find<QPushButton>("startStopButton")->click();
  ASSERT_TRUE(waitFor([&] { return !state->proxy().isProxyTransitioning(); }));
  ASSERT_TRUE(state->proxy().isProxyRunning());
  settle();
  EXPECT_EQ(find<QLabel>("proxyCardTitle")->text(), QStringLiteral("Local Reverse Proxy Active"));
  EXPECT_EQ(find<QPushButton>("startStopButton")->text(), QStringLiteral("Stop Proxy"));
  EXPECT_TRUE(find<ElidedLabel>("healthText")
                  ->text()
                  .startsWith(QStringLiteral("Reachable \u00B7 HTTP 200 OK on 127.0.0.1:%1 (").arg(port)));
  EXPECT_EQ(find<QLabel>("statusDot")->property("dotColor").toInt(), static_cast<int>(NamedColor::green));
  EXPECT_TRUE(find<QPushButton>("testConnectionButton")->isEnabled());

  const auto lines = view->findChildren<ElidedLabel*>(QStringLiteral("exportLine"));
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[1]->text(), QStringLiteral("export OPENAI_BASE_URL=http://127.0.0.1:%1/openai/v1").arg(port));
  const auto copies = view->findChildren<QPushButton*>(QStringLiteral("copyRowButton"));
  copies[1]->click();
  EXPECT_EQ(pasteboard->last(), lines[1]->text());
  settle();
  EXPECT_EQ(copies[1]->text(), QStringLiteral("Copied"));
  EXPECT_EQ(copies[0]->text(), QStringLiteral("Copy"));

  find<QPushButton>("startStopButton")->click();
  settle();
  EXPECT_FALSE(state->proxy().isProxyRunning());
  // With LAN access the badge no longer claims loopback only.
  QFuture<ProxyApplyResult> lan = state->proxy().applyProxyConfiguration(port, {}, true);
  ASSERT_TRUE(waitFor([&] { return lan.isFinished(); }));
  settle();
  EXPECT_EQ(find<QLabel>("bindBadgeText")->text(), QStringLiteral("0.0.0.0 LAN / Docker Access"));
  EXPECT_EQ(find<QLabel>("proxyCardTitle")->text(), QStringLiteral("Local Reverse Proxy Stopped"));
  EXPECT_EQ(find<QLabel>("statusDot")->property("dotColor").toInt(), static_cast<int>(NamedColor::secondary));
}

TEST_F(HomeQuickStartViewTest, PrivacyStatementOpensFromHome) {
  QWidget window;
  make();
  state->exports().setPasteboard(pasteboard);
  auto* home = new HomeQuickStartView(*state, &window);
  window.show();
  home->findChild<QPushButton*>(QStringLiteral("privacyButton"))->click();
  auto* sheet = window.findChild<PrivacyStatementSheet*>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());
  sheet->reject();
}

} // namespace
} // namespace quillbrook
