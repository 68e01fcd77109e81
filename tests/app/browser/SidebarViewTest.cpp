/*
 * Drives a real sidebar window over an AppState and checks both directions: traces in the library
 * become provider and session rows, and clicks on rows, cards and buttons write back to the state.
 * Tests that need traces load them before showSidebar(), which builds the view. Redraws are
 * deferred, so settle() has to run after a change before the rows are read again. Widgets are
 * mostly found by object name, and their look is read from dynamic properties such as "selected"
 * and "copied".
 */
#include "browser/SidebarView.h"

#include "AppTestSupport.h"
#include "platform/Pasteboard.h"
#include "proxysetup/ProxyStatusCard.h"
#include "widgets/ClickableCard.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace quillbrook {
namespace {

using testing::makeTrace;
using testing::StateFixture;

class SidebarViewTest : public ::testing::Test {
protected:
  void SetUp() override {
    state = &fixture.make();
    // A recording pasteboard takes the place of the usual one, so a test can read back what was
    // copied.
    pasteboard = std::make_shared<RecordingPasteboard>();
    state->exports().setPasteboard(pasteboard);
  }

  void showSidebar() {
    view = std::make_unique<SidebarView>(*state);
    view->resize(300, 900);
    view->show();
    // The isVisible() checks depend on this: a child of a window that is not shown reports itself
    // as not visible.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  }

  // Posted work runs, and a redraw held back to the next frame has happened.
  void settle() {
    // This pass delivers queued change notices. Without it the view might not yet have marked a
    // refresh as pending, and the wait below would end at once.
    QCoreApplication::processEvents();
    if (view) {
      ASSERT_TRUE(StateFixture::waitFor([&] { return !view->isRefreshPending(); }));
    }
    // Runs whatever the refresh itself posted.
    QCoreApplication::processEvents();
  }

  template <class T>
  T* find(const QString& name) const {
    // Searches all descendants and gives null when no child of type T has that name.
    return view->findChild<T*>(name);
  }

  StateFixture fixture;
  AppState* state = nullptr;
  std::shared_ptr<RecordingPasteboard> pasteboard;
  // Declared last, so it is destroyed first, before the fixture that made the state it was built
  // on.
  std::unique_ptr<SidebarView> view;
};

TEST_F(SidebarViewTest, EmptyStoreShowsTheDemoOfferAndNoClearButton) {
  showSidebar();
  EXPECT_TRUE(find<QWidget>(QStringLiteral("demoPromo"))->isVisible());
  EXPECT_TRUE(find<QLabel>(QStringLiteral("sessionsEmpty"))->isVisible());
  EXPECT_FALSE(view->proxyCard()->clearButton()->isVisible());
  EXPECT_EQ(find<QLabel>(QStringLiteral("proxyCount"))->text(), QStringLiteral("0 stored"));
  ASSERT_EQ(view->providerRowWidgets().size(), 1u);
  EXPECT_TRUE(view->providerRowWidgets()[0]->property("selected").toBool());
}

TEST_F(SidebarViewTest, RowsFollowTheTracesAndTapsWriteTheState) {
  const TracePtr a =
      makeTrace({.provider = ProviderKind::anthropic, .session = "alpha", .time = 10, .cause = RootCause::ttlExpired});
  const TracePtr g = makeTrace({.provider = ProviderKind::gemini, .session = "gamma", .time = 20});
  state->library().setAllTraces({a, g});
  showSidebar();
  EXPECT_FALSE(find<QWidget>(QStringLiteral("demoPromo"))->isVisible());
  // Two providers give three rows: row 0 is there even with an empty store, and Gemini sits at
  // index 2.
  ASSERT_EQ(view->providerRowWidgets().size(), 3u);
  ASSERT_EQ(view->sessionRowWidgets().size(), 2u);
  EXPECT_TRUE(view->proxyCard()->clearButton()->isVisible());

  // Sessions come newest first; tapping one filters to it and selects its miss.
  QTest::mouseClick(view->sessionRowWidgets()[1], Qt::LeftButton);
  settle();
  // A session id joins provider and session name with "|", so equal session names under two
  // providers stay apart.
  EXPECT_EQ(state->selection().selectedSessionID(), std::string("anthropic|alpha"));
  EXPECT_EQ(state->selection().selectedTraceID(), a->id);
  EXPECT_TRUE(view->sessionRowWidgets()[1]->property("selected").toBool());
  EXPECT_TRUE(find<QPushButton>(QStringLiteral("showAllSessions"))->isVisible());

  QTest::mouseClick(view->providerRowWidgets()[2], Qt::LeftButton); // Gemini
  settle();
  EXPECT_EQ(state->selection().selectedProvider(), ProviderKind::gemini);
  // Choosing another provider also drops the session filter, which belonged to an Anthropic
  // session.
  EXPECT_EQ(state->selection().selectedSessionID(), std::nullopt);
  ASSERT_EQ(view->sessionRowWidgets().size(), 1u); // only the chosen provider's sessions

  QTest::mouseClick(find<ClickableCard>(QStringLiteral("homeRow")), Qt::LeftButton);
  settle();
  EXPECT_TRUE(state->showingHome());
  for (ClickableCard* row : view->providerRowWidgets())
    EXPECT_FALSE(row->property("selected").toBool());

  // No settle() is needed for these two clicks: mouseClick delivers its events before it returns,
  // and the checks read the state, not the widgets.
  QTest::mouseClick(view->proxyCard()->clearButton(), Qt::LeftButton);
  EXPECT_TRUE(state->showingClearConfirmation());
  QTest::mouseClick(find<QToolButton>(QStringLiteral("proxyGear")), Qt::LeftButton);
  EXPECT_TRUE(state->showingProxyConfigSheet());
}

TEST_F(SidebarViewTest, LiveIntakeKeepsTheRowsAndUpdatesThemInPlace) {
  const TracePtr a = makeTrace({.provider = ProviderKind::anthropic, .session = "alpha", .time = 10});
  const TracePtr g = makeTrace({.provider = ProviderKind::gemini, .session = "gamma", .time = 20});
  state->library().setAllTraces({a, g});
  showSidebar();
  // These pointers are compared after the live traces arrive, so rows that were rebuilt instead of
  // reused would fail the test.
  const std::vector<ClickableCard*> providersBefore = view->providerRowWidgets();
  ASSERT_EQ(view->sessionRowWidgets().size(), 2u);
  ClickableCard* gamma = view->sessionRowWidgets()[0];
  ClickableCard* alpha = view->sessionRowWidgets()[1];

  // A burst into alpha, handed over in one turn of the event loop: alpha moves to the top.
  for (int i = 0; i < 5; ++i)
    state->library().handleLiveTrace(makeTrace(
        {.provider = ProviderKind::anthropic, .session = "alpha", .time = 30.0 + i, .cause = RootCause::ttlExpired}));
  // The burst has times 30 to 34, all later than gamma's 20, so alpha must go from index 1 to
  // index 0.
  settle();
  EXPECT_EQ(view->providerRowWidgets(), providersBefore);
  ASSERT_EQ(view->sessionRowWidgets().size(), 2u);
  EXPECT_EQ(view->sessionRowWidgets()[0], alpha);
  EXPECT_EQ(view->sessionRowWidgets()[1], gamma);
  // What the kept rows show is what a fresh sidebar shows.
  SidebarView fresh(*state);
  // The second sidebar is built from the same state with no history of updates, which makes it the
  // reference for the rows kept in place.
  ASSERT_EQ(fresh.model().sessionRows.size(), 2u);
  EXPECT_EQ(view->model().sessionRows, fresh.model().sessionRows);
  EXPECT_EQ(view->model().providerRows, fresh.model().providerRows);
  const auto texts = [](QWidget* row) {
    QStringList shown;
    for (QLabel* label : row->findChildren<QLabel*>()) {
      // The fresh sidebar is never shown, so isVisible() would be false for its labels.
      // isVisibleTo(row) asks only whether a label is hidden within its row.
      if (label->isVisibleTo(row))
        shown << label->text();
    }
    return shown;
  };
  // Makes sure the comparison below has real text to compare, since two empty lists would also be
  // equal.
  EXPECT_TRUE(texts(alpha).contains(fresh.model().sessionRows[0].turnsText));
  EXPECT_EQ(texts(alpha), texts(fresh.sessionRowWidgets()[0]));
  for (size_t i = 0; i < providersBefore.size(); ++i)
    EXPECT_EQ(texts(providersBefore[i]), texts(fresh.providerRowWidgets()[i])) << i;

  // A kept row taps the session it now shows.
  QTest::mouseClick(alpha, Qt::LeftButton);
  settle();
  // alpha was at index 1 when it was built and is now at index 0. A click handler tied to the old
  // index would pick gamma here.
  EXPECT_EQ(state->selection().selectedSessionID(), std::string("anthropic|alpha"));
  EXPECT_TRUE(alpha->property("selected").toBool());
  EXPECT_FALSE(gamma->property("selected").toBool());

  // A new session adds its row and keeps the others.
  state->library().handleLiveTrace(makeTrace({.provider = ProviderKind::openai, .session = "omega", .time = 40}));
  settle();
  // Time 40 is later than alpha's last 34, so the new row goes on top and pushes both kept rows
  // down by one.
  ASSERT_EQ(view->sessionRowWidgets().size(), 3u);
  EXPECT_EQ(view->sessionRowWidgets()[1], alpha);
  EXPECT_EQ(view->sessionRowWidgets()[2], gamma);
  EXPECT_EQ(view->sessionRowWidgets()[0]->objectName(), QStringLiteral("sessionRow:openai|omega"));
}

TEST_F(SidebarViewTest, ExportCellCopiesItsLineAndShowsTheCopiedLook) {
  showSidebar();
  auto* cell = find<ClickableCard>(QStringLiteral("exportCell:OpenAI"));
  ASSERT_NE(cell, nullptr);
  EXPECT_TRUE(cell->toolTip().startsWith(QStringLiteral("Copy: ")));
  QTest::mouseClick(cell, Qt::LeftButton);
  settle();
  // Compares the tooltip with the recorded copy, so the two must agree without the test spelling
  // out the line.
  EXPECT_EQ(QStringLiteral("Copy: ") + pasteboard->last(), cell->toolTip());
  EXPECT_EQ(state->exports().lastCopiedEnvPreset(), ProxyEnvPreset::openAI);
  EXPECT_TRUE(cell->property("copied").toBool());
  EXPECT_FALSE(find<ClickableCard>(QStringLiteral("exportCell:Gemini"))->property("copied").toBool());
  // The mark goes when the state's copy highlight ends.
  EXPECT_TRUE(StateFixture::waitFor([&] {
    // The highlight ends in the state first and reaches the cell only through a refresh, so each
    // poll has to settle before it reads the property.
    settle();
    return !cell->property("copied").toBool();
  }));
}

} // namespace
} // namespace quillbrook
