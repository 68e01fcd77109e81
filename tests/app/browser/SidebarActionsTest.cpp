/*
 * Runs the sidebar's actions against a real state and reads back the session, provider, trace and
 * home flag they leave. A tap on a session does one of two things, depending on whether that
 * session is already selected and whether home is showing. The tests therefore repeat taps on one
 * state, where each step builds on the step before. The selected trace is followed throughout,
 * because some actions choose a new one and others must leave it alone.
 */
#include "browser/SidebarActions.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillbrook {
namespace {

using testing::makeTrace;
using testing::StateFixture;

TEST(SidebarActionsTest, SessionTapPicksFirstMissThenTogglesHome) {
  StateFixture f;
  AppState& state = f.make();
  // The other session has a miss too, so choosing a trace without regard to the session could be
  // noticed.
  const TracePtr otherOld = makeTrace({.session = "other", .time = 100, .cause = RootCause::ttlExpired});
  const TracePtr hitOld = makeTrace({.session = "s1", .time = 200, .cause = RootCause::cacheHit, .cacheRead = 10});
  const TracePtr missMid = makeTrace({.session = "s1", .time = 300, .cause = RootCause::toolOrderDrift});
  const TracePtr missNew = makeTrace({.session = "s1", .time = 400, .cause = RootCause::midHistoryMutation});
  const TracePtr hitNewest = makeTrace({.session = "s1", .time = 500, .cause = RootCause::cacheHit, .cacheRead = 10});
  state.library().setAllTraces({otherOld, hitOld, missMid, missNew, hitNewest});
  // The summary is copied, so it stays valid when later taps change the selection's own list.
  const SessionSummary s1 =
      *std::find_if(state.selection().sessionSummaries().begin(), state.selection().sessionSummaries().end(),
                    [](const SessionSummary& s) { return s.sessionKey == "s1"; });

  // Newest first by default: the first miss listed is the newest miss.
  SidebarActions::tapSession(state, s1);
  EXPECT_EQ(state.selection().selectedSessionID(), s1.id);
  EXPECT_FALSE(state.showingHome());
  // The turn at 500 is newer but a hit, so it is passed over. Of the misses at 300 and 400, the
  // one at 400 is listed first.
  EXPECT_EQ(state.selection().selectedTraceID(), missNew->id);

  // Tapping the selected row clears the session and shows home; the trace stays.
  SidebarActions::tapSession(state, s1);
  EXPECT_EQ(state.selection().selectedSessionID(), std::nullopt);
  EXPECT_TRUE(state.showingHome());
  EXPECT_EQ(state.selection().selectedTraceID(), missNew->id);

  // A session filter left set while home shows: the tap selects it again.
  state.selection().setSelectedSessionID(s1.id);
  SidebarActions::tapSession(state, s1);
  EXPECT_FALSE(state.showingHome());
  EXPECT_EQ(state.selection().selectedSessionID(), s1.id);
}

TEST(SidebarActionsTest, SessionOfOnlyHitsSelectsItsNewestTurn) {
  StateFixture f;
  AppState& state = f.make();
  const TracePtr older = makeTrace({.session = "hits", .time = 10, .cacheRead = 50});
  const TracePtr newer = makeTrace({.session = "hits", .time = 20, .cacheRead = 50});
  state.library().setAllTraces({older, newer});
  SidebarActions::tapSession(state, state.selection().sessionSummaries().at(0));
  // With no miss to prefer, the first listed turn is taken, which is the one at 20 rather than the
  // one at 10.
  EXPECT_EQ(state.selection().selectedTraceID(), newer->id);
}

TEST(SidebarActionsTest, ProviderChoiceClearsSessionAndShowAllClearsOnlySession) {
  StateFixture f;
  AppState& state = f.make();
  const TracePtr a = makeTrace({.provider = ProviderKind::anthropic, .session = "a", .time = 10});
  const TracePtr o = makeTrace({.provider = ProviderKind::openai, .session = "o", .time = 20});
  state.library().setAllTraces({a, o});
  state.setShowingHome(true);
  // This session belongs to Anthropic. Kept alongside the OpenAI filter set next, it would leave
  // no trace to show, so choosing a provider must drop it.
  state.selection().setSelectedSessionID(std::string("anthropic|a"));

  SidebarActions::chooseProvider(state, ProviderKind::openai);
  EXPECT_EQ(state.selection().selectedProvider(), ProviderKind::openai);
  EXPECT_EQ(state.selection().selectedSessionID(), std::nullopt);
  EXPECT_FALSE(state.showingHome());
  EXPECT_TRUE(state.selection().selectedTraceID().has_value()); // the selection rule ran

  state.selection().setSelectedSessionID(std::string("openai|o"));
  // The trace is noted before the session filter is cleared, to show that widening the list keeps
  // both the trace and the provider.
  const auto selected = state.selection().selectedTraceID();
  SidebarActions::showAllSessions(state);
  EXPECT_EQ(state.selection().selectedSessionID(), std::nullopt);
  EXPECT_EQ(state.selection().selectedProvider(), ProviderKind::openai);
  EXPECT_EQ(state.selection().selectedTraceID(), selected);

  // No provider stands for the row that shows them all.
  SidebarActions::chooseProvider(state, std::nullopt);
  EXPECT_EQ(state.selection().selectedProvider(), std::nullopt);

  SidebarActions::openHome(state);
  EXPECT_TRUE(state.showingHome());
  // Going home hides the workbench but keeps the trace, so it is still selected on return.
  EXPECT_EQ(state.selection().selectedTraceID(), selected);
}

} // namespace
} // namespace quillbrook
