/*
 * Runs the replay view against a real AppState and checks when it starts a replay, which of its
 * three bodies it shows, and how its CI card follows the shared thresholds. Option clicks go to
 * the inspector, and the view reacts to the inspector's changes, wherever they were made. Tests
 * that count runs swap the runner for a counter, so no report comes from the view there; tests
 * that need results start the replay on the inspector and wait for it.
 */
#include "replay/ShadowReplayView.h"

#include "AppTestSupport.h"
#include "platform/Pasteboard.h"
#include "replay/ReplayViewModel.h"
#include "settings/SettingsView.h"
#include "store/ShadowReplayReport.h"
#include "widgets/ViewPalette.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

namespace quillbrook {
namespace {

class ShadowReplayViewTest : public ::testing::Test, public testing::StateFixture {
protected:
  // The view is destroyed before the wait, so work that ends late no longer meets its widgets. The
  // state is missing if a test never built one.
  void TearDown() override {
    view.reset();
    if (state)
      state->waitForIdle(std::chrono::seconds(10));
  }
  // With countRuns the view's own runner is replaced by the counter, and clicks then produce no
  // report. This happens before show(), so a run started by showing the view would be counted too.
  ShadowReplayView& open(bool countRuns) {
    if (!state)
      make();
    state->exports().setPasteboard(pasteboard);
    view = std::make_unique<ShadowReplayView>(state->library(), state->inspector(), state->exports());
    if (countRuns)
      view->setReplayRunner([this] { ++runs; });
    view->show();
    return *view;
  }
  template <class W>
  W* find(const char* name) {
    return view->findChild<W*>(QString::fromLatin1(name));
  }
  // Finds the current body by trying the three names in turn, which relies on only one of them
  // existing at a time. Gives null when there is none.
  QWidget* body() {
    for (const char* name : {"emptyReplayBody", "progressReplayBody", "resultsReplayBody"})
      if (QWidget* w = find<QWidget>(name))
        return w;
    return nullptr;
  }
  // Loading goes on in the background, so this waits until the library is idle and has traces. It
  // must return void because ASSERT_TRUE does, and a failure there leaves only this helper, not
  // the calling test.
  void seedDemo() {
    state->library().loadDemoDataset();
    ASSERT_TRUE(waitFor([&] { return !state->library().isWorking() && !state->library().allTraces().empty(); }));
  }

  std::shared_ptr<RecordingPasteboard> pasteboard = std::make_shared<RecordingPasteboard>();
  std::unique_ptr<ShadowReplayView> view;
  int runs = 0;
};

TEST_F(ShadowReplayViewTest, EveryRealOptionChangeStartsExactlyOneRun) {
  open(true);
  EXPECT_EQ(runs, 0); // nothing when first shown
  for (const char* box : {"stripTimestampsBox", "sortToolsBox", "injectBreakpointsBox"}) {
    // Compared with the count just before the click, so that a box that ran twice or not at all is
    // named in the failure.
    const int before = runs;
    find<QCheckBox>(box)->click();
    EXPECT_EQ(runs, before + 1) << box;
  }
  // The single clicks switched the three options off, so they all start switched on.
  EXPECT_FALSE(state->inspector().stripDynamicTimestamps());
  EXPECT_FALSE(state->inspector().sortToolsDeterministically());
  EXPECT_FALSE(state->inspector().injectMissingBreakpoints());

  find<QToolButton>("allTracesSegment")->click(); // already chosen
  EXPECT_EQ(runs, 3);
  find<QToolButton>("currentSessionSegment")->click();
  EXPECT_EQ(runs, 4);
  EXPECT_TRUE(state->inspector().replayScopeCurrentSessionOnly());
  find<QToolButton>("currentSessionSegment")->click();
  EXPECT_EQ(runs, 4);
  // A change made elsewhere reaches the checkbox and also runs once.
  state->inspector().setStripDynamicTimestamps(true);
  EXPECT_TRUE(find<QCheckBox>("stripTimestampsBox")->isChecked());
  EXPECT_EQ(runs, 5);
  // Rerun is the one control here that starts a run without changing an option.
  find<QToolButton>("rerunButton")->click();
  EXPECT_EQ(runs, 6);
}

TEST_F(ShadowReplayViewTest, BodyFollowsTracesAndReport) {
  make();
  open(false);
  EXPECT_EQ(body()->objectName(), QStringLiteral("emptyReplayBody"));
  seedDemo();
  // There are traces but no report yet, which is the progress case.
  EXPECT_EQ(body()->objectName(), QStringLiteral("progressReplayBody"));
  state->inspector().runShadowReplay();
  // The button is disabled as soon as the replay starts, before any result can arrive.
  EXPECT_FALSE(find<QToolButton>("rerunButton")->isEnabled());
  ASSERT_TRUE(waitFor(
      [&] { return state->inspector().replayReport() != nullptr && !state->inspector().isSimulatingReplay(); }));
  EXPECT_TRUE(find<QToolButton>("rerunButton")->isEnabled());
  ASSERT_EQ(body()->objectName(), QStringLiteral("resultsReplayBody"));

  const ShadowReplayReport& report = *state->inspector().replayReport();
  const auto percents = view->findChildren<QLabel*>(QStringLiteral("barPercent"));
  ASSERT_EQ(percents.size(), 2);
  // The expected texts come from the same view model, so the test checks the wiring and need not
  // know the demo's numbers.
  const auto card = ReplayViewModel::hitRateCard(report);
  EXPECT_EQ(percents[0]->text(), card.bars[0].pctText);
  EXPECT_EQ(percents[1]->text(), card.bars[1].pctText);
  EXPECT_EQ(find<QLabel>("improvedCount")->text(),
            ReplayViewModel::improvedCountText(ReplayViewModel::improvedTurns(report).size()));
  EXPECT_EQ(view->findChildren<QWidget*>(QStringLiteral("turnRow")).size(),
            static_cast<qsizetype>(ReplayViewModel::improvedTurns(report).size()));
  for (QLabel* from : view->findChildren<QLabel*>(QStringLiteral("fromCause")))
    EXPECT_EQ(from->palette().color(QPalette::WindowText), ViewPalette::color(NamedColor::red));
  EXPECT_EQ(find<QLabel>("workflowText")->text(), state->exports().generateGitHubActionsYAML());
  // Plain text keeps QLabel from reading anything in the YAML as markup.
  EXPECT_EQ(find<QLabel>("workflowText")->textFormat(), Qt::PlainText);
}

TEST_F(ShadowReplayViewTest, ALiveTraceKeepsTheBodyUntilTheListEmpties) {
  make();
  open(false);
  seedDemo();
  state->inspector().runShadowReplay();
  ASSERT_TRUE(waitFor(
      [&] { return state->inspector().replayReport() != nullptr && !state->inspector().isSimulatingReplay(); }));
  // Kept to compare by address: the same pointer later means that the body was not rebuilt.
  QWidget* results = body();
  ASSERT_EQ(results->objectName(), QStringLiteral("resultsReplayBody"));
  // A QPointer turns null when its label is deleted, so a rebuild is noticed even if a new label
  // were placed at the old address.
  const QPointer<QLabel> percent = find<QLabel>("barPercent");

  // The body reads the list only for whether it is empty: a new trace leaves its widgets in place.
  state->library().handleLiveTrace(testing::makeTrace({.session = "elsewhere", .time = 2'000'000'000}));
  EXPECT_EQ(body(), results);
  EXPECT_FALSE(percent.isNull());
  EXPECT_EQ(find<QLabel>("barPercent"), percent.data());

  // An empty list does replace the body, so the results pointer must not be used from here on.
  state->library().setAllTraces({});
  ASSERT_NE(body(), nullptr);
  EXPECT_EQ(body()->objectName(), QStringLiteral("emptyReplayBody"));
}

TEST_F(ShadowReplayViewTest, CIWorkflowCardCopiesAndFollowsItsSteppers) {
  make();
  seedDemo();
  // The report has to exist before the view opens, because the counting runner set by open(true)
  // would never make one.
  state->inspector().runShadowReplay();
  ASSERT_TRUE(waitFor(
      [&] { return state->inspector().replayReport() != nullptr && !state->inspector().isSimulatingReplay(); }));
  open(true);
  EXPECT_EQ(find<QLabel>("minHitRateLabel")->text(), QStringLiteral("Min Hit Rate: 85%"));
  EXPECT_EQ(find<QLabel>("maxWasteLabel")->text(), QStringLiteral("Max Waste: $0.500"));
  find<QToolButton>("minHitRateUp")->click();
  // The label shows a percentage, but the workflow text passes the fraction with two decimals.
  EXPECT_TRUE(find<QLabel>("workflowText")->text().contains(QStringLiteral("--min-hit-rate 0.90")));
  find<QToolButton>("maxWasteUp")->click();
  EXPECT_TRUE(find<QLabel>("workflowText")->text().contains(QStringLiteral("--max-wasted-usd 0.55")));
  // The settings window edits the same two thresholds.
  SettingsView settingsView(*state);
  EXPECT_EQ(settingsView.findChild<QLabel*>(QStringLiteral("minHitRateLabel"))->text(),
            QStringLiteral("Minimum Hit Rate: 90%"));
  settingsView.findChild<QToolButton*>(QStringLiteral("minHitRateDown"))->click();
  EXPECT_EQ(find<QLabel>("minHitRateLabel")->text(), QStringLiteral("Min Hit Rate: 85%"));
  EXPECT_TRUE(find<QLabel>("workflowText")->text().contains(QStringLiteral("--min-hit-rate 0.85")));

  auto* copy = find<QPushButton>("copyYAMLButton");
  EXPECT_EQ(copy->text(), QStringLiteral("Copy CI YAML"));
  copy->click();
  EXPECT_EQ(pasteboard->last(), state->exports().generateGitHubActionsYAML());
  EXPECT_EQ(state->toastMessage(), QStringLiteral("Copied GitHub Actions CI gate YAML to clipboard"));
  EXPECT_EQ(copy->text(), QStringLiteral("Copied YAML"));
  // The text switches back by itself, so the button is polled.
  EXPECT_TRUE(waitFor([&] { return copy->text() == QStringLiteral("Copy CI YAML"); }));
  // Thresholds only change the workflow text; they never start a replay.
  EXPECT_EQ(runs, 0);
}

TEST_F(ShadowReplayViewTest, EmptyNoticeLoadsTheDemo) {
  make();
  open(false);
  find<QPushButton>("loadDemoButton")->click();
  // The load started by the click ends in the background, so the traces are checked only once the
  // library is idle again.
  ASSERT_TRUE(waitFor([&] { return !state->library().isWorking(); }));
  EXPECT_FALSE(state->library().allTraces().empty());
}

} // namespace
} // namespace quillbrook
