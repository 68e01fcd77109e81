/*
 * Checks the sidebar in two halves. The first fills SidebarInputs by hand, passes them to
 * SidebarModel::make and compares the returned rows with literal texts, inks and flags. The second
 * puts traces into an AppState from StateFixture, runs SidebarActions on it and reads back the
 * provider, session, trace and home flag. Session ids made of provider, bar and key tie the two
 * together: the model marks a row by that id and the actions store it.
 */
#include "state/SidebarModel.h"

#include "AppTestSupport.h"
#include "state/SidebarActions.h"

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

using testing::makeTrace;
using testing::StateFixture;

// The trace count is fixed at 7, so the turns text and the tooltip can be checked as literals. The
// provider defaults to Anthropic; pass another one to check the name and colour a row takes from
// it.
SessionSummary session(std::string key, double hitRate, double wasted, double saved,
                       ProviderKind provider = ProviderKind::anthropic) {
  SessionSummary s;
  s.provider = provider;
  s.sessionKey = std::move(key);
  // Reads s.sessionKey because key has already been moved from. Putting the provider in front
  // keeps equal keys of two providers apart as ids.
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
  // Without traces there is no rate to show: the percent is absent, not 0%.
  EXPECT_EQ(m.providerRows[0].percentText, std::nullopt);
  EXPECT_TRUE(m.providerRows[0].selected);
  EXPECT_TRUE(m.sessionRows.empty());
  EXPECT_FALSE(m.showsShowAll);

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
  // 0.125 and 0.625 are exact in binary, so 12.5 and 62.5 are true ties and must round up to 13
  // and 63; rounding half to even would give 12 and 62. 0.799 also reads 80% but stays orange,
  // because the colour comes from the raw rate, and 0.8 is green.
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
  // A waste of 0.00001 counts as none and, with nothing saved, gives the neutral $0.00. In the
  // second case the saving of 0.5 is far larger than the waste of 0.02, yet the waste is shown.
  // The saving appears once the waste is zero.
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
  in.providerStats = {{ProviderKind::anthropic, 2, 0.25}, {ProviderKind::openrouter, 1, 1.0}};
  in.sessionSummaries = {session("a", 0.1, 0, 0), session("b", 0.9, 0, 0)};
  in.selectedSessionID = in.sessionSummaries[1].id;

  SidebarModel m = SidebarModel::make(in);
  EXPECT_FALSE(m.showsDemoPromo);
  ASSERT_EQ(m.providerRows.size(), 3u);
  EXPECT_EQ(m.providerRows[1].title, QStringLiteral("Anthropic"));
  EXPECT_EQ(m.providerRows[1].dotColor, Ink::orange);
  EXPECT_EQ(m.providerRows[2].dotColor, Ink::purple);
  EXPECT_EQ(m.providerRows[0].percentText, QStringLiteral("50%"));
  EXPECT_EQ(m.providerRows[1].tooltip, QStringLiteral("Filter trace feed to Anthropic"));
  // The provider and session selections are separate: with no provider chosen this row stays
  // selected although session b is too.
  EXPECT_TRUE(m.providerRows[0].selected);
  EXPECT_FALSE(m.sessionRows[0].selected);
  EXPECT_TRUE(m.sessionRows[1].selected);
  EXPECT_TRUE(m.showsShowAll);

  // The inputs carry over from step to step, so session b is still selected here and in the home
  // step below.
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

TEST(SidebarActionsTest, SessionTapPicksFirstMissThenTogglesHome) {
  StateFixture f;
  AppState& state = f.make();
  const TracePtr otherOld = makeTrace({.session = "other", .time = 100, .cause = RootCause::ttlExpired});
  const TracePtr hitOld = makeTrace({.session = "s1", .time = 200, .cause = RootCause::cacheHit, .cacheRead = 10});
  const TracePtr missMid = makeTrace({.session = "s1", .time = 300, .cause = RootCause::toolOrderDrift});
  const TracePtr missNew = makeTrace({.session = "s1", .time = 400, .cause = RootCause::midHistoryMutation});
  const TracePtr hitNewest = makeTrace({.session = "s1", .time = 500, .cause = RootCause::cacheHit, .cacheRead = 10});
  // Listed newest first, session s1 reads 500 hit, 400 miss, 300 miss, 200 hit. Skipping the hit
  // at 500 leads to the miss at 400; the trace of the other session must play no part.
  state.setAllTraces({otherOld, hitOld, missMid, missNew, hitNewest});
  const SessionSummary s1 = *std::find_if(state.sessionSummaries().begin(), state.sessionSummaries().end(),
                                          [](const SessionSummary& s) { return s.sessionKey == "s1"; });

  // Newest first by default: the first miss listed is the newest miss.
  SidebarActions::tapSession(state, s1);
  EXPECT_EQ(state.selectedSessionID(), s1.id);
  EXPECT_FALSE(state.showingHome());
  EXPECT_EQ(state.selectedTraceID(), missNew->id);

  // Tapping the selected row clears the session and shows home; the trace stays.
  SidebarActions::tapSession(state, s1);
  EXPECT_EQ(state.selectedSessionID(), std::nullopt);
  EXPECT_TRUE(state.showingHome());
  EXPECT_EQ(state.selectedTraceID(), missNew->id);

  // A session filter left set while home shows: the tap selects it again.
  state.setSelectedSessionID(s1.id);
  // Setting the id directly leaves home showing. A tap clears the session when its row is on view
  // as selected, so a matching id alone is not enough to toggle it off.
  SidebarActions::tapSession(state, s1);
  EXPECT_FALSE(state.showingHome());
  EXPECT_EQ(state.selectedSessionID(), s1.id);
}

// With no miss in the session the tap falls back to the first trace listed, the one at time 20.
TEST(SidebarActionsTest, SessionOfOnlyHitsSelectsItsNewestTurn) {
  StateFixture f;
  AppState& state = f.make();
  const TracePtr older = makeTrace({.session = "hits", .time = 10, .cacheRead = 50});
  const TracePtr newer = makeTrace({.session = "hits", .time = 20, .cacheRead = 50});
  state.setAllTraces({older, newer});
  SidebarActions::tapSession(state, state.sessionSummaries().at(0));
  EXPECT_EQ(state.selectedTraceID(), newer->id);
}

TEST(SidebarActionsTest, ProviderChoiceClearsSessionAndShowAllClearsOnlySession) {
  StateFixture f;
  AppState& state = f.make();
  const TracePtr a = makeTrace({.provider = ProviderKind::anthropic, .session = "a", .time = 10});
  const TracePtr o = makeTrace({.provider = ProviderKind::openai, .session = "o", .time = 20});
  state.setAllTraces({a, o});
  state.setShowingHome(true);
  // The starting state has home showing and a session of another provider set, so the choice below
  // has to change both.
  state.setSelectedSessionID(std::string("anthropic|a"));

  SidebarActions::chooseProvider(state, ProviderKind::openai);
  EXPECT_EQ(state.selectedProvider(), ProviderKind::openai);
  EXPECT_EQ(state.selectedSessionID(), std::nullopt);
  EXPECT_FALSE(state.showingHome());
  EXPECT_TRUE(state.selectedTraceID().has_value()); // the selection rule ran

  state.setSelectedSessionID(std::string("openai|o"));
  const auto selected = state.selectedTraceID();
  SidebarActions::showAllSessions(state);
  EXPECT_EQ(state.selectedSessionID(), std::nullopt);
  EXPECT_EQ(state.selectedProvider(), ProviderKind::openai);
  EXPECT_EQ(state.selectedTraceID(), selected);

  SidebarActions::chooseProvider(state, std::nullopt);
  EXPECT_EQ(state.selectedProvider(), std::nullopt);

  SidebarActions::openHome(state);
  EXPECT_TRUE(state.showingHome());
  EXPECT_EQ(state.selectedTraceID(), selected);
}

} // namespace
} // namespace quillbrook
