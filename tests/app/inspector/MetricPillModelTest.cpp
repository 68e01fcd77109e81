/*
 * Feeds hand-built trace records to MetricPillModel::pillsFor and checks the pills that come back:
 * their order, labels, values and tints, and the tooltip of the path pill. One record diverges at
 * a known path and offset, one is a cache hit, and one is a miss with almost nothing recorded.
 * Together they cover the fallback texts and the choice between wasted and saved money.
 */
#include "inspector/MetricPillModel.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillbrook {
namespace {

using testing::makeRecord;

// Joins label and value into one string per pill, so a single vector comparison also catches a
// pill that is missing or out of order. Tints are left out and checked separately.
std::vector<QString> values(const std::vector<MetricPillModel>& pills) {
  std::vector<QString> out;
  for (const auto& p : pills)
    out.push_back(p.label + QStringLiteral("=") + p.value);
  return out;
}

TEST(MetricPillModelTest, PillsShowPathOffsetPrefixAndMoney) {
  testing::ensureApplication();
  // The waste lies just above the 0.00001 threshold, so the money pill reports waste, not the 0.5
  // saved, although four decimals round it to -$0.0000.
  TraceRecord miss = makeRecord({.cause = RootCause::toolOrderDrift, .saved = 0.5, .wasted = 0.0000101});
  miss.diff.divergentJsonPath = "tools[2].name";
  // Offset 0 is a real divergence at the first byte and must read "Byte #0", not "0 divergences".
  miss.diff.firstDivergentByteOffset = 0;
  // Sizes scale by decimal millions: 1,234,567 / 1,000,000 gives 1.23M.
  miss.diff.sharedPrefixBytes = 1'234'567;
  miss.diff.currentBytesCount = 2'000'000;
  const auto pills = MetricPillModel::pillsFor(miss);
  ASSERT_EQ(pills.size(), 4u);
  EXPECT_EQ(values(pills), (std::vector<QString>{QStringLiteral("JSONPath=tools[2].name"),
                                                 QStringLiteral("First Divergent Byte=Byte #0"),
                                                 QStringLiteral("Shared Prefix=1.23M B / 2.00M B"),
                                                 QStringLiteral("Wasted on Miss=-$0.0000")}));
  EXPECT_EQ(pills[0].tint, Ink::red);
  EXPECT_EQ(pills[0].tooltip, QStringLiteral("Click to copy tools[2].name"));
  EXPECT_EQ(pills[1].tint, Ink::red);
  EXPECT_EQ(pills[2].tint, Ink::green);
  EXPECT_EQ(pills[3].tint, Ink::red);

  // Exactly the threshold is not waste: the saved amount shows instead.
  const TraceRecord hit = makeRecord({.cause = RootCause::cacheHit, .saved = 0.25, .wasted = 0.00001});
  const auto hitPills = MetricPillModel::pillsFor(hit);
  EXPECT_EQ(values(hitPills), (std::vector<QString>{QStringLiteral("JSONPath=prefix intact"),
                                                    QStringLiteral("First Divergent Byte=0 divergences"),
                                                    QStringLiteral("Shared Prefix=0 B / 0 B"),
                                                    QStringLiteral("Saved by Cache=+$0.250")}));
  EXPECT_EQ(hitPills[0].tint, Ink::secondary);
  EXPECT_EQ(hitPills[1].tint, Ink::green);
  EXPECT_EQ(hitPills[3].tint, Ink::green);

  // A miss without a path reads "prompt"; the prompt's own bytes count when longer.
  TraceRecord bare = makeRecord({.cause = RootCause::midHistoryMutation});
  auto prompt = std::make_shared<CanonicalPrompt>();
  // The total is the larger of the two sizes: 300 canonical bytes win over the recorded 120.
  prompt->canonicalBytes = std::string(300, 'x');
  bare.canonicalPrompt = prompt;
  bare.diff.currentBytesCount = 120;
  const auto barePills = MetricPillModel::pillsFor(bare);
  EXPECT_EQ(barePills[0].value, QStringLiteral("prompt"));
  EXPECT_EQ(barePills[2].value, QStringLiteral("0 B / 300 B"));
}

} // namespace
} // namespace quillbrook
