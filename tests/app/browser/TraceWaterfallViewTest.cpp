/*
 * Drives the waterfall list in a real window and checks that keys, clicks and the search field
 * write to the selection state, and that library and filter changes come back as list rows. SetUp
 * loads three traces and shows the view. Tests then change the state or send input, and wait with
 * settle() or by polling the model before they read the redrawn widgets. The selection lives in
 * the state and not in the list, so it outlasts a filter that hides its row. The last test runs a
 * whole main window to check the search shortcut.
 */
#include "browser/TraceWaterfallView.h"

#include "AppTestSupport.h"
#include "app/MainWindow.h"
#include "browser/TraceListModel.h"

#include <QAbstractItemModelTester>
#include <QAbstractItemView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace quillbrook {
namespace {

using testing::makeTrace;
using testing::StateFixture;

class TraceWaterfallViewTest : public ::testing::Test {
protected:
  void SetUp() override {
    state = &fixture.make();
    // Newest first, these become row 2 (older), row 1 (middle) and row 0 (newer). Only middle is
    // not a miss, which the filter test relies on.
    older = makeTrace({.session = "s1", .time = 100, .cause = RootCause::ttlExpired, .model = "model-old"});
    middle = makeTrace({.session = "s1", .time = 200, .cacheRead = 50, .model = "model-mid"});
    newer = makeTrace({.session = "s2", .time = 300, .cause = RootCause::toolOrderDrift, .model = "model-new"});
    // Loaded before the view is built, so the first list already holds all three rows.
    state->library().setAllTraces({older, middle, newer});
    view = std::make_unique<TraceWaterfallView>(state->library(), state->selection(), state->proxy());
    tester = std::make_unique<QAbstractItemModelTester>(view->listModel(),
                                                        QAbstractItemModelTester::FailureReportingMode::Fatal);
    view->resize(460, 600);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  }

  // Posted work runs, and a redraw held back to the next frame has happened.
  void settle() {
    // Lets queued change notices reach the view, which may only then mark a refresh as pending.
    QCoreApplication::processEvents();
    ASSERT_TRUE(StateFixture::waitFor([&] { return !view->isRefreshPending(); }));
    QCoreApplication::processEvents();
  }

  // Cards are numbered from 0, and the number is part of the label's object name.
  QString value(int card) const { return view->findChild<QLabel*>(QStringLiteral("kpiValue%1").arg(card))->text(); }

  StateFixture fixture;
  AppState* state = nullptr;
  TracePtr older, middle, newer;
  std::unique_ptr<TraceWaterfallView> view;
  // Declared after the view, so it is destroyed before the view that hands out the model it
  // watches.
  std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(TraceWaterfallViewTest, ListsNewestFirstAndUpDownMoveTheSelectionWithoutWrapping) {
  TraceListModel* model = view->listModel();
  ASSERT_EQ(model->rowCount(), 3);
  EXPECT_EQ(model->traceAt(0), newer);
  EXPECT_EQ(value(2).left(1), QStringLiteral("$"));

  view->listView()->setFocus();
  QTest::keyClick(view->listView(), Qt::Key_Down); // nothing selected: the top row
  settle();
  EXPECT_EQ(state->selection().selectedTraceID(), newer->id);
  QTest::keyClick(view->listView(), Qt::Key_Up); // first row: stays
  settle();
  EXPECT_EQ(state->selection().selectedTraceID(), newer->id);
  // There is no settle() between the presses, so each must count from the row the last one
  // reached, even if that is not drawn yet: newer to middle, middle to older, then no further.
  QTest::keyClick(view->listView(), Qt::Key_Down);
  QTest::keyClick(view->listView(), Qt::Key_Down);
  QTest::keyClick(view->listView(), Qt::Key_Down); // last row: stays
  settle();
  EXPECT_EQ(state->selection().selectedTraceID(), older->id);
  // The model's mark and the list's current index are separate, and both must follow the state.
  EXPECT_TRUE(model->isSelectedRow(2));
  EXPECT_EQ(view->listView()->currentIndex().row(), 2);
}

TEST_F(TraceWaterfallViewTest, ClickSelectsAndFiltersNeverClearTheSelection) {
  QAbstractItemView* list = view->listView();
  // visualRect() is in viewport coordinates, so the click has to go to the viewport and not to the
  // list itself.
  const QRect second = list->visualRect(view->listModel()->index(1));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
  settle();
  EXPECT_EQ(state->selection().selectedTraceID(), middle->id);

  // A filter that hides the selected trace: no row looks selected, the state keeps it.
  state->selection().setMissesOnly(true);
  settle();
  // older and newer are misses and stay; middle, the selected one, is filtered out.
  EXPECT_EQ(view->listModel()->rowCount(), 2);
  EXPECT_FALSE(view->listModel()->isSelectedRow(0));
  EXPECT_FALSE(view->listModel()->isSelectedRow(1));
  EXPECT_FALSE(list->currentIndex().isValid());
  EXPECT_EQ(state->selection().selectedTraceID(), middle->id);

  state->selection().setMissesOnly(false);
  settle();
  EXPECT_TRUE(view->listModel()->isSelectedRow(1));
  EXPECT_EQ(state->selection().selectedTraceID(), middle->id);
}

TEST_F(TraceWaterfallViewTest, SearchFieldWritesTheStateAndTheTriggerFocusesIt) {
  QLineEdit* search = view->searchField();
  EXPECT_FALSE(search->hasFocus());
  QTest::keyClicks(search, QStringLiteral("model-mid"));
  settle();
  EXPECT_EQ(state->selection().searchText(), QStringLiteral("model-mid"));
  // The search matches the model name, which only the middle trace has.
  EXPECT_EQ(view->listModel()->rowCount(), 1);
  auto* clear = view->findChild<QToolButton*>(QStringLiteral("clearSearch"));
  ASSERT_NE(clear, nullptr);
  EXPECT_TRUE(clear->isVisible());
  QTest::mouseClick(clear, Qt::LeftButton);
  settle();
  EXPECT_EQ(state->selection().searchText(), QString());
  EXPECT_FALSE(clear->isVisible());

  // Moves the focus away first, so that the check below shows the trigger brought it back.
  view->listView()->setFocus();
  state->selection().bumpSearchFocusTrigger();
  settle();
  EXPECT_TRUE(search->hasFocus());
}

TEST_F(TraceWaterfallViewTest, HiddenViewIgnoresTheSearchTriggerAndStartsUnfocused) {
  view->hide();
  state->selection().bumpSearchFocusTrigger();
  settle();
  view->show();
  settle();
  // The trigger fired while the view was hidden must be dropped, not saved up until the view is
  // shown again.
  EXPECT_FALSE(view->searchField()->hasFocus());
}

TEST_F(TraceWaterfallViewTest, EmptyStatesAndResetFilters) {
  auto* title = view->findChild<QLabel*>(QStringLiteral("emptyTitle"));
  auto* reset = view->findChild<QPushButton*>(QStringLiteral("resetFilters"));
  // Two filters are set at once, so the reset button has to clear both to bring back all three
  // rows.
  state->selection().setSearchText(QStringLiteral("zzz-no-match"));
  state->selection().setSelectedRootCause(RootCause::cacheHit);
  settle();
  EXPECT_EQ(title->text(), QStringLiteral("No Traces Match Current Filters"));
  EXPECT_TRUE(reset->isVisible());
  QTest::mouseClick(reset, Qt::LeftButton);
  settle();
  EXPECT_EQ(view->listModel()->rowCount(), 3);
  EXPECT_FALSE(title->isVisible());

  // An empty library has its own title and a demo button, unlike filters that match nothing.
  state->library().setAllTraces({});
  settle();
  EXPECT_EQ(title->text(), QStringLiteral("Ready to Catch Prompt Cache Killers"));
  EXPECT_TRUE(view->findChild<QPushButton*>(QStringLiteral("emptyLoadDemo"))->isVisible());
  // With no traces there is nothing to work out, so these cards show a dash and not a zero.
  EXPECT_EQ(value(0), QStringLiteral("\u2014"));
  EXPECT_EQ(value(3), QStringLiteral("\u2014"));
}

TEST_F(TraceWaterfallViewTest, LiveTraceInsertsOneRowAndKeepsTheSelection) {
  state->selection().setSelectedTraceID(middle->id);
  settle();
  // Created after settle(), so the refresh caused by the selection is not counted.
  QSignalSpy resets(view->listModel(), &QAbstractItemModel::modelReset);
  const TracePtr live = makeTrace({.session = "s3", .time = 400});
  state->library().handleLiveTrace(live);
  settle();
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(view->listModel()->rowCount(), 4);
  EXPECT_EQ(view->listModel()->traceAt(0), live);
  EXPECT_EQ(state->selection().selectedTraceID(), middle->id);
  // The live trace takes row 0 and pushes middle from row 1 to row 2, and the mark must move with
  // it.
  EXPECT_TRUE(view->listModel()->isSelectedRow(2));
}

TEST_F(TraceWaterfallViewTest, LiveRowsStayInSightAtTheNewestEndAndLeaveTheRowsInSightElsewhere) {
  // Far more rows than the window can show, so the list has to scroll.
  TraceList many;
  for (int i = 0; i < 200; ++i)
    many.push_back(makeTrace({.time = 1000.0 + i, .model = "row-" + std::to_string(i)}));
  state->library().setAllTraces(many);
  state->selection().setSelectedTraceID(many.back()->id);
  TraceListModel* model = view->listModel();
  QAbstractItemView* list = view->listView();
  QScrollBar* bar = list->verticalScrollBar();
  ASSERT_TRUE(StateFixture::waitFor([&] { return model->rowCount() == 200; }));
  // A function and not a stored index, because the row at the top edge has to be looked up again
  // after each change.
  const auto topRow = [&] { return list->indexAt(QPoint(1, 1)); };
  // Later than the newest loaded time, 1199, and raised with each arrival, so each live trace is
  // the newest one.
  double time = 5000;
  const auto arrive = [&](const std::string& name) {
    state->library().handleLiveTrace(makeTrace({.time = time++, .model = name}));
  };

  // Newest first, scrolled to the top: each new row is the top one.
  ASSERT_EQ(bar->value(), bar->minimum());
  arrive("live-1");
  ASSERT_TRUE(StateFixture::waitFor([&] { return model->rowCount() == 201; }));
  EXPECT_EQ(bar->value(), bar->minimum());
  EXPECT_EQ(model->traceAt(topRow().row())->model, "live-1");

  // Scrolled away: the rows in sight do not move.
  bar->setValue(bar->maximum() / 2);
  const TracePtr shown = model->traceAt(topRow().row());
  // The pixel offset is kept as well as the trace, because a shift by part of a row would leave
  // the same trace on top.
  const int offset = list->visualRect(topRow()).top();
  arrive("live-2");
  arrive("live-3");
  ASSERT_TRUE(StateFixture::waitFor([&] { return model->rowCount() == 203; }));
  // Two new rows above raise this trace's row number by two, so the scroll position has to grow by
  // the same height.
  EXPECT_EQ(model->traceAt(topRow().row()), shown);
  EXPECT_EQ(list->visualRect(topRow()).top(), offset);

  // Oldest first the newest row is the bottom one, and it stays in sight there.
  state->selection().setSortAscending(true);
  // Sorting leaves the count at 203, so the wait looks for the oldest trace at row 0 instead.
  ASSERT_TRUE(StateFixture::waitFor([&] { return model->traceAt(0)->model == "row-0"; }));
  list->scrollToBottom();
  arrive("live-4");
  ASSERT_TRUE(StateFixture::waitFor([&] { return model->rowCount() == 204; }));
  EXPECT_EQ(bar->value(), bar->maximum());
  // A point just above the lower edge of the viewport, to find the last row in sight.
  const QModelIndex bottom = list->indexAt(QPoint(1, list->viewport()->height() - 2));
  ASSERT_TRUE(bottom.isValid());
  EXPECT_EQ(model->traceAt(bottom.row())->model, "live-4");

  // Away from the bottom a new row below leaves the rows in sight alone.
  bar->setValue(bar->maximum() / 2);
  const TracePtr middleShown = model->traceAt(topRow().row());
  const int middleOffset = list->visualRect(topRow()).top();
  arrive("live-5");
  ASSERT_TRUE(StateFixture::waitFor([&] { return model->rowCount() == 205; }));
  EXPECT_EQ(model->traceAt(topRow().row()), middleShown);
  EXPECT_EQ(list->visualRect(topRow()).top(), middleOffset);
}

TEST(TraceWaterfallShortcutTest, CommandKFocusesTheSearchFieldWithoutEditingIt) {
  StateFixture fixture;
  AppState& state = fixture.make();
  state.library().setAllTraces({makeTrace({.time = 1})});
  MainWindow window(state);
  window.resize(1300, 800);
  window.show();
  // Shortcuts and hasFocus() work only in the active window.
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  // Leaves the home page, so that the list and its search field are in view and can take the
  // focus.
  state.setShowingHome(false);
  QCoreApplication::processEvents();

  auto* search = window.findChild<QLineEdit*>(QStringLiteral("searchField"));
  ASSERT_NE(search, nullptr);
  search->setText(QStringLiteral("keep me"));
  // The line edit's own Ctrl+K deletes from the cursor to the end, so at position 0 it would erase
  // the whole text and be noticed.
  search->setCursorPosition(0);
  window.findChild<QAbstractItemView*>(QStringLiteral("traceList"))->setFocus();
  const int trigger = state.selection().searchFocusTrigger();
  QTest::keyClick(&window, Qt::Key_K, Qt::ControlModifier);
  QCoreApplication::processEvents();
  // Exactly one more: a single press must not fire the trigger twice.
  EXPECT_EQ(state.selection().searchFocusTrigger(), trigger + 1);
  EXPECT_TRUE(search->hasFocus());
  // Pressed again inside the field, the shortcut still wins over the line edit's own Ctrl+K.
  QTest::keyClick(search, Qt::Key_K, Qt::ControlModifier);
  QCoreApplication::processEvents();
  EXPECT_EQ(search->text(), QStringLiteral("keep me"));
}

} // namespace
} // namespace quillbrook
