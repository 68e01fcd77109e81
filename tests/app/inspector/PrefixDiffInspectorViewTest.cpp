/*
 * Drives a real PrefixDiffInspectorView over an AppState loaded with demo traces from a temporary
 * database. Each test uses the turn whose root cause is a dynamic timestamp, or a trace chosen or
 * copied in relation to it. The byte diff is requested through the selection and arrives by way of
 * the event loop, so tests wait for it before reading child widgets by object name. Copy actions
 * are read back from a recording pasteboard and the state's toast.
 */
#include "inspector/PrefixDiffInspectorView.h"

#include "AppTestSupport.h"
#include "inspector/DiffWorkspaceModel.h"
#include "inspector/StyledTextBox.h"
#include "platform/Pasteboard.h"
#include "store/DemoGenerator.h"

#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace quillbrook {
namespace {

using testing::StateFixture;

class PrefixDiffInspectorViewTest : public ::testing::Test {
protected:
  // The traces are written before the state is made and then loaded from disk, so the tests see
  // records that went through the store. A failed ASSERT here keeps the test body from running, so
  // the tests can use timestampTurn without a null check.
  void SetUp() override {
    testing::ensureApplication();
    fixture.seed(DemoGenerator::generate18TurnDemoTraces(timestamp::now() - std::chrono::hours(1)));
    state = &fixture.make();
    pasteboard = std::make_shared<RecordingPasteboard>();
    // The exports and the fixture share this recorder, which lets a test read what was copied
    // without touching the system clipboard.
    state->exports().setPasteboard(pasteboard);
    ASSERT_TRUE(fixture.loaded());
    // Keeps the first match in library order; later turns with the same cause are ignored.
    for (const TracePtr& t : state->library().allTraces())
      if (t->diff.rootCause == RootCause::dynamicTimestampInSystem && !timestampTurn)
        timestampTurn = t;
    ASSERT_NE(timestampTurn, nullptr);
  }

  // Needs both a stored diff for this trace id and no computation in progress, so a result is not
  // read while another run is still going.
  bool diffReady(const TracePtr& t) {
    return StateFixture::waitFor(
        [&] { return state->inspector().byteDiffFor(t->id) != nullptr && !state->inspector().isComputingDiff(); });
  }

  // Declared first and so destroyed last: the trace and pasteboard pointers below are released
  // before the state. The raw state pointer refers to an object the fixture owns and would dangle
  // after a second make().
  StateFixture fixture;
  AppState* state = nullptr;
  std::shared_ptr<RecordingPasteboard> pasteboard;
  TracePtr timestampTurn;
};

TEST_F(PrefixDiffInspectorViewTest, ShowsTheTimestampTurnsByteDiffInBothModes) {
  // The computation works on the current selection, so the trace has to be selected first.
  state->selection().setSelectedTraceID(timestampTurn->id);
  state->inspector().computeByteDiffForSelection();
  PrefixDiffInspectorView view(state->inspector(), state->exports(), timestampTurn);
  view.resize(700, 900);
  view.show();
  ASSERT_TRUE(diffReady(timestampTurn));
  // Handles what the finished diff has posted, so the lookups below see the updated widgets.
  QCoreApplication::processEvents();

  auto* header = view.findChild<QLabel*>(QStringLiteral("comparisonHeader"));
  ASSERT_NE(header, nullptr);
  // The expected offset comes from the stored record, while the token below comes from the
  // computed diff, so the view is checked against both sources.
  EXPECT_EQ(header->text(), QStringLiteral("First Mutation Pin @ Byte #") +
                                QString::number(*timestampTurn->diff.firstDivergentByteOffset));
  auto* previous = view.findChild<StyledTextBox*>(QStringLiteral("previousSide"));
  ASSERT_NE(previous, nullptr);
  const auto diff = state->inspector().byteDiffFor(timestampTurn->id);
  EXPECT_TRUE(previous->plainText().contains(QString::fromStdString(diff->previousDivergentToken)));
  EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("bannerTitle"))->text(),
            QStringLiteral("Dynamic Timestamp / Nonce in System Prompt"));
  EXPECT_TRUE(
      view.findChild<QLabel*>(QStringLiteral("bannerSubtitle"))->text().startsWith(QStringLiteral("Compared against")));

  // The click has to change the mode held by the inspector state, not just the view; the inline
  // box is looked up only after the resulting events have run.
  view.findChild<QToolButton*>(QStringLiteral("inlineMode"))->click();
  EXPECT_EQ(state->inspector().diffDisplayMode(), DiffDisplayMode::inlined);
  QCoreApplication::processEvents();
  auto* inlineText = view.findChild<StyledTextBox*>(QStringLiteral("inlineDiff"));
  ASSERT_NE(inlineText, nullptr);
  EXPECT_TRUE(inlineText->plainText().contains(QStringLiteral("[+ ")));
  // Comparing with the builder's own plain text shows that the box neither drops nor adds
  // characters.
  EXPECT_EQ(inlineText->plainText(), DiffText::plainText(DiffText::buildInlineUnifiedDiff(*diff)));

  auto* segments = view.findChild<QLabel*>(QStringLiteral("segmentCount"));
  EXPECT_EQ(segments->text(), QString::number(diff->segmentComparisons.size()) + QStringLiteral(" segments"));
}

TEST_F(PrefixDiffInspectorViewTest, StablePrefixToggleRevealsAndHidesThePreview) {
  state->selection().setSelectedTraceID(timestampTurn->id);
  state->inspector().computeByteDiffForSelection();
  PrefixDiffInspectorView view(state->inspector(), state->exports(), timestampTurn);
  view.resize(700, 900);
  view.show();
  ASSERT_TRUE(diffReady(timestampTurn));
  QCoreApplication::processEvents();
  // processEvents() alone leaves deferred deletes pending at this level, so they are sent
  // explicitly; otherwise a widget released with deleteLater() could still be found by name.
  auto flush = [] {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  };
  // Looks the label up on every call, so no pointer is kept across a rebuild.
  auto hint = [&] { return view.findChild<QLabel*>(QStringLiteral("stablePrefixHint"))->text(); };
  EXPECT_EQ(hint(), QStringLiteral("Inspect"));
  EXPECT_EQ(view.findChild<QWidget*>(QStringLiteral("stablePrefixPreview")), nullptr);

  QTest::mouseClick(view.findChild<QWidget*>(QStringLiteral("stablePrefixToggle")), Qt::LeftButton);
  flush();
  EXPECT_TRUE(view.showStablePrefix());
  EXPECT_EQ(hint(), QStringLiteral("Hide"));
  QWidget* preview = view.findChild<QWidget*>(QStringLiteral("stablePrefixPreview"));
  ASSERT_NE(preview, nullptr);
  // QWIDGETSIZE_MAX is Qt's value for no height limit, so this waits until the preview is free to
  // take its full height before it is closed again.
  EXPECT_TRUE(StateFixture::waitFor([&] { return preview->maximumHeight() == QWIDGETSIZE_MAX; }));

  QTest::mouseClick(view.findChild<QWidget*>(QStringLiteral("stablePrefixToggle")), Qt::LeftButton);
  flush();
  EXPECT_EQ(hint(), QStringLiteral("Inspect"));
  EXPECT_EQ(view.findChild<QWidget*>(QStringLiteral("stablePrefixPreview")), nullptr);
}

TEST_F(PrefixDiffInspectorViewTest, DiffOfAnotherTraceCountsAsNotComputedYet) {
  state->selection().setSelectedTraceID(timestampTurn->id);
  state->inspector().computeByteDiffForSelection();
  ASSERT_TRUE(diffReady(timestampTurn));
  // Takes the front trace unless that is the timestamp turn itself, then the back one. The two
  // differ as long as the library holds more than one trace.
  const TracePtr other = state->library().allTraces().front() == timestampTurn ? state->library().allTraces().back()
                                                                               : state->library().allTraces().front();
  PrefixDiffInspectorView view(state->inspector(), state->exports(), other);
  // A diff is ready, but for another id, so the view must show its empty state and not that
  // trace's result.
  EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("comparisonHeader")), nullptr);
  EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("segmentsEmpty"))->text(),
            QStringLiteral("Canonical segment tree unavailable for this trace."));
  EXPECT_TRUE(view.findChild<QLabel*>(QStringLiteral("bannerSubtitle"))
                  ->text()
                  .startsWith(QStringLiteral("First observed turn for")));
}

// No diff is computed and the view is never shown: both copy actions need only the record the view
// was given.
TEST_F(PrefixDiffInspectorViewTest, CopyActionsWriteThePasteboardAndToast) {
  PrefixDiffInspectorView view(state->inspector(), state->exports(), timestampTurn);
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
  // Clears the path on a separate copy, which leaves the record shared with the library unchanged.
  bare->diff.divergentJsonPath.reset();
  PrefixDiffInspectorView bareView(state->inspector(), state->exports(), bare);
  // Counts the copies because last() would look the same if an equal text were written again. The
  // test runs no event loop between the two toast reads, so the toast's 150 ms lifetime cannot end
  // in between and change the result.
  const qsizetype copies = pasteboard->texts.size();
  const auto toast = state->toastMessage();
  bareView.copyJSONPath();
  EXPECT_EQ(pasteboard->texts.size(), copies);
  EXPECT_EQ(state->toastMessage(), toast);
}

} // namespace
} // namespace quillbrook
