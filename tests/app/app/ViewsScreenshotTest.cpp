// The home screen, the shadow replay tab and the usage tab with the demo
// dataset loaded, rendered offscreen. With QB_SCREENSHOT_DIR set it also
// writes the images the README shows.

#include "AppTestSupport.h"
#include "app/MainWindow.h"
#include "proxysetup/HomeQuickStartView.h"
#include "replay/ShadowReplayView.h"
#include "store/DemoGenerator.h"
#include "store/ShadowReplayReport.h"
#include "usage/UsageAndExportView.h"

#include <QDir>
#include <QPixmap>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>

namespace quillbrook {
namespace {

using testing::StateFixture;

// The shown view of that type, once the window has put one on screen.
template <class View>
View* shownView(QWidget& window) {
  // The search covers the whole widget tree below the window, and the first visible match wins.
  // Null means that no such view exists or that those found are hidden, so a caller can poll this
  // until the view appears.
  for (View* view : window.findChildren<View*>())
    if (view->isVisible())
      return view;
  return nullptr;
}

void save(QWidget& window, const char* name) {
  // Without the variable this does nothing at all, not even the wait for a steady picture, so an
  // ordinary run stays short. The name serves both as the file name and as the label of a failed
  // wait.
  if (const char* dir = std::getenv("QB_SCREENSHOT_DIR")) {
    EXPECT_TRUE(testing::waitForSteadyPicture(window)) << name;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    EXPECT_TRUE(window.grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QString::fromLatin1(name))));
  }
}

TEST(ViewsScreenshotTest, HomeReplayAndUsageScreensShowTheDemo) {
  StateFixture fixture;
  fixture.seed(DemoGenerator::generate18TurnDemoTraces(timestamp::now() - std::chrono::hours(1)));
  AppState& state = fixture.make();
  ASSERT_TRUE(fixture.loaded());

  MainWindow window(state);
  window.resize(1440, 900);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  state.setShowingHome(true);
  EXPECT_TRUE(StateFixture::waitFor([&] { return shownView<HomeQuickStartView>(window) != nullptr; }));
  save(window, "home-screen.png");

  state.openTraces();
  // The replay and usage tabs need a turn with cache reads and a recorded first-token time to
  // show. With several such turns the last in library order is kept.
  TracePtr pick;
  for (const TracePtr& t : state.library().allTraces())
    if (t->usage.cacheReadTokens > 0 && t->ttftMs)
      pick = t;
  ASSERT_NE(pick, nullptr);
  state.selection().setSelectedTraceID(pick->id);
  state.inspector().computeByteDiffForSelection();
  state.inspector().setSelectedInspectorTab(InspectorTab::shadowReplay);
  // The report must be there and the simulation over before the tab's results are looked up.
  ASSERT_TRUE(StateFixture::waitFor(
      [&] { return state.inspector().replayReport() && !state.inspector().isSimulatingReplay(); }));
  ShadowReplayView* replay = nullptr;
  // The lambda assigns the view it finds, so the pointer that ended the wait is the one used
  // below. The assert keeps a timeout from leading to a null dereference.
  ASSERT_TRUE(StateFixture::waitFor([&] { return (replay = shownView<ShadowReplayView>(window)) != nullptr; }));
  EXPECT_NE(replay->findChild<QWidget*>(QStringLiteral("resultsReplayBody")), nullptr);
  save(window, "shadow-replay-tab.png");

  state.inspector().setSelectedInspectorTab(InspectorTab::usageAndExport);
  ASSERT_TRUE(StateFixture::waitFor([&] { return state.inspector().selectedTraceDetail() != nullptr; }));
  UsageAndExportView* usage = nullptr;
  ASSERT_TRUE(StateFixture::waitFor([&] { return (usage = shownView<UsageAndExportView>(window)) != nullptr; }));
  // Changing the inspector tab must not change the trace: the usage view has to show the turn
  // picked for the replay.
  EXPECT_EQ(usage->trace()->id, pick->id);
  save(window, "usage-export-tab.png");
  ASSERT_TRUE(state.waitForIdle(std::chrono::seconds(20)));
}

} // namespace
} // namespace quillbrook
