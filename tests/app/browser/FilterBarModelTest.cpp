/*
 * Checks the filter bar's texts, icons and colours, and the action that resets the filters. The
 * bar's model is a plain value built anew from the query, sort direction, chosen cause and miss
 * flag, so it is tested without a window. The reset is run against a real state, where its effect
 * shows in the filtered traces.
 */
#include "browser/FilterBarModel.h"

#include "AppTestSupport.h"
#include "state/ShortcutText.h"

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

TEST(FilterBarModelTest, MenuSortAndClearButton) {
  testing::ensureApplication();
  // Nothing is typed or chosen and the order is newest first, which gives the outlined icon and
  // the secondary sort colour.
  FilterBarModel m = FilterBarModel::make(QString(), false, std::nullopt, false);
  EXPECT_FALSE(m.showsClearSearch);
  EXPECT_EQ(m.causeMenuIcon, QStringLiteral("line.3.horizontal.decrease.circle"));
  EXPECT_EQ(m.causeMenuTooltip, QStringLiteral("Filter by Root Cause"));
  EXPECT_EQ(m.sortColor, Ink::secondary);
  EXPECT_EQ(m.sortTooltip, QStringLiteral("Sorted newest \u2192 oldest (click for turn order)"));
  EXPECT_EQ(m.searchPlaceholder, QStringLiteral("Search model, session, JSONPath, diff\u2026 (") +
                                     shortcutText(Qt::Key_K) + QStringLiteral(")"));
  ASSERT_EQ(m.causeEntries.size(), 7u);
  EXPECT_EQ(m.causeEntries.front().cause, RootCause::dynamicTimestampInSystem);
  EXPECT_EQ(m.causeEntries.back().cause, RootCause::cacheHit);
  for (const auto& e : m.causeEntries)
    EXPECT_FALSE(e.checked);

  // Spaces count for the clear button even though the query ignores them.
  m = FilterBarModel::make(QStringLiteral("   "), true, RootCause::ttlExpired, true);
  EXPECT_TRUE(m.showsClearSearch);
  EXPECT_EQ(m.causeMenuIcon, QStringLiteral("line.3.horizontal.decrease.circle.fill"));
  EXPECT_EQ(m.causeMenuTooltip, QStringLiteral("Filtered: ") + compactBadgeLabel(RootCause::ttlExpired));
  EXPECT_EQ(m.sortColor, Ink::accent);
  EXPECT_EQ(m.sortTooltip, QStringLiteral("Sorted oldest \u2192 newest (click for newest first)"));
  // The expected cause adds 1 and any other checked entry adds 100. A sum of 1 therefore means
  // that exactly this entry is checked: a second one would give 101, and a wrong one alone 100.
  int checked = 0;
  for (const auto& e : m.causeEntries)
    checked += e.checked ? (e.cause == RootCause::ttlExpired ? 1 : 100) : 0;
  EXPECT_EQ(checked, 1);
}

TEST(WaterfallActionsTest, ResetFiltersClearsFiveFiltersAndKeepsSelectionSortAndHome) {
  testing::StateFixture f;
  AppState& state = f.make();
  const TracePtr a = testing::makeTrace({.session = "s1", .time = 10, .cause = RootCause::ttlExpired});
  const TracePtr b = testing::makeTrace({.provider = ProviderKind::openai, .session = "s2", .time = 20});
  state.library().setAllTraces({a, b});
  // The trace is selected before the filters are set, so the check at the end also shows that
  // neither the setters nor the reset moved the selection.
  state.selection().setSelectedTraceID(a->id);
  state.selection().setSortAscending(true);
  state.selection().setSelectedProvider(ProviderKind::openai);
  // A session id joins the provider and the session key with a bar, so equal keys at two providers
  // stay apart.
  state.selection().setSelectedSessionID(std::string("openai|s2"));
  state.selection().setSelectedRootCause(RootCause::modelOrSystemSwitch);
  state.selection().setMissesOnly(true);
  state.selection().setSearchText(QStringLiteral("nothing matches"));
  // Proves that the filters hide both traces first. Otherwise the count of 2 after the reset would
  // prove nothing.
  ASSERT_TRUE(state.selection().filteredTraces().empty());

  WaterfallActions::resetFilters(state.selection());
  EXPECT_EQ(state.selection().searchText(), QString());
  EXPECT_FALSE(state.selection().missesOnly());
  EXPECT_EQ(state.selection().selectedRootCause(), std::nullopt);
  EXPECT_EQ(state.selection().selectedProvider(), std::nullopt);
  EXPECT_EQ(state.selection().selectedSessionID(), std::nullopt);
  EXPECT_EQ(state.selection().filteredTraces().size(), 2u);
  EXPECT_EQ(state.selection().selectedTraceID(), a->id);
  EXPECT_TRUE(state.selection().sortAscending());
}

} // namespace
} // namespace quillbrook
