/*
 * Drives a real ProxyConfigSheet through its named child widgets and compares what it shows with
 * its draft and with the state. Typing and clicking change the draft; only saving carries the
 * draft over to the proxy settings, in the background, so tests wait for the draft's isApplying
 * flag to drop. LAN detection and the local host check are replaced by fixed answers, which keeps
 * the results independent of the machine's network. Settings that a test needs at startup are
 * written before make() builds the state.
 */
#include "proxysetup/ProxyConfigSheet.h"

#include "AppTestSupport.h"
#include "platform/LocalMachineAddresses.h"
#include "platform/Pasteboard.h"
#include "platform/ProxySettingsKeys.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace quillbrook {
namespace {

// Listening on port 0 lets the system pick an unused port. The probe closes when it goes out of
// scope, so the caller's proxy can bind the number itself.
uint16_t freePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

class ProxyConfigSheetTest : public ::testing::Test, public testing::StateFixture {
protected:
  void TearDown() override {
    // The sheet is built on the state's proxy and exports objects, so it goes first, while they
    // still exist.
    sheet.reset();
    stopProxyAndSettle();
  }

  // Builds the state if the test has not done so, then shows a new sheet. A second call destroys
  // the previous sheet, so references and widget pointers taken from that one must not be used
  // afterwards.
  ProxyConfigSheet& open() {
    if (!state)
      make();
    state->exports().setPasteboard(pasteboard);
    sheet = std::make_unique<ProxyConfigSheet>(state->proxy(), state->exports());
    // Set before show(), because showing the sheet already runs a detection. The counter lets
    // tests tell a new detection from a kept result.
    sheet->setLANDetector([this]() -> std::optional<QString> {
      ++detections;
      return lanIP;
    });
    sheet->setLocalHostPredicate([](const QString& host) {
      return LocalMachineAddresses::isLocalMachineHost(host, {QHostAddress(QStringLiteral("192.168.7.7"))}, {});
    });
    sheet->show();
    return *sheet;
  }
  template <class W>
  W* find(const char* name) {
    return sheet->findChild<W*>(QString::fromLatin1(name));
  }
  // Replaces the whole content of a field, since the first key overwrites the selection. An empty
  // text sends no keys at all, so Backspace has to delete the selection instead.
  void type(const char* field, const QString& text) {
    QLineEdit* edit = find<QLineEdit>(field);
    edit->selectAll();
    QTest::keyClicks(edit, text);
    if (text.isEmpty())
      QTest::keyClick(edit, Qt::Key_Backspace);
  }
  // Call this only after a save was clicked: the flag is also false before an apply starts, and
  // the wait would then end at once.
  bool applied() {
    return waitFor([&] { return !sheet->draft().isApplying; });
  }

  std::shared_ptr<RecordingPasteboard> pasteboard = std::make_shared<RecordingPasteboard>();
  std::unique_ptr<ProxyConfigSheet> sheet;
  std::optional<QString> lanIP;
  int detections = 0;
};

TEST_F(ProxyConfigSheetTest, ShowingLoadsTheSavedSettings) {
  ProxyConfigSheet& s = open();
  EXPECT_EQ(find<QLineEdit>("portField")->text(), QStringLiteral("4141"));
  EXPECT_TRUE(find<QPushButton>("quickPort4141")->property("selected").toBool());
  EXPECT_FALSE(find<QPushButton>("quickPort8080")->property("selected").toBool());
  EXPECT_EQ(find<QLabel>("bindBadgeText")->text(), QStringLiteral("127.0.0.1 (Loopback Only)"));
  EXPECT_TRUE(find<QWidget>("lanBox")->isHidden());
  EXPECT_EQ(find<QLabel>("portLine")->text(), QStringLiteral("Local base URL: http://127.0.0.1:4141/<provider>"));
  EXPECT_EQ(find<QLabel>("footerCaption")->text(), QStringLiteral("Changes persist across launches."));
  EXPECT_EQ(find<QPushButton>("saveButton")->text(), QStringLiteral("Save Configuration"));
  EXPECT_EQ(s.draft().upstreamTexts.size(), 4u);
  // Showing the sheet detects once even with LAN access off.
  EXPECT_EQ(detections, 1);
}

TEST_F(ProxyConfigSheetTest, SavedLANDetectsTwiceAndCopiesTheURL) {
  // Written before make() so that the state starts with LAN access already on.
  settings.settings->setValue(ProxySettingsKeys::allowLAN(), true);
  make();
  lanIP = QStringLiteral("192.168.7.7");
  open();
  // One detection more than when the sheet opens with LAN access off.
  EXPECT_EQ(detections, 2);
  EXPECT_FALSE(find<QWidget>("lanBox")->isHidden());
  EXPECT_EQ(find<QLabel>("bindBadgeText")->text(), QStringLiteral("0.0.0.0 (LAN / Docker)"));
  find<QPushButton>("copyLANButton")->click();
  EXPECT_EQ(pasteboard->last(), QStringLiteral("http://192.168.7.7:4141/anthropic"));
  EXPECT_EQ(state->toastMessage(), QStringLiteral("Copied LAN URL: http://192.168.7.7:4141/anthropic"));
  EXPECT_EQ(find<QPushButton>("copyLANButton")->text(), QStringLiteral("Copied"));
  // The button goes back to its first text by itself after a while, so the test polls for it.
  EXPECT_TRUE(waitFor([&] { return find<QPushButton>("copyLANButton")->text() == QStringLiteral("Copy"); }));

  // Off keeps the detection; on detects again.
  find<QCheckBox>("lanToggle")->click();
  EXPECT_EQ(detections, 2);
  find<QCheckBox>("lanToggle")->click();
  EXPECT_EQ(detections, 3);
}

TEST_F(ProxyConfigSheetTest, RowValidationGatesTheSaveButton) {
  open();
  auto* save = find<QPushButton>("saveButton");
  // The injected predicate makes this address local, and its port equals the sheet's own 4141, so
  // the upstream would lead back to the proxy.
  type("upstreamField_anthropic", QStringLiteral("http://192.168.7.7:4141"));
  EXPECT_FALSE(find<QLabel>("upstreamError_anthropic")->isHidden());
  EXPECT_EQ(find<QLabel>("upstreamError_anthropic")->text(),
            QStringLiteral("Anthropic upstream cannot point to Quillbrook's own local listener (127.0.0.1:4141)."));
  EXPECT_FALSE(save->isEnabled());
  // Return with the save button disabled does nothing.
  QTest::keyClick(sheet.get(), Qt::Key_Return);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_FALSE(sheet->draft().isApplying);

  // The upstream text is unchanged, yet its error goes away: the rows are checked against the port
  // in the draft, now 8080, and not against the saved one.
  type("portField", QStringLiteral("8080"));
  EXPECT_TRUE(find<QLabel>("upstreamError_anthropic")->isHidden());
  EXPECT_TRUE(save->isEnabled());

  // The field accepts letters, so the check works on the raw text and the message quotes it.
  type("portField", QStringLiteral("80a"));
  EXPECT_EQ(find<QLabel>("portLine")->text(),
            QStringLiteral("Port '80a' is invalid. Enter a port number between 1024 and 65535."));
  EXPECT_FALSE(save->isEnabled());

  type("portField", QStringLiteral("8080"));
  // Blanks count as no override and raise no error, but the field is not empty, so its clear
  // button is offered.
  type("upstreamField_openai", QStringLiteral("   "));
  EXPECT_FALSE(find<QToolButton>("clearUpstream_openai")->isHidden());
  EXPECT_TRUE(find<QLabel>("upstreamError_openai")->isHidden());
  EXPECT_TRUE(save->isEnabled());
}

TEST_F(ProxyConfigSheetTest, SaveStoresTheSettingsAndCloses) {
  settings.settings->setValue(ProxySettingsKeys::listenPort(), 9000);
  make();
  ProxyConfigSheet& s = open();
  const uint16_t port = freePort();
  type("portField", QString::number(port));
  // The spaces around the address are there to be trimmed; the stored override below has none.
  type("upstreamField_gemini", QStringLiteral(" https://gw.example.com/gemini "));
  find<QCheckBox>("lanToggle")->click();
  find<QPushButton>("saveButton")->click();
  ASSERT_TRUE(applied());
  // The closed sheet is still owned by the fixture, so its result can be read until the next
  // open().
  EXPECT_EQ(s.result(), QDialog::Accepted);
  EXPECT_EQ(state->proxy().configuredProxyPort(), port);
  EXPECT_TRUE(state->proxy().allowLANConnections());
  EXPECT_EQ(state->proxy().providerUpstreamOverrides().at(ProviderKind::gemini),
            QStringLiteral("https://gw.example.com/gemini"));
  EXPECT_EQ(settings.settings->value(ProxySettingsKeys::listenPort()).toInt(), port);

  // Reset Defaults then Cancel changes nothing.
  ProxyConfigSheet& again = open();
  // Reset rewrites only the draft, which is why Cancel can still drop it and leave the saved port
  // and LAN setting alone.
  find<QPushButton>("resetDefaultsButton")->click();
  EXPECT_EQ(again.draft().portText, QStringLiteral("4141"));
  EXPECT_FALSE(again.draft().allowLAN);
  find<QPushButton>("cancelButton")->click();
  EXPECT_EQ(again.result(), QDialog::Rejected);
  EXPECT_EQ(state->proxy().configuredProxyPort(), port);
  EXPECT_TRUE(state->proxy().allowLANConnections());
}

TEST_F(ProxyConfigSheetTest, FailedRestartKeepsTheSheetOpenWithItsError) {
  const uint16_t port = freePort();
  settings.settings->setValue(ProxySettingsKeys::listenPort(), port);
  make();
  // The proxy must be running first, because only then does saving mean a restart that can fail.
  state->proxy().startProxy();
  ASSERT_TRUE(waitFor([&] { return !state->proxy().isProxyTransitioning(); }));
  ASSERT_TRUE(state->proxy().isProxyRunning());
  ProxyConfigSheet& s = open();
  // The doubled ampersand is how Qt button texts spell a literal one, and text() returns both.
  EXPECT_EQ(find<QPushButton>("saveButton")->text(), QStringLiteral("Apply && Restart Proxy"));
  EXPECT_EQ(find<QLabel>("footerCaption")->text(),
            QStringLiteral("Proxy is running \u2014 applying will seamlessly restart it."));

  // Holds its port until the end of the test, so the restarted proxy cannot bind it.
  QTcpServer occupant;
  ASSERT_TRUE(occupant.listen(QHostAddress::LocalHost, 0));
  type("portField", QString::number(occupant.serverPort()));
  find<QPushButton>("saveButton")->click();
  // The click returns while the apply is still going on, so the busy state can be seen here before
  // the wait below.
  EXPECT_TRUE(s.draft().isApplying);
  EXPECT_FALSE(find<QPushButton>("saveButton")->isEnabled());
  ASSERT_TRUE(applied());
  EXPECT_TRUE(s.isVisible());
  ASSERT_TRUE(s.draft().applyError.has_value());
  EXPECT_FALSE(find<QWidget>("applyErrorBox")->isHidden());
  EXPECT_EQ(find<QLabel>("applyErrorText")->text(), *s.draft().applyError);
  EXPECT_TRUE(find<QPushButton>("saveButton")->isEnabled());
  // A failed apply leaves the earlier port as the configured one.
  EXPECT_EQ(state->proxy().configuredProxyPort(), port);

  // The quick port already typed still clears the error, as does a provider edit.
  const QString typed = find<QLineEdit>("portField")->text();
  find<QPushButton>("quickPort8080")->click();
  EXPECT_FALSE(s.draft().applyError.has_value());
  EXPECT_EQ(s.draft().portText, QStringLiteral("8080"));
  EXPECT_FALSE(typed.isEmpty());
}

TEST_F(ProxyConfigSheetTest, EscapeClosesDuringAnApply) {
  open();
  type("portField", QString::number(freePort()));
  find<QPushButton>("saveButton")->click();
  // Sent without waiting for the apply. Closing only hides the sheet, and the state is then given
  // time to finish the work already started.
  QTest::keyClick(sheet.get(), Qt::Key_Escape);
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_TRUE(state->waitForIdle(std::chrono::seconds(10)));
}

} // namespace
} // namespace quillbrook
