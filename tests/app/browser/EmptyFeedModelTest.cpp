/*
 * Checks how the trace and filter counts choose between the list, the no-match text and the
 * first-run text, and how three flags switch off that last state's buttons.
 */
#include "browser/EmptyFeedModel.h"

#include "AppTestSupport.h"
#include "state/ShortcutText.h"

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

TEST(EmptyFeedModelTest, ChoosesListNoMatchOrNoTraces) {
  testing::ensureApplication();
  EXPECT_EQ(EmptyFeedModel::make(3, 3, 4141, false, false, false).kind, EmptyFeedModel::Kind::list);
  // No rows shown out of 3 traces means that the filters hide them. With 0 of 0 below there is
  // nothing to filter, so the start and demo offers appear instead.
  const auto noMatch = EmptyFeedModel::make(0, 3, 4141, false, false, false);
  EXPECT_EQ(noMatch.kind, EmptyFeedModel::Kind::noMatch);
  EXPECT_EQ(noMatch.title, QStringLiteral("No Traces Match Current Filters"));

  const auto none = EmptyFeedModel::make(0, 0, 8080, false, false, false);
  EXPECT_EQ(none.kind, EmptyFeedModel::Kind::noTraces);
  EXPECT_EQ(none.title, QStringLiteral("Ready to Catch Prompt Cache Killers"));
  EXPECT_EQ(none.message,
            QStringLiteral("Start the Rivi-ZEVE proxy on 127.0.0.1:8080 and paste an env command, or load "
                           "the 18-turn multi-provider demo."));
  EXPECT_EQ(none.startTitle, QStringLiteral("Start Proxy (") + shortcutText(Qt::Key_R) + QStringLiteral(")"));
  EXPECT_TRUE(none.startEnabled);
  EXPECT_TRUE(none.demoEnabled);
  // One flag is set at a time: either of the first two disables starting the proxy, and the third
  // disables loading the demo.
  EXPECT_FALSE(EmptyFeedModel::make(0, 0, 8080, true, false, false).startEnabled);
  EXPECT_FALSE(EmptyFeedModel::make(0, 0, 8080, false, true, false).startEnabled);
  EXPECT_FALSE(EmptyFeedModel::make(0, 0, 8080, false, false, true).demoEnabled);
}

} // namespace
} // namespace quillbrook
