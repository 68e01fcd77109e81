/*
 * Runs the settings window against a real AppState, covering the LAN switch, the copy button and
 * the CI thresholds. A click on the LAN switch asks the state to apply the change in the
 * background, and the widgets follow what the state stored, so tests wait for the state and for
 * the view to finish. The thresholds live in the inspector, where the replay view and the
 * generated workflow read them too. Saved settings have to be written before make().
 */
#include "settings/SettingsView.h"

#include "AppTestSupport.h"
#include "platform/Pasteboard.h"
#include "platform/ProxySettingsKeys.h"
#include "replay/ShadowReplayView.h"

#include <QCheckBox>
#include <QFutureWatcher>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace quillbrook {
namespace {

class SettingsViewTest : public ::testing::Test, public testing::StateFixture {
protected:
  // The view is built on the state, so it is destroyed before the proxy is stopped.
  void TearDown() override {
    view.reset();
    stopProxyAndSettle();
  }
  SettingsView& open() {
    if (!state)
      make();
    state->exports().setPasteboard(pasteboard);
    view = std::make_unique<SettingsView>(*state);
    // Reads the lanIP member at each call, so a test can change the answer while the window is
    // open. Set before show() so that no real detection runs first.
    view->setLANDetector([this] { return lanIP; });
    view->show();
    return *view;
  }
  template <class W>
  W* find(const char* name) {
    return view->findChild<W*>(QString::fromLatin1(name));
  }
  // A switch is over once the view has dropped its watcher of the apply.
  bool switchDone() {
    // The list is also empty before a switch starts, so call this only after the click has taken
    // effect.
    return waitFor([&] { return view->findChildren<QFutureWatcherBase*>().isEmpty(); });
  }

  std::shared_ptr<RecordingPasteboard> pasteboard = std::make_shared<RecordingPasteboard>();
  std::unique_ptr<SettingsView> view;
  std::optional<QString> lanIP = QStringLiteral("10.0.0.8");
};

TEST_F(SettingsViewTest, LANSwitchGoesThroughTheState) {
  SettingsView& v = open();
  auto* toggle = find<QCheckBox>("lanToggle");
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_EQ(find<QLabel>("bindHostText")->text(), QStringLiteral("127.0.0.1 (Loopback Only)"));
  toggle->click();
  // Shown only once the state stored it.
  ASSERT_TRUE(waitFor([&] { return state->proxy().allowLANConnections(); }));
  ASSERT_TRUE(switchDone());
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_EQ(settings.settings->value(ProxySettingsKeys::allowLAN()).toBool(), true);
  EXPECT_EQ(find<QLabel>("bindHostText")->text(), QStringLiteral("0.0.0.0 (LAN / Docker)"));
  EXPECT_FALSE(find<QWidget>("lanBox")->isHidden());
  EXPECT_EQ(v.lanURL(), QStringLiteral("http://10.0.0.8:4141/anthropic"));
  find<QPushButton>("copyLANButton")->click();
  EXPECT_EQ(pasteboard->last(), QStringLiteral("http://10.0.0.8:4141/anthropic"));
  EXPECT_TRUE(v.copiedLANURL());

  // Off hides the box and keeps the detection.
  lanIP.reset();
  toggle->click();
  ASSERT_TRUE(waitFor([&] { return !state->proxy().allowLANConnections(); }));
  ASSERT_TRUE(switchDone());
  EXPECT_TRUE(find<QWidget>("lanBox")->isHidden());
  EXPECT_EQ(v.detectedLANIP(), QStringLiteral("10.0.0.8"));
}

TEST_F(SettingsViewTest, FailedLANSwitchIsReportedAndTheToggleShowsTheState) {
  // Borrows a free port from the system and releases it at once, so that the proxy can take that
  // number.
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
  const uint16_t port = probe.serverPort();
  probe.close();
  settings.settings->setValue(ProxySettingsKeys::listenPort(), port);
  make();
  state->proxy().startProxy();
  ASSERT_TRUE(waitFor([&] { return !state->proxy().isProxyTransitioning(); }));
  ASSERT_TRUE(state->proxy().isProxyRunning());
  // Another listener on a second loopback address holds the port for all interfaces.
  QTcpServer occupant;
  if (!occupant.listen(QHostAddress(QStringLiteral("127.0.0.2")), port))
    GTEST_SKIP() << "127.0.0.2 not bindable";
  open();
  find<QCheckBox>("lanToggle")->click();
  ASSERT_TRUE(waitFor([&] { return !find<QLabel>("lanSwitchError")->isHidden(); }));
  EXPECT_TRUE(find<QLabel>("lanSwitchError")->text().startsWith(QStringLiteral("Could not enable LAN access: ")));
  EXPECT_FALSE(state->proxy().allowLANConnections());
  // The click had checked the box; after the failure it is set back to the value that the state
  // still holds.
  EXPECT_FALSE(find<QCheckBox>("lanToggle")->isChecked());
  EXPECT_EQ(find<QLabel>("bindHostText")->text(), QStringLiteral("127.0.0.1 (Loopback Only)"));
}

TEST_F(SettingsViewTest, PortCaptionAndThresholdsSharedWithTheReplayCard) {
  settings.settings->setValue(ProxySettingsKeys::upstreamOverrides(),
                              QVariantMap{{QStringLiteral("openai"), QStringLiteral("https://gw.example.com")}});
  make();
  open();
  EXPECT_EQ(find<QLabel>("listenPortText")->text(), QStringLiteral("4141"));
  EXPECT_EQ(find<QLabel>("overrideCaption")->text(), QStringLiteral("(1 custom upstream)"));
  find<QPushButton>("configureButton")->click();
  // The effect of the button is read from the state's flag, not from a dialog.
  EXPECT_TRUE(state->showingProxyConfigSheet());

  EXPECT_EQ(find<QLabel>("minHitRateLabel")->text(), QStringLiteral("Minimum Hit Rate: 85%"));
  EXPECT_EQ(find<QLabel>("maxWasteLabel")->text(), QStringLiteral("Max Wasted USD: $0.500"));
  ShadowReplayView replay(state->library(), state->inspector(), state->exports());
  // An empty runner, so that this second view cannot start a replay on the shared state.
  replay.setReplayRunner([] {});
  find<QToolButton>("minHitRateUp")->click();
  EXPECT_DOUBLE_EQ(state->inspector().ciMinHitRate(), 0.90);
  EXPECT_EQ(find<QLabel>("minHitRateLabel")->text(), QStringLiteral("Minimum Hit Rate: 90%"));
  // The replay card shows the same value; its workflow text appears with a report.
  for (int i = 0; i < 3; ++i)
    find<QToolButton>("minHitRateUp")->click();
  // The first of the three clicks gives 0.95 and the second stops at 0.99 instead of 1.00. The
  // button is then disabled, so the third does nothing.
  EXPECT_DOUBLE_EQ(state->inspector().ciMinHitRate(), 0.99);
  EXPECT_FALSE(find<QToolButton>("minHitRateUp")->isEnabled());
  find<QToolButton>("minHitRateDown")->click();
  // One step down from the limit gives 0.94, since values do not snap back to multiples of 0.05.
  EXPECT_DOUBLE_EQ(state->inspector().ciMinHitRate(), 0.94);
  find<QToolButton>("maxWasteDown")->click();
  EXPECT_EQ(find<QLabel>("maxWasteLabel")->text(), QStringLiteral("Max Wasted USD: $0.450"));
  // The workflow text is made from the same stored threshold, so it shows the new value without an
  // update from the view.
  EXPECT_TRUE(state->exports().generateGitHubActionsYAML().contains(QStringLiteral("--min-hit-rate 0.94")));
}

} // namespace
} // namespace quillbrook
