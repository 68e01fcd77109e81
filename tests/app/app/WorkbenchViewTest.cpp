/*
 * Drives the whole main window with demo traces and checks keyboard focus and layout at fixed
 * window sizes. A shared fixture loads the demo, leaves home, selects a turn and waits for its
 * byte diff, so the focus walk and the tab cases start from the same finished state. The tab cases
 * derive from that fixture and change just the window width, then wait for their own tab's content
 * before measuring. A separate test runs without traces to measure the empty panes. Layout is
 * checked after the picture has become steady, since a half-laid-out window would give false
 * results.
 */
#include "app/WorkbenchView.h"

#include "AppTestSupport.h"
#include "LayoutChecks.h"
#include "app/MainWindow.h"
#include "browser/SidebarView.h"
#include "browser/TraceWaterfallView.h"
#include "inspector/InspectorView.h"
#include "inspector/StyledTextBox.h"
#include "replay/ShadowReplayView.h"
#include "store/DemoGenerator.h"
#include "usage/UsageAndExportView.h"
#include "widgets/FocusRing.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <set>
#include <string>

namespace quillbrook {
namespace {

using testing::StateFixture;

// The shown widget of that type or name, once the window has put one on screen.
template <class View>
View* shown(QWidget& window, const QString& name = {}) {
  // The default null name matches any object name, so a caller can search by type alone. Hidden
  // matches are passed over, because the window may hold widgets that are not on screen.
  for (View* view : window.findChildren<View*>(name))
    if (view->isVisible())
      return view;
  return nullptr;
}

// The demo in the window at its smallest content size (or the width a
// subclass asks for), with a turn whose diff has an exact divergence selected.
class WorkbenchAtMinimumSize : public ::testing::Test {
protected:
  // SetUp calls this once the object is fully constructed, so a subclass's override takes effect
  // before the window is sized.
  virtual int windowWidth() const { return 1180; }

  void SetUp() override {
    fixture.seed(DemoGenerator::generate18TurnDemoTraces(timestamp::now() - std::chrono::hours(1)));
    state = &fixture.make();
    ASSERT_TRUE(fixture.loaded());
    window = std::make_unique<MainWindow>(*state);
    window->resize(windowWidth(), 740);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    state->setShowingHome(false);
    // The last matching turn in library order is kept, as the loop does not stop at the first.
    for (const TracePtr& t : state->library().allTraces())
      if (t->diff.rootCause == RootCause::dynamicTimestampInSystem)
        pick = t;
    ASSERT_NE(pick, nullptr);
    state->selection().setSelectedTraceID(pick->id);
    state->inspector().computeByteDiffForSelection();
    // The tests start with the diff ready. Without this wait the prefix diff tab could be measured
    // while it is still computing.
    ASSERT_TRUE(StateFixture::waitFor(
        [&] { return state->inspector().byteDiffFor(pick->id) && !state->inspector().isComputingDiff(); }));
    workbench = window->findChild<WorkbenchView*>();
    ASSERT_NE(workbench, nullptr);
  }

  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, and state is null until make() has
    // returned.
    if (state) {
      EXPECT_TRUE(state->waitForIdle(std::chrono::seconds(20)));
    }
  }

  // Members are destroyed in reverse order, so the window goes before the fixture whose state it
  // refers to. Keep the fixture declared first.
  StateFixture fixture;
  AppState* state = nullptr;
  std::unique_ptr<MainWindow> window;
  WorkbenchView* workbench = nullptr;
  TracePtr pick;
};

// Where a Tab stop lies: 0 sidebar, 1 filter bar, 2 trace list, 3 inspector.
int paneOf(QWidget* widget, QWidget& window) {
  // The list is matched by identity before the walk up the parents. The walk answers 1 for
  // whatever lies inside the waterfall view, so 2 can come only from here.
  auto* list = window.findChild<QAbstractItemView*>(QStringLiteral("traceList"));
  if (widget == list)
    return 2;
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    if (qobject_cast<SidebarView*>(w))
      return 0;
    if (qobject_cast<TraceWaterfallView*>(w))
      return 1;
    if (qobject_cast<InspectorView*>(w))
      return 3;
  }
  // A stop outside the known panes gives -1, which fails the caller's order check because that
  // starts at 0.
  return -1;
}

TEST_F(WorkbenchAtMinimumSize, TabWalksSidebarFilterBarListInspectorWithAVisibleRing) {
  // A widget has keyboard focus only while its window is active, so the hasFocus() check and the
  // key presses below depend on this.
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  auto* ring = window->findChild<FocusRing*>();
  ASSERT_NE(ring, nullptr);
  auto* home = window->findChild<QWidget*>(QStringLiteral("homeRow"));
  ASSERT_NE(home, nullptr);
  home->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(home->hasFocus());

  std::vector<QWidget*> stops{home};
  // The walk ends when focus is back on the home row. The limit of 200 presses keeps a Tab chain
  // that never returns there from looping for ever.
  for (int press = 0; press < 200; ++press) {
    // The key goes to whichever widget holds focus now, so each press continues from the stop
    // before it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* now = QApplication::focusWidget();
    ASSERT_NE(now, nullptr);
    if (now == home)
      break;
    stops.push_back(now);
  }
  // Tells a completed round from a loop that ran out of presses.
  ASSERT_EQ(QApplication::focusWidget(), home) << "Tab wraps around inside the workbench";

  // Pane numbers may repeat but never fall. Stops in panes 0, 0, 1, 2, 3 pass, while 0, 2, 1 fails
  // at the last stop because 1 is less than 2.
  int last = 0;
  std::set<int> panes;
  for (QWidget* stop : stops) {
    const int pane = paneOf(stop, *window);
    EXPECT_GE(pane, last) << testing::describe(stop).toStdString();
    last = std::max(last, pane);
    panes.insert(pane);
    EXPECT_TRUE(stop->isVisible()) << testing::describe(stop).toStdString();
  }
  // The order check alone would pass if Tab never left the sidebar, so the set proves that all
  // four panes were reached.
  EXPECT_EQ(panes, (std::set<int>{0, 1, 2, 3}));

  // Each stop shows the ring around it, except the search field, whose box lights up.
  for (QWidget* stop : stops) {
    stop->setFocus(Qt::TabFocusReason);
    if (stop->property("drawsOwnFocus").toBool()) {
      EXPECT_EQ(ring->target(), nullptr);
      continue;
    }
    EXPECT_EQ(ring->target(), stop) << testing::describe(stop).toStdString();
    // Both rectangles are brought into window coordinates, because the ring and the stop can have
    // different parents. The stop counts by its visible region, so a part scrolled or clipped out
    // of sight need not be enclosed.
    const QRect around(ring->mapTo(window.get(), QPoint(0, 0)), ring->size());
    const QRect shown(stop->mapTo(window.get(), stop->visibleRegion().boundingRect().topLeft()),
                      stop->visibleRegion().boundingRect().size());
    EXPECT_TRUE(around.contains(shown)) << testing::describe(stop).toStdString();
  }

  // Reached by Tab alone, the list moves the selection with the arrow keys.
  auto* list = window->findChild<QAbstractItemView*>(QStringLiteral("traceList"));
  // Besides proving that Tab reaches the list, this makes sure the search near the end of the test
  // finds it in stops.
  ASSERT_NE(std::find(stops.begin(), stops.end(), list), stops.end());
  list->setFocus(Qt::TabFocusReason);
  // The picked turn needs a row above it, or Up could not change the selection. Down must then
  // lead back to exactly the same trace.
  const auto before = state->selection().selectedTraceID();
  QTest::keyClick(list, Qt::Key_Up);
  EXPECT_NE(state->selection().selectedTraceID(), before);
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(state->selection().selectedTraceID(), before);
  EXPECT_EQ(ring->target(), list);

  // Shift+Tab goes back the same way.
  QTest::keyClick(list, Qt::Key_Backtab);
  // Stepping back one element is valid because the first stop is the home row, so the list has a
  // stop before it.
  const auto at = std::find(stops.begin(), stops.end(), list);
  EXPECT_EQ(QApplication::focusWidget(), *(at - 1));
}

// With no trace, the waterfall's empty state and the inspector's placeholder
// show their texts whole at the smallest window (they were cut after two lines).
TEST(WorkbenchViewTest, EmptyStatesShowTheirTextsWholeAtTheMinimumSize) {
  // No traces are seeded here, which is what brings up the empty state and the placeholder.
  StateFixture fixture;
  AppState& state = fixture.make();
  ASSERT_TRUE(fixture.loaded());
  MainWindow window(state);
  window.resize(1180, 740);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  state.setShowingHome(false);
  auto* waterfall = window.findChild<TraceWaterfallView*>();
  ASSERT_TRUE(StateFixture::waitFor([&] { return waterfall->isVisible(); }));
  // Text wraps according to the final widths, so cut widgets are looked for only after the layout
  // has settled.
  ASSERT_TRUE(testing::waitForSteadyPicture(window));
  for (QWidget* pane : {static_cast<QWidget*>(waterfall), static_cast<QWidget*>(window.findChild<InspectorView*>())}) {
    const QStringList cut = testing::cutWidgets(pane);
    EXPECT_TRUE(cut.isEmpty()) << pane->metaObject()->className() << ":\n" << cut.join(u'\n').toStdString();
  }
  EXPECT_TRUE(state.waitForIdle(std::chrono::seconds(20)));
}

// One tab at one window width. The mode is applied in every case but decides which box is awaited
// only for the prefix diff tab. Name and width together identify a case, since the same name
// returns at several widths.
struct TabCase {
  const char* name;
  int width;
  InspectorTab tab;
  DiffDisplayMode mode;
  const char* picture; // saved for the README, or null
};

// GoogleTest finds this overload by argument type and prints the name and width in its messages
// instead of the raw bytes of the struct.
void PrintTo(const TabCase& c, std::ostream* out) { *out << c.name << " at " << c.width; }

// Combines the demo fixture with the parameter interface, so the inherited SetUp runs anew for
// each case at that case's width.
class InspectorTabsAtMinimumSize : public WorkbenchAtMinimumSize, public ::testing::WithParamInterface<TabCase> {
protected:
  int windowWidth() const override { return GetParam().width; }
};

// Each tab shows every control whole at the smallest window and at wider
// ones, without a sideways scroll bar; with QB_SCREENSHOT_DIR set it also
// saves the pictures of the smallest (see docs/make-screenshots.sh).
TEST_P(InspectorTabsAtMinimumSize, ShowEveryControlWhole) {
  const TabCase& c = GetParam();
  // The workbench must fill the window's content exactly. If it were wider than asked, the checks
  // below would pass without testing the intended width.
  EXPECT_EQ(workbench->size(), QSize(c.width, 740));
  state->inspector().setDiffDisplayMode(c.mode);
  state->inspector().setSelectedInspectorTab(c.tab);
  // Each tab has its own sign of being ready. Measuring before it shows would check an empty or
  // half-filled tab and could miss cut controls.
  switch (c.tab) {
  case InspectorTab::prefixDiff: {
    const QString box = c.mode == DiffDisplayMode::split ? QStringLiteral("currentSide") : QStringLiteral("inlineDiff");
    ASSERT_TRUE(StateFixture::waitFor([&] { return shown<StyledTextBox>(*window, box) != nullptr; }));
    break;
  }
  case InspectorTab::shadowReplay:
    // The report alone is not enough: the results body must also be visible, as it holds the
    // controls to be measured.
    ASSERT_TRUE(StateFixture::waitFor([&] {
      return state->inspector().replayReport() && !state->inspector().isSimulatingReplay() &&
             shown<QWidget>(*window, QStringLiteral("resultsReplayBody")) != nullptr;
    }));
    break;
  case InspectorTab::usageAndExport:
    ASSERT_TRUE(StateFixture::waitFor([&] {
      return state->inspector().selectedTraceDetail() != nullptr && shown<UsageAndExportView>(*window) != nullptr;
    }));
    break;
  }
  ASSERT_TRUE(testing::waitForSteadyPicture(*window));

  // The sidebar and the waterfall are measured along with the inspector, because a tab that
  // demands more room could squeeze its neighbours.
  for (QWidget* pane : {static_cast<QWidget*>(window->findChild<InspectorView*>()),
                        static_cast<QWidget*>(window->findChild<TraceWaterfallView*>()),
                        static_cast<QWidget*>(window->findChild<SidebarView*>())}) {
    ASSERT_NE(pane, nullptr);
    const QStringList cut = testing::cutWidgets(pane);
    EXPECT_TRUE(cut.isEmpty()) << pane->metaObject()->className() << ":\n" << cut.join(u'\n').toStdString();
  }

  const char* dir = std::getenv("QB_SCREENSHOT_DIR");
  // Cases with a null picture are measured but save nothing, so the wider windows never overwrite
  // an image of the smallest one.
  if (dir && c.picture) {
    QDir().mkpath(QString::fromLocal8Bit(dir));
    EXPECT_TRUE(window->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QString::fromLatin1(c.picture))));
  }
}

// At 1180 the labels were cut and the right-hand controls lost; at 1260 still
// cut; 1600 is the widest the fault was seen at.
INSTANTIATE_TEST_SUITE_P(
    EveryTab, InspectorTabsAtMinimumSize,
    ::testing::Values(
        TabCase{"PrefixDiffSplit", 1180, InspectorTab::prefixDiff, DiffDisplayMode::split,
                "minimum-prefix-diff-split.png"},
        TabCase{"PrefixDiffInline", 1180, InspectorTab::prefixDiff, DiffDisplayMode::inlined,
                "minimum-prefix-diff-inline.png"},
        TabCase{"ShadowReplay", 1180, InspectorTab::shadowReplay, DiffDisplayMode::split, "minimum-shadow-replay.png"},
        TabCase{"UsageExport", 1180, InspectorTab::usageAndExport, DiffDisplayMode::split, "minimum-usage-export.png"},
        TabCase{"PrefixDiffSplit", 1260, InspectorTab::prefixDiff, DiffDisplayMode::split, nullptr},
        TabCase{"ShadowReplay", 1260, InspectorTab::shadowReplay, DiffDisplayMode::split, nullptr},
        TabCase{"UsageExport", 1260, InspectorTab::usageAndExport, DiffDisplayMode::split, nullptr},
        TabCase{"PrefixDiffSplit", 1600, InspectorTab::prefixDiff, DiffDisplayMode::split, nullptr},
        TabCase{"ShadowReplay", 1600, InspectorTab::shadowReplay, DiffDisplayMode::split, nullptr},
        TabCase{"UsageExport", 1600, InspectorTab::usageAndExport, DiffDisplayMode::split, nullptr}),
    [](const ::testing::TestParamInfo<TabCase>& param) {
      // Test names must be unique within the suite. PrefixDiffSplit occurs at three widths, so the
      // width is appended, giving PrefixDiffSplit1180, PrefixDiffSplit1260 and
      // PrefixDiffSplit1600.
      return std::string(param.param.name) + std::to_string(param.param.width);
    });

} // namespace
} // namespace quillbrook
