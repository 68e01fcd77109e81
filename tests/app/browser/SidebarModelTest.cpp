/*
 * Checks how a set of plain inputs becomes the sidebar's rows, with their texts, colours and
 * selected looks. The model is a snapshot: changing the inputs has no effect until make() is
 * called again, which the selection test does after each change. A helper builds session summaries
 * in which just the figures under test differ. Counts and rates are given directly, so neither
 * traces nor a state are needed.
 */
#include "browser/SidebarModel.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

// The id is built as provider, bar, key, matching the form used for selection. The count is fixed
// at 7, which the turns text and the tooltip in the money test rely on.
SessionSummary session(std::string key, double hitRate, double wasted, double saved,
                       ProviderKind provider = ProviderKind::anthropic) {
  SessionSummary s;
  s.provider = provider;
  s.sessionKey = std::move(key);
  s.id = std::string(provider.rawValue()) + "|" + s.sessionKey;
  s.traceCount = 7;
  s.hitRate = hitRate;
  s.totalWastedUSD = wasted;
  s.totalSavedUSD = saved;
  return s;
}

TEST(SidebarModelTest, EmptyStateShowsPromoAndOnlyAllProviders) {
  const SidebarModel m = SidebarModel::make({});
  EXPECT_TRUE(m.showsDemoPromo);
  EXPECT_TRUE(m.demoEnabled);
  ASSERT_EQ(m.providerRows.size(), 1u);
  EXPECT_EQ(m.providerRows[0].title, QStringLiteral("All Providers"));
  EXPECT_EQ(m.providerRows[0].countText, QStringLiteral("0"));
  // Without traces there is no rate to show, so the percentage is absent rather than 0%.
  EXPECT_EQ(m.providerRows[0].percentText, std::nullopt);
  EXPECT_TRUE(m.providerRows[0].selected);
  EXPECT_TRUE(m.sessionRows.empty());
  EXPECT_FALSE(m.showsShowAll);

  // Work in progress disables the demo button, while every other input stays at its default.
  SidebarInputs working;
  working.isWorking = true;
  EXPECT_FALSE(SidebarModel::make(working).demoEnabled);
}

TEST(SidebarModelTest, SessionRowsRoundPercentAndColourByUnroundedRate) {
  struct Case {
    double rate;
    const char* percent;
    Ink ink;
  };
  // Text and colour are derived separately. A rate of 0.125 is 12.5 percent and rounds up to 13%;
  // 0.0049 rounds down to 0%. Both 0.799 and 0.8 print 80%, but only the second reaches the limit
  // for green.
  const std::vector<Case> cases = {{0.125, "13%", Ink::red},    {0.625, "63%", Ink::orange}, {0.0049, "0%", Ink::red},
                                   {0.799, "80%", Ink::orange}, {0.8, "80%", Ink::green},    {0.5, "50%", Ink::orange}};
  for (const Case& c : cases) {
    SidebarInputs in;
    in.sessionSummaries = {session("s", c.rate, 0, 0)};
    const SessionRowModel row = SidebarModel::make(in).sessionRows.at(0);
    EXPECT_EQ(row.percentText, QString::fromLatin1(c.percent)) << c.rate;
    EXPECT_EQ(row.rateColor, c.ink) << c.rate;
  }
}

TEST(SidebarModelTest, SessionMoneyPrefersWasteAboveTheThreshold) {
  testing::ensureApplication();
  struct Case {
    double wasted;
    double saved;
    QString text;
    Ink ink;
    bool emphasized;
  };
  // The first row has waste exactly on the threshold, which counts as none, and no saving either,
  // so it stays plain. The second has both, and waste wins although the saving is larger. The
  // third has no waste, so the saving is shown.
  const std::vector<Case> cases = {
      {0.00001, 0, QStringLiteral("$0.00"), Ink::tertiary, false},
      {0.02, 0.5, QStringLiteral("-") + AppState::formatUSD(0.02), Ink::red, true},
      {0, 0.5, QStringLiteral("+") + AppState::formatUSD(0.5), Ink::green, true},
  };
  for (const Case& c : cases) {
    SidebarInputs in;
    in.sessionSummaries = {session("s", 0.5, c.wasted, c.saved, ProviderKind::gemini)};
    const SessionRowModel row = SidebarModel::make(in).sessionRows.at(0);
    EXPECT_EQ(row.moneyText, c.text);
    EXPECT_EQ(row.moneyColor, c.ink);
    EXPECT_EQ(row.moneyEmphasized, c.emphasized);
    EXPECT_EQ(row.providerName, QStringLiteral("Gemini"));
    EXPECT_EQ(row.providerColor, Ink::blue);
    EXPECT_EQ(row.turnsText, QStringLiteral("7 turns"));
    EXPECT_EQ(row.tooltip, QStringLiteral("Inspect session s (7 turns, 50% cache hit rate)"));
  }
}

TEST(SidebarModelTest, SelectionLooksFollowHomeProviderAndSession) {
  SidebarInputs in;
  in.allTraceCount = 3;
  in.allTracesHitRate = 0.5;
  // Each entry holds a provider, its number of traces and its hit rate. The counts 2 and 1 add up
  // to the 3 traces set above.
  in.providerStats = {{ProviderKind::anthropic, 2, 0.25}, {ProviderKind::openrouter, 1, 1.0}};
  in.sessionSummaries = {session("a", 0.1, 0, 0), session("b", 0.9, 0, 0)};
  in.selectedSessionID = in.sessionSummaries[1].id;

  SidebarModel m = SidebarModel::make(in);
  EXPECT_FALSE(m.showsDemoPromo);
  // The row for all providers comes first, then one for each statistic in the given order, so
  // index 1 is Anthropic and index 2 is OpenRouter.
  ASSERT_EQ(m.providerRows.size(), 3u);
  EXPECT_EQ(m.providerRows[1].title, QStringLiteral("Anthropic"));
  EXPECT_EQ(m.providerRows[1].dotColor, Ink::orange);
  EXPECT_EQ(m.providerRows[2].dotColor, Ink::purple);
  EXPECT_EQ(m.providerRows[0].percentText, QStringLiteral("50%"));
  EXPECT_EQ(m.providerRows[1].tooltip, QStringLiteral("Filter trace feed to Anthropic"));
  // A session filter alone leaves the row for all providers selected, since no provider has been
  // chosen.
  EXPECT_TRUE(m.providerRows[0].selected);
  EXPECT_FALSE(m.sessionRows[0].selected);
  EXPECT_TRUE(m.sessionRows[1].selected);
  // The link to show all sessions appears because a session is selected; in the empty state it was
  // absent.
  EXPECT_TRUE(m.showsShowAll);

  in.selectedProvider = ProviderKind::openrouter;
  m = SidebarModel::make(in);
  EXPECT_FALSE(m.providerRows[0].selected);
  EXPECT_TRUE(m.providerRows[2].selected);

  // While home shows nothing below it looks selected, filters or not.
  in.showingHome = true;
  m = SidebarModel::make(in);
  EXPECT_TRUE(m.homeSelected);
  EXPECT_EQ(m.homeIcon, QStringLiteral("house.fill"));
  for (const auto& row : m.providerRows)
    EXPECT_FALSE(row.selected);
  for (const auto& row : m.sessionRows)
    EXPECT_FALSE(row.selected);
}

} // namespace
} // namespace quillbrook
