/*
 * Checks the inspector widget against a real AppState: when a shadow replay starts, and which
 * widgets survive a change of trace, tab or library. The tests change the library, selection or
 * selected tab, and the view follows through its connections. Replays are observed through the
 * simulating signal, and widget reuse by comparing pointers.
 */
#include "inspector/InspectorView.h"

#include "AppTestSupport.h"
#include "inspector/InspectorModel.h"
#include "inspector/InspectorTabButton.h"
#include "inspector/PrefixDiffInspectorView.h"

#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace quillbrook {
namespace {

using testing::makeTrace;
using testing::StateFixture;
using Content = InspectorModel::Content;

class InspectorViewTest : public ::testing::Test {
protected:
  void SetUp() override {
    state = &fixture.make();
    a = makeTrace({.session = "s1", .time = 100, .cause = RootCause::ttlExpired});
    b = makeTrace({.session = "s1", .time = 200, .cause = RootCause::toolOrderDrift});
    // Both traces must be in the library before a test selects one of them by its id.
    state->library().setAllTraces({a, b});
    view = std::make_unique<InspectorView>(state->library(), state->selection(), state->inspector(), state->exports());
    view->resize(700, 700);
  }

  void showView() {
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  }

  // Members are destroyed in reverse order, so the view goes before the fixture that made the
  // state it refers to.
  StateFixture fixture;
  AppState* state = nullptr;
  TracePtr a, b;
  std::unique_ptr<InspectorView> view;
};

TEST_F(InspectorViewTest, ReplayRunsOnceWhenItsTabIsChosenWhileShown) {
  showView();
  QSignalSpy simulating(&state->inspector(), &InspectorJobs::isSimulatingReplayChanged);
  QTest::mouseClick(view->tabButtons().at(1), Qt::LeftButton);
  EXPECT_EQ(state->inspector().selectedInspectorTab(), InspectorTab::shadowReplay);
  EXPECT_GE(simulating.count(), 1);
  EXPECT_EQ(view->contentKind(), Content::shadowReplay);
  // Letting the replay finish before the spy is cleared keeps its late signals out of the second
  // count.
  ASSERT_TRUE(state->waitForIdle(std::chrono::seconds(20)));

  simulating.clear();
  QTest::mouseClick(view->tabButtons().at(1), Qt::LeftButton); // already selected
  EXPECT_EQ(simulating.count(), 0);
}

TEST_F(InspectorViewTest, HiddenInspectorRunsNoReplay) {
  QSignalSpy simulating(&state->inspector(), &InspectorJobs::isSimulatingReplayChanged);
  // The tab is chosen while the view is hidden. Neither that nor showing the view afterwards may
  // start a replay, though the replay content is displayed.
  state->inspector().setSelectedInspectorTab(InspectorTab::shadowReplay);
  showView();
  EXPECT_EQ(simulating.count(), 0);
  EXPECT_EQ(view->contentKind(), Content::shadowReplay);
}

TEST_F(InspectorViewTest, NewTraceKeepsTheViewAndItsStateWhileTabSwitchesRebuildIt) {
  showView();
  EXPECT_EQ(view->contentKind(), Content::placeholder);
  EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("placeholderTitle"))->text(),
            QStringLiteral("Select a Trace to Inspect Byte Diff"));
  EXPECT_FALSE(view->findChild<QWidget*>(QStringLiteral("providerCapsule"))->isVisible());

  state->selection().setSelectedTraceID(a->id);
  auto* first = qobject_cast<PrefixDiffInspectorView*>(view->content());
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("providerCapsule"))->isVisible());
  // Serves as a marker: the flag stays set while the same view is kept, and is false again in a
  // newly built one.
  first->toggleStablePrefix();

  state->selection().setSelectedTraceID(b->id);
  EXPECT_EQ(view->content(), first);
  EXPECT_EQ(first->trace(), b);
  EXPECT_TRUE(first->showStablePrefix());

  // Leaving the tab and coming back builds a new view. The old pointer is not used after this
  // point, since its widget may be gone.
  state->inspector().setSelectedInspectorTab(InspectorTab::usageAndExport);
  state->inspector().setSelectedInspectorTab(InspectorTab::prefixDiff);
  auto* second = qobject_cast<PrefixDiffInspectorView*>(view->content());
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(second->showStablePrefix());
  ASSERT_TRUE(state->waitForIdle(std::chrono::seconds(20)));
}

TEST_F(InspectorViewTest, ALiveTraceRebuildsTheTabOnlyWhenTheSelectedTraceChanged) {
  state->selection().setSelectedTraceID(a->id);
  state->inspector().setSelectedInspectorTab(InspectorTab::usageAndExport);
  showView();
  QWidget* usage = view->content();
  ASSERT_EQ(view->contentKind(), Content::usageAndExport);
  // A QPointer turns null when its widget is deleted, so the last comparison holds even if the new
  // cards were to get the old address.
  const QPointer<QWidget> cards = view->findChild<QWidget*>(QStringLiteral("traceCards"));
  ASSERT_FALSE(cards.isNull());

  // Another trace arrives: the selected one is shown as it was, so its cards stay.
  state->library().handleLiveTrace(makeTrace({.session = "s2", .time = 300}));
  EXPECT_EQ(view->content(), usage);
  EXPECT_EQ(view->findChild<QWidget*>(QStringLiteral("traceCards")), cards.data());

  // The list is replaced with a new record of the selected trace: its cards are built anew.
  TraceRecord changed = *a;
  changed.latencyMs = a->latencyMs + 500;
  state->library().setAllTraces({std::make_shared<const TraceRecord>(changed), b});
  // The tab's own widget stays in place, and just the cards inside it are replaced.
  EXPECT_EQ(view->content(), usage);
  QWidget* rebuilt = view->findChild<QWidget*>(QStringLiteral("traceCards"));
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_NE(rebuilt, cards.data());
  ASSERT_TRUE(state->waitForIdle(std::chrono::seconds(20)));
}

} // namespace
} // namespace quillbrook
