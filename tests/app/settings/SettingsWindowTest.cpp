/*
 * Shows the settings window on a live AppState and checks, once per closing key, that it becomes
 * active, fits the screen and hides again; one window object serves both rounds, so it must also
 * reopen.
 */
#include "settings/SettingsWindow.h"

#include "AppTestSupport.h"

#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace quillbrook {
namespace {

class SettingsWindowTest : public ::testing::Test, public testing::StateFixture {
protected:
  void TearDown() override {
    // The window was built on *state, so it goes first; the state then gets up to ten seconds to
    // finish its work.
    window.reset();
    if (state)
      state->waitForIdle(std::chrono::seconds(10));
  }
  std::unique_ptr<SettingsWindow> window;
};

// It opens whole on the screen, and Escape or the close-window keys close it.
TEST_F(SettingsWindowTest, OpensOnScreenAndClosesWithEscapeOrCloseKeys) {
  make();
  window = std::make_unique<SettingsWindow>(*state);
  const QKeySequence closers[] = {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)};
  for (const QKeySequence& keys : closers) {
    window->present();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get())) << keys.toString().toStdString();
    const QRect room = window->screen()->availableGeometry();
    EXPECT_TRUE(room.contains(window->geometry())) << keys.toString().toStdString();
    QTest::keySequence(window.get(), keys);
    EXPECT_TRUE(waitFor([&] { return !window->isVisible(); })) << keys.toString().toStdString();
  }
}

} // namespace
} // namespace quillbrook
