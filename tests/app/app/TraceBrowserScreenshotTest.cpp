// The workbench with the demo dataset loaded and a trace's byte diff shown,
// rendered offscreen. With QB_SCREENSHOT_DIR set it also writes the images
// the README shows (see docs/make-screenshots.sh).

#include "AppTestSupport.h"
#include "app/MainWindow.h"
#include "inspector/StyledTextBox.h"
#include "state/ByteDiffPresentation.h"
#include "store/DemoGenerator.h"

#include <QDir>
#include <QPixmap>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>

namespace quillbrook {
namespace {

using testing::StateFixture;

TEST(TraceBrowserScreenshotTest, WorkbenchShowsTheDemoAndTheSelectedTurnsByteDiff) {
  StateFixture fixture;
  // The fixture is seeded before make() builds the state, and loaded() is asserted before anything
  // reads the library.
  fixture.seed(DemoGenerator::generate18TurnDemoTraces(timestamp::now() - std::chrono::hours(1)));
  AppState& state = fixture.make();
  ASSERT_TRUE(fixture.loaded());

  MainWindow window(state);
  window.resize(1440, 900);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  state.setShowingHome(false);

  // The loop has no break, so with several matching turns the last in library order is taken. The
  // assert after it stops the test before a null pick is dereferenced.
  TracePtr pick;
  for (const TracePtr& t : state.library().allTraces())
    if (t->diff.rootCause == RootCause::dynamicTimestampInSystem)
      pick = t;
  ASSERT_NE(pick, nullptr);
  state.selection().setSelectedTraceID(pick->id);
  state.inspector().computeByteDiffForSelection();
  // Both conditions are needed: a diff stored for this trace and no computation still running. The
  // token check further down dereferences byteDiffFor(pick->id) without testing it again.
  ASSERT_TRUE(StateFixture::waitFor(
      [&] { return state.inspector().byteDiffFor(pick->id) && !state.inspector().isComputingDiff(); }));

  // The split diff of the picked turn comes on screen.
  auto shownBox = [&](const char* name) -> StyledTextBox* {
    // findChild also returns hidden widgets, so visibility is tested separately. A missing box and
    // a hidden one both give null, which leaves the callers a single condition to wait for.
    auto* box = window.findChild<StyledTextBox*>(QString::fromLatin1(name));
    return box && box->isVisible() ? box : nullptr;
  };
  ASSERT_TRUE(StateFixture::waitFor([&] { return shownBox("currentSide") != nullptr; }));
  EXPECT_TRUE(shownBox("currentSide")
                  ->plainText()
                  .contains(QString::fromStdString(state.inspector().byteDiffFor(pick->id)->currentDivergentToken)));

  // Without the variable the test ends at the text check and writes nothing. With it, the split
  // picture is taken first, because the switch to inline mode below changes what the window shows.
  if (const char* dir = std::getenv("QB_SCREENSHOT_DIR")) {
    QDir().mkpath(QString::fromLocal8Bit(dir));
    EXPECT_TRUE(testing::waitForSteadyPicture(window));
    EXPECT_TRUE(
        window.grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("workbench-byte-diff.png"))));
    state.inspector().setDiffDisplayMode(DiffDisplayMode::inlined);
    EXPECT_TRUE(StateFixture::waitFor([&] { return shownBox("inlineDiff") != nullptr; }));
    EXPECT_TRUE(testing::waitForSteadyPicture(window));
    EXPECT_TRUE(
        window.grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("workbench-inline-diff.png"))));
  }
  // Work still running is given up to 20 seconds to finish before the window and then the fixture
  // are destroyed, in reverse order of declaration.
  ASSERT_TRUE(state.waitForIdle(std::chrono::seconds(20)));
}

} // namespace
} // namespace quillbrook
