/*
 * Checks how the selected tab and an optional trace decide what the inspector shows: its tabs, the
 * content kind, the placeholder title and the provider capsule. A null trace means that nothing is
 * selected.
 */
#include "inspector/InspectorModel.h"

#include "AppTestSupport.h"
#include "state/UIModelTypes.h"

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

using Content = InspectorModel::Content;

TEST(InspectorModelTest, TabsContentAndPlaceholders) {
  testing::ensureApplication();
  InspectorModel m = InspectorModel::make(InspectorTab::prefixDiff, nullptr);
  ASSERT_EQ(m.tabs.size(), 3u);
  // The shortcut part comes from shortcutHint, so the test does not fix the key text itself.
  EXPECT_EQ(m.tabs[0].tooltip,
            QStringLiteral("Switch to Prefix Diff (") + shortcutHint(InspectorTab::prefixDiff) + QStringLiteral(")"));
  EXPECT_TRUE(m.tabs[0].selected);
  EXPECT_EQ(m.content, Content::placeholder);
  EXPECT_EQ(m.placeholderTitle, QStringLiteral("Select a Trace to Inspect Byte Diff"));
  EXPECT_EQ(m.providerCapsule, std::nullopt);
  // Shadow replay has content without a trace, whereas the other two tabs fall back to a
  // placeholder with a title of their own.
  EXPECT_EQ(InspectorModel::make(InspectorTab::shadowReplay, nullptr).content, Content::shadowReplay);
  m = InspectorModel::make(InspectorTab::usageAndExport, nullptr);
  EXPECT_EQ(m.content, Content::placeholder);
  EXPECT_EQ(m.placeholderTitle, QStringLiteral("Select a Trace for Token & Cost Telemetry"));

  const TraceRecord trace = testing::makeRecord({.provider = ProviderKind::openrouter});
  m = InspectorModel::make(InspectorTab::usageAndExport, &trace);
  EXPECT_EQ(m.content, Content::usageAndExport);
  EXPECT_EQ(m.providerCapsule, QStringLiteral("OpenRouter"));
  // Tab order matters here: index 0 is the prefix diff and index 2 is usage and export.
  EXPECT_TRUE(m.tabs[2].selected);
  EXPECT_FALSE(m.tabs[0].selected);
}

} // namespace
} // namespace quillbrook
