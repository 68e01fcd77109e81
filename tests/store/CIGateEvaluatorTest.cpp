/*
 * Checks the gate that passes or fails a set of traces on two thresholds, a minimum cache hit rate
 * and a maximum wasted cost. Small traces with chosen token counts, cause and waste go through
 * evaluate, and the report's verdict, reason texts and totals are compared. Violations are tested
 * apart from the verdict, since they are listed even when the gate passes, and the report is then
 * taken through JSON and back.
 */
#include "store/CIGateEvaluator.h"

#include "StoreTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <ostream>

namespace quillbrook {
namespace {

using testing::at;
using testing::makeRecord;

// An OpenAI trace (total prompt tokens = raw input) with the given reads, cause and waste.
TraceRecord trace(int64_t prompt, int64_t reads, RootCause cause, double wasted) {
  // The traces share one time, session and model, so the tests tell them apart by their place in
  // the vector.
  TraceRecord r = makeRecord(at(1700000000), "s", "gpt-4.1", ProviderKind::openai);
  // With no cache creation and the raw input as total, a trace's hit rate is simply reads divided
  // by prompt.
  r.usage = TokenUsage(ProviderKind::openai, prompt, 0, reads, 10);
  r.diff.rootCause = cause;
  r.cost.wastedUSD = wasted;
  return r;
}

// No traces must count as a failure, or a gate run on an empty file would pass without checking
// anything. The thresholds are still reported, unchanged, which is why exact comparison of doubles
// works here.
TEST(CIGateEvaluatorTest, EmptyInputFails) {
  CIGateReport report = CIGateEvaluator::evaluate({}, 0.7, 0.25);
  EXPECT_FALSE(report.passed);
  EXPECT_EQ(report.failureReasons, std::vector<std::string>{"No traces found in input file."});
  EXPECT_TRUE(report.violations.empty());
  EXPECT_EQ(report.minHitRate, 0.7);
  EXPECT_EQ(report.maxWastedUSD, 0.25);
}

// An empty reasons list means that the gate must pass.
struct GateCase {
  const char* name;
  double minHitRate;
  double maxWastedUSD;
  std::vector<std::string> reasons;
};

// Test names and failure messages show the case by its name.
void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

class CIGateThresholdTest : public ::testing::TestWithParam<GateCase> {};

// Hit rate 0.5, total waste 0.5.
TEST_P(CIGateThresholdTest, Reasons) {
  const GateCase& c = GetParam();
  // 1000 cached tokens out of 2000 give the 0.5 hit rate, and 0 + 0.5 gives the waste.
  std::vector<TraceRecord> traces{trace(1000, 1000, RootCause::cacheHit, 0),
                                  trace(1000, 0, RootCause::ttlExpired, 0.5)};
  CIGateReport report = CIGateEvaluator::evaluate(traces, c.minHitRate, c.maxWastedUSD);
  // Compares whole strings in order, so the rounding in the messages and the hit rate coming
  // before the waste are both fixed.
  EXPECT_EQ(report.failureReasons, c.reasons);
  EXPECT_EQ(report.passed, c.reasons.empty());
  EXPECT_EQ(report.traceCount, 2);
  EXPECT_DOUBLE_EQ(report.actualHitRate, 0.5);
  EXPECT_DOUBLE_EQ(report.actualWastedUSD, 0.5);
}

// Every ordered comparison with NaN is false, so a plain "rate below minimum" check would let such
// a threshold through. It needs its own test and its own message.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The bounds themselves pass: 0.5 against 0.5 is neither too low nor too high. The single-failure
// rows set the other threshold loosely, such as a waste limit of 1.0, so just one reason appears.
// GoogleTest requires the case names to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Gates, CIGateThresholdTest,
    ::testing::Values(GateCase{"equalBoundsPass", 0.5, 0.5, {}},
                      GateCase{"lowHitRate", 0.7, 1.0, {"Cache hit rate 50.0% is below minimum gate 70.0%"}},
                      GateCase{"tooMuchWaste", 0.1, 0.25, {"Wasted USD $0.5000 exceeds maximum gate $0.2500"}},
                      GateCase{"bothInOrder",
                               0.7,
                               0.25,
                               {"Cache hit rate 50.0% is below minimum gate 70.0%",
                                "Wasted USD $0.5000 exceeds maximum gate $0.2500"}},
                      // A threshold that is not a number must not pass by default.
                      GateCase{"nanHitRate", kNaN, 1.0, {"Minimum hit rate gate is not a number."}},
                      GateCase{"nanWaste", 0.1, kNaN, {"Maximum wasted USD gate is not a number."}}),
    [](const auto& instance) { return instance.param.name; });

TEST(CIGateEvaluatorTest, ViolationsListBreaksAndWastefulHitsWithoutFailingTheGate) {
  // This trace wastes nothing, so only its cause can make it a violation.
  TraceRecord breaking = trace(1000, 0, RootCause::toolOrderDrift, 0);
  // With no path recorded, the violation must fall back to "prompt".
  breaking.diff.divergentJsonPath = std::nullopt;
  breaking.diff.firstDivergentByteOffset = 17;
  breaking.diff.beforeSnippet = "before";
  breaking.diff.fixSuggestion = "sort tools";
  std::vector<TraceRecord> traces{
      trace(1000, 1000, RootCause::cacheHit, 0.000001), // exactly the threshold: not a violation
      trace(1000, 1000, RootCause::cacheHit, 0.000002), // a wasteful hit is one
      breaking,
  };
  // A minimum of 0.0 and a maximum of 10.0 keep both gates open, so the two violations alone must
  // not fail the report.
  CIGateReport report = CIGateEvaluator::evaluate(traces, 0.0, 10.0);
  EXPECT_TRUE(report.passed);
  // ASSERT stops here on a wrong size, before the indexing below could read past the end.
  ASSERT_EQ(report.violations.size(), 2u);
  // turnIndex counts from 1 and keeps the input position: the first trace is not listed, yet the
  // next one is still 2.
  EXPECT_EQ(report.violations[0].turnIndex, 2);
  EXPECT_EQ(report.violations[0].rootCause, RootCause::cacheHit);
  const CIViolation& v = report.violations[1];
  EXPECT_EQ(v.turnIndex, 3);
  EXPECT_EQ(v.traceID, breaking.id);
  EXPECT_EQ(v.divergentJsonPath, "prompt");
  EXPECT_EQ(v.firstDivergentByteOffset, 17);
  EXPECT_EQ(v.beforeSnippet, "before");
  EXPECT_FALSE(v.afterSnippet);
  EXPECT_EQ(v.fixSuggestion, "sort tools");
  EXPECT_EQ(v.provider, ProviderKind::openai);

  nlohmann::json json = toJSON(report);
  // An unset optional is left out of the JSON rather than written as null, and reading it back
  // must give an equal report.
  EXPECT_FALSE(json["violations"][1].contains("afterSnippet"));
  EXPECT_EQ(ciGateReportFromJSON(json), report);
}

} // namespace
} // namespace quillbrook
