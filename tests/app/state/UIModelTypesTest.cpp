#include "state/UIModelTypes.h"

#include "AppTestSupport.h"
#include "state/TraceQueries.h"

#include <QKeySequence>
#include <gtest/gtest.h>

namespace quillbrook {
namespace {

TEST(UIModelTypesTest, inspectorTabsAndDiffModes) {
  testing::ensureApplication();
  ASSERT_EQ(allInspectorTabs().size(), 3u);
  EXPECT_EQ(title(InspectorTab::usageAndExport).toStdString(), "Usage & Export");
  EXPECT_EQ(systemImage(InspectorTab::shadowReplay).toStdString(), "wand.and.stars");
  EXPECT_EQ(inspectorTabFromNumber(2), InspectorTab::usageAndExport);
  EXPECT_FALSE(inspectorTabFromNumber(3));
  EXPECT_FALSE(inspectorTabFromNumber(-1));
  EXPECT_EQ(shortcutHint(InspectorTab::prefixDiff),
            QKeySequence(Qt::CTRL | Qt::Key_1).toString(QKeySequence::NativeText));

  EXPECT_EQ(label(DiffDisplayMode::split).toStdString(), "Split");
}

TEST(UIModelTypesTest, presetExportLines) {
  const struct {
    ProxyEnvPreset preset;
    const char* line;
    ProviderKind provider;
  } cases[] = {
      {ProxyEnvPreset::claudeCode, "export ANTHROPIC_BASE_URL=http://127.0.0.1:4141/anthropic",
       ProviderKind::anthropic},
      {ProxyEnvPreset::openAI, "export OPENAI_BASE_URL=http://127.0.0.1:4141/openai/v1", ProviderKind::openai},
      {ProxyEnvPreset::gemini, "export GOOGLE_GEMINI_BASE_URL=http://127.0.0.1:4141/gemini", ProviderKind::gemini},
      {ProxyEnvPreset::openRouter, "export OPENROUTER_BASE_URL=http://127.0.0.1:4141/openrouter/v1",
       ProviderKind::openrouter},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(command(c.preset, QStringLiteral("127.0.0.1"), 4141).toStdString(), c.line);
    EXPECT_EQ(providerKind(c.preset), c.provider);
  }
  // The host goes in unchanged, an IPv6 address unbracketed.
  EXPECT_EQ(command(ProxyEnvPreset::gemini, QStringLiteral("::1"), 8080).toStdString(),
            "export GOOGLE_GEMINI_BASE_URL=http://::1:8080/gemini");
}

TEST(UIModelTypesTest, healthStatusEqualityAndLatency) {
  EXPECT_EQ(ProxyHealthStatus::healthy(4141, 3), ProxyHealthStatus::healthy(4141, 3));
  EXPECT_NE(ProxyHealthStatus::healthy(4141, 3), ProxyHealthStatus::healthy(4141, 4));
  EXPECT_EQ(ProxyHealthStatus::unreachable(QStringLiteral("a")), ProxyHealthStatus::unreachable(QStringLiteral("a")));
  EXPECT_NE(ProxyHealthStatus::unreachable(QStringLiteral("a")), ProxyHealthStatus::unreachable(QStringLiteral("b")));
  EXPECT_NE(ProxyHealthStatus::stopped(), ProxyHealthStatus::checking());
  EXPECT_EQ(healthLatencyMs(0), 1);
  EXPECT_EQ(healthLatencyMs(999'999), 1);
  EXPECT_EQ(healthLatencyMs(1'900'000), 1);
  EXPECT_EQ(healthLatencyMs(2'000'000), 2);
}

TEST(UIModelTypesTest, visualStatusBucketAndBadges) {
  using testing::makeRecord;
  EXPECT_EQ(visualStatus(makeRecord({.cause = RootCause::cacheHit, .cacheRead = 0})), TraceVisualStatus::cold);
  EXPECT_EQ(visualStatus(makeRecord({.cause = RootCause::cacheHit, .cacheRead = 5})), TraceVisualStatus::hit);
  EXPECT_EQ(visualStatus(makeRecord({.cause = RootCause::ttlExpired, .cacheRead = 500})), TraceVisualStatus::miss);
  EXPECT_EQ(sessionBucketID(makeRecord({.provider = ProviderKind::openai, .session = "a|b"})), "openai|a|b");

  EXPECT_EQ(compactBadgeLabel(RootCause::modelOrSystemSwitch).toStdString(), "Model / Sys Switch");
  EXPECT_EQ(badgeColor(RootCause::ttlExpired), NamedColor::orange);
  EXPECT_EQ(badgeColor(RootCause::missingCacheBreakpoint), NamedColor::orange);
  EXPECT_EQ(badgeColor(RootCause::toolOrderDrift), NamedColor::red);
  EXPECT_EQ(badgeColor(RootCause::cacheHit), NamedColor::green);
}

} // namespace
} // namespace quillbrook
