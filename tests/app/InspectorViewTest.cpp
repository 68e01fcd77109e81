/*
 * Exercises the inspector pane from its model up to live widgets. The model tests map a tab and an
 * optional trace to the content to show. The first fixture then drives the pane through the shared
 * AppState, where selecting a trace or tab must update the view. The second opens the prefix diff
 * view on demo traces, whose byte diff is computed in the background, so tests select a trace, ask
 * for the diff, wait for it and process events before reading labels.
 */
#include "views/InspectorView.h"

#include "AppTestSupport.h"
#include "platform/Pasteboard.h"
#include "state/DiffWorkspaceModel.h"
#include "state/InspectorModel.h"
#include "store/DemoGenerator.h"
#include "views/InspectorTabButton.h"
#include "views/PrefixDiffInspectorView.h"
#include "views/StyledTextBox.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace quillbrook {
namespace {

using testing::makeTrace;
using testing::StateFixture;
using Content = InspectorModel::Content;

TEST(InspectorModelTest, TabsContentAndPlaceholders) {
  testing::ensureApplication();
  InspectorModel m = InspectorModel::make(InspectorTab::prefixDiff, nullptr);
  ASSERT_EQ(m.tabs.size(), 3u);
  EXPECT_EQ(m.tabs[0].tooltip,
            QStringLiteral("Switch to Prefix Diff (") + shortcutHint(InspectorTab::prefixDiff) + QStringLiteral(")"));
  EXPECT_TRUE(m.tabs[0].selected);
  EXPECT_EQ(m.content, Content::placeholder);
  EXPECT_EQ(m.placeholderTitle, QStringLiteral("Select a Trace to Inspect Byte Diff"));
  EXPECT_EQ(m.providerCapsule, std::nullopt);
  // The replay tab needs no trace, unlike the other two, which show a placeholder until one is
  // selected.
  EXPECT_EQ(InspectorModel::make(InspectorTab::shadowReplay, nullptr).content, Content::shadowReplay);
  m = InspectorModel::make(InspectorTab::usageAndExport, nullptr);
  EXPECT_EQ(m.content, Content::placeholder);
  EXPECT_EQ(m.placeholderTitle, QStringLiteral("Select a Trace for Token & Cost Telemetry"));

  const TraceRecord trace = testing::makeRecord({.provider = ProviderKind::openrouter});
  m = InspectorModel::make(InspectorTab::usageAndExport, &trace);
  EXPECT_EQ(m.content, Content::usageAndExport);
  EXPECT_EQ(m.providerCapsule, QStringLiteral("OpenRouter"));
  EXPECT_TRUE(m.tabs[2].selected);
  EXPECT_FALSE(m.tabs[0].selected);
}

// Holds two turns of one session, so that tests can move the selection between them without
// changing session.
class InspectorViewTest : public ::testing::Test {
protected:
  void SetUp() override {
    state = &fixture.make();
    a = makeTrace({.session = "s1", .time = 100, .cause = RootCause::ttlExpired});
    b = makeTrace({.session = "s1", .time = 200, .cause = RootCause::toolOrderDrift});
    state->setAllTraces({a, b});
    view = std::make_unique<InspectorView>(*state);
    view->resize(700, 700);
  }

  // Waits for real exposure because the replay depends on whether the inspector is shown. It
  // returns void, as the ASSERT macros require.
  void showView() {
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  }

  // Members are destroyed in reverse order, so the view goes before the fixture that made the
  // state it was built on.
  StateFixture fixture;
  AppState* state = nullptr;
  TracePtr a, b;
  std::unique_ptr<InspectorView> view;
};

TEST_F(InspectorViewTest, ReplayRunsOnceWhenItsTabIsChosenWhileShown) {
  showView();
  QSignalSpy simulating(state, &AppState::isSimulatingReplayChanged);
  QTest::mouseClick(view->tabButtons().at(1), Qt::LeftButton);
  EXPECT_EQ(state->selectedInspectorTab(), InspectorTab::shadowReplay);
  // At least one, not exactly one: the flag may already have changed back by the time it is read
  // here.
  EXPECT_GE(simulating.count(), 1);
  EXPECT_EQ(view->contentKind(), Content::shadowReplay);
  // The first run must be over before the spy is cleared, or its closing signal would be counted
  // against the second click.
  ASSERT_TRUE(state->waitForIdle(std::chrono::seconds(20)));

  simulating.clear();
  QTest::mouseClick(view->tabButtons().at(1), Qt::LeftButton); // already selected
  EXPECT_EQ(simulating.count(), 0);
}

// Selecting the tab while hidden starts no replay, and showing the window afterwards does not
// catch up on it. The content still follows the selected tab.
TEST_F(InspectorViewTest, HiddenInspectorRunsNoReplay) {
  QSignalSpy simulating(state, &AppState::isSimulatingReplayChanged);
  state->setSelectedInspectorTab(InspectorTab::shadowReplay);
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

  state->setSelectedTraceID(a->id);
  auto* first = qobject_cast<PrefixDiffInspectorView*>(view->content());
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("providerCapsule"))->isVisible());
  // Sets a flag that belongs to the view alone, used below to tell a kept view from a rebuilt one.
  first->toggleStablePrefix();

  state->setSelectedTraceID(b->id);
  // Same object, new trace: the view is updated in place, so the user's expanded section survives
  // a change of selection.
  EXPECT_EQ(view->content(), first);
  EXPECT_EQ(first->trace(), b);
  EXPECT_TRUE(first->showStablePrefix());

  state->setSelectedInspectorTab(InspectorTab::usageAndExport);
  state->setSelectedInspectorTab(InspectorTab::prefixDiff);
  auto* second = qobject_cast<PrefixDiffInspectorView*>(view->content());
  ASSERT_NE(second, nullptr);
  // The rebuilt view is recognised by its flag being back at the default. Comparing addresses
  // would prove nothing, since a new widget may reuse the memory of the old one.
  EXPECT_FALSE(second->showStablePrefix());
  // Lets work started by the selections finish before the fixture is torn down.
  ASSERT_TRUE(state->waitForIdle(std::chrono::seconds(20)));
}

class PrefixDiffInspectorViewTest : public ::testing::Test {
protected:
  void SetUp() override {
    testing::ensureApplication();
    // The traces are seeded before the state is made, and loaded() is awaited before they are read
    // back.
    fixture.seed(DemoGenerator::generate18TurnDemoTraces(timestamp::now() - std::chrono::hours(1)));
    state = &fixture.make();
    // Stands in for the system clipboard and is shared with the state, so tests can read what was
    // copied.
    pasteboard = std::make_shared<RecordingPasteboard>();
    state->setPasteboard(pasteboard);
    ASSERT_TRUE(fixture.loaded());
    // Keeps the first trace with this cause; later matches are passed over once the pointer is
    // set.
    for (const TracePtr& t : state->allTraces())
      if (t->diff.rootCause == RootCause::dynamicTimestampInSystem && !timestampTurn)
        timestampTurn = t;
    ASSERT_NE(timestampTurn, nullptr);
  }

  // Both conditions count: a diff for this very trace must exist, and no computation may still be
  // running.
  bool diffReady(const TracePtr& t) {
    return StateFixture::waitFor([&] { return state->byteDiffFor(t->id) != nullptr && !state->isComputingDiff(); });
  }

  StateFixture fixture;
  AppState* state = nullptr;
  std::shared_ptr<RecordingPasteboard> pasteboard;
  TracePtr timestampTurn;
};

TEST_F(PrefixDiffInspectorViewTest, ShowsTheTimestampTurnsByteDiffInBothModes) {
  state->setSelectedTraceID(timestampTurn->id);
  state->computeByteDiffForSelection();
  // The view is built without waiting for the diff, so it has to pick the result up when it
  // arrives.
  PrefixDiffInspectorView view(*state, timestampTurn);
  view.resize(700, 900);
  view.show();
  ASSERT_TRUE(diffReady(timestampTurn));
  // Handles updates still queued after the diff is ready, so that the widgets looked up below
  // reflect it.
  QCoreApplication::processEvents();

  auto* header = view.findChild<QLabel*>(QStringLiteral("comparisonHeader"));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->text(), QStringLiteral("First Mutation Pin @ Byte #") +
                                QString::number(*timestampTurn->diff.firstDivergentByteOffset));
  auto* previous = view.findChild<StyledTextBox*>(QStringLiteral("previousSide"));
  ASSERT_NE(previous, nullptr);
  const auto diff = state->byteDiffFor(timestampTurn->id);
  EXPECT_TRUE(previous->plainText().contains(QString::fromStdString(diff->previousDivergentToken)));
  EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("bannerTitle"))->text(),
            QStringLiteral("Dynamic Timestamp / Nonce in System Prompt"));
  EXPECT_TRUE(
      view.findChild<QLabel*>(QStringLiteral("bannerSubtitle"))->text().startsWith(QStringLiteral("Compared against")));

  view.findChild<QToolButton*>(QStringLiteral("inlineMode"))->click();
  EXPECT_EQ(state->diffDisplayMode(), DiffDisplayMode::inlined);
  QCoreApplication::processEvents();
  auto* inlineText = view.findChild<StyledTextBox*>(QStringLiteral("inlineDiff"));
  ASSERT_NE(inlineText, nullptr);
  EXPECT_TRUE(inlineText->plainText().contains(QStringLiteral("[+ ")));
  // The widget must show the builder's text in full; the check before it makes sure that text
  // holds an insertion.
  EXPECT_EQ(inlineText->plainText(), DiffText::plainText(DiffText::buildInlineUnifiedDiff(*diff)));

  auto* segments = view.findChild<QLabel*>(QStringLiteral("segmentCount"));
  EXPECT_EQ(segments->text(), QString::number(diff->segmentComparisons.size()) + QStringLiteral(" segments"));
}

TEST_F(PrefixDiffInspectorViewTest, StablePrefixToggleRevealsAndHidesThePreview) {
  state->setSelectedTraceID(timestampTurn->id);
  state->computeByteDiffForSelection();
  PrefixDiffInspectorView view(*state, timestampTurn);
  view.resize(700, 900);
  view.show();
  ASSERT_TRUE(diffReady(timestampTurn));
  QCoreApplication::processEvents();
  // Outside a running event loop, processEvents() leaves deferred deletions pending. They are sent
  // explicitly, since a widget released with deleteLater() would otherwise still be found as a
  // child.
  auto flush = [] {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  };
  // Looks the label up on each call, so it stays right even if the view replaces its children.
  auto hint = [&] { return view.findChild<QLabel*>(QStringLiteral("stablePrefixHint"))->text(); };
  EXPECT_EQ(hint(), QStringLiteral("Inspect"));
  EXPECT_EQ(view.findChild<QWidget*>(QStringLiteral("stablePrefixPreview")), nullptr);

  QTest::mouseClick(view.findChild<QWidget*>(QStringLiteral("stablePrefixToggle")), Qt::LeftButton);
  flush();
  EXPECT_TRUE(view.showStablePrefix());
  EXPECT_EQ(hint(), QStringLiteral("Hide"));
  QWidget* preview = view.findChild<QWidget*>(QStringLiteral("stablePrefixPreview"));
  ASSERT_NE(preview, nullptr);
  // QWIDGETSIZE_MAX is Qt's value for "no height limit". The limit may be lifted only after a
  // while, hence the wait.
  EXPECT_TRUE(StateFixture::waitFor([&] { return preview->maximumHeight() == QWIDGETSIZE_MAX; }));

  QTest::mouseClick(view.findChild<QWidget*>(QStringLiteral("stablePrefixToggle")), Qt::LeftButton);
  flush();
  EXPECT_EQ(hint(), QStringLiteral("Inspect"));
  EXPECT_EQ(view.findChild<QWidget*>(QStringLiteral("stablePrefixPreview")), nullptr);
}

TEST_F(PrefixDiffInspectorViewTest, DiffOfAnotherTraceCountsAsNotComputedYet) {
  state->setSelectedTraceID(timestampTurn->id);
  state->computeByteDiffForSelection();
  ASSERT_TRUE(diffReady(timestampTurn));
  // Takes the last trace if the first is the one already diffed, so the two differ as long as the
  // ends of the list do.
  const TracePtr other =
      state->allTraces().front() == timestampTurn ? state->allTraces().back() : state->allTraces().front();
  PrefixDiffInspectorView view(*state, other);
  // The state does hold a diff here, but for a different trace. The view must ask by its own
  // trace's id, or it would show foreign bytes.
  EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("comparisonHeader")), nullptr);
  EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("segmentsEmpty"))->text(),
            QStringLiteral("Canonical segment tree unavailable for this trace."));
  EXPECT_TRUE(view.findChild<QLabel*>(QStringLiteral("bannerSubtitle"))
                  ->text()
                  .startsWith(QStringLiteral("First observed turn for")));
}

TEST_F(PrefixDiffInspectorViewTest, CopyActionsWriteThePasteboardAndToast) {
  // No diff is requested: path and fix text both come from the trace record itself.
  PrefixDiffInspectorView view(*state, timestampTurn);
  view.copyJSONPath();
  ASSERT_TRUE(timestampTurn->diff.divergentJsonPath.has_value());
  const QString path = QString::fromStdString(*timestampTurn->diff.divergentJsonPath);
  EXPECT_EQ(pasteboard->last(), path);
  EXPECT_EQ(state->toastMessage(), QStringLiteral("Copied JSONPath: ") + path);

  view.copyFix();
  EXPECT_EQ(pasteboard->last(), QString::fromStdString(timestampTurn->diff.fixSuggestion));
  EXPECT_EQ(state->toastMessage(), QStringLiteral("Copied remediation snippet to clipboard"));

  // Without a recorded path the pill copies nothing and says nothing.
  auto bare = std::make_shared<TraceRecord>(*timestampTurn);
  // Changes a copy, because the loaded trace is shared and must keep its path.
  bare->diff.divergentJsonPath.reset();
  PrefixDiffInspectorView bareView(*state, bare);
  // Counts the copies instead of comparing the last text, so a repeat of the same text would be
  // noticed as well.
  const qsizetype copies = pasteboard->texts.size();
  const auto toast = state->toastMessage();
  bareView.copyJSONPath();
  EXPECT_EQ(pasteboard->texts.size(), copies);
  EXPECT_EQ(state->toastMessage(), toast);
}

} // namespace
} // namespace quillbrook
