#include "state/BrowserSelection.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

using testing::makeTrace;

class BrowserSelectionTest : public ::testing::Test, public testing::StateFixture {};

TEST_F(BrowserSelectionTest, LiveTracesAreFoundWhileAndAfterTheSearchIndexIsBuilt) {
  AppState& app = make();
  BrowserSelection& selection = app.selection();
  TraceList bulk;
  for (int i = 0; i < 3000; ++i)
    bulk.push_back(makeTrace({.session = "bulk-" + std::to_string(i % 7), .time = 1000.0 + i, .model = "bulk"}));
  // A list this long gets its search index built on a worker; traces arrive meanwhile.
  app.library().setAllTraces(bulk);
  const auto arrive = [&](int i, double time) {
    app.library().handleLiveTrace(makeTrace(
        {.session = "live", .time = time, .cause = RootCause::ttlExpired, .model = "live-" + std::to_string(i)}));
  };
  for (int i = 0; i < 4; ++i)
    arrive(i, 9000.0 + i);
  arrive(4, 1500.5); // an older one, into the middle of the list
  ASSERT_TRUE(app.waitForIdle(std::chrono::seconds(20)));

  const auto fresh = [&] {
    return TraceQueries::filtered(app.library().allTraces(),
                                  {selection.selectedProvider(), selection.selectedSessionID(), selection.missesOnly(),
                                   selection.selectedRootCause(), selection.searchText(), selection.sortAscending()});
  };
  selection.setSearchText(QStringLiteral("live-"));
  EXPECT_EQ(selection.filteredTraces().size(), 5u);
  EXPECT_EQ(selection.filteredTraces(), fresh());

  // Later arrivals join the searched list, the statistics and the sessions at once.
  arrive(5, 9100);
  arrive(6, 900);
  EXPECT_EQ(selection.filteredTraces().size(), 7u);
  EXPECT_EQ(selection.filteredTraces(), fresh());
  EXPECT_EQ(selection.visibleKPIs().missCount, 7);
  EXPECT_EQ(selection.providerStats(), TraceQueries::providerStats(app.library().allTraces()));
  EXPECT_EQ(selection.sessionSummaries(), TraceQueries::sessionSummaries(app.library().allTraces(), std::nullopt));
  selection.setSearchText(QStringLiteral("live-5"));
  EXPECT_EQ(selection.filteredTraces(), fresh());
}

} // namespace
} // namespace quillbrook
