/*
 * Pins down the generated demo dataset: 18 traces in four sessions, with their times, causes,
 * latencies, prompt sizes, diagnosis fields and totals. Most tests read one shared copy built from
 * a fixed base time, and indexes into it are zero-based. Several values depend on each other, such
 * as time offsets and the expiry text or prompt bytes and divergence offsets, so a change to one
 * trace usually has to be followed through several tests. The last test writes the dataset to a
 * database file, with and without clearing it first.
 */
#include "store/DemoGenerator.h"

#include "StoreTestSupport.h"
#include "store/TraceStore.h"
#include "store/TraceSummary.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quillbrook {
namespace {

using testing::at;
using testing::TempDir;

// A fixed start time keeps the expected timestamps the same on every run.
const Timestamp kBase = at(1765700000);

// Built on the first call and then shared, so tests get a const reference and must copy a trace
// before changing it.
const std::vector<TraceRecord>& demo() {
  static const std::vector<TraceRecord> traces = DemoGenerator::generate18TurnDemoTraces(kBase);
  return traces;
}

TEST(DemoGeneratorTest, SessionsTimesCausesAndLatencies) {
  const auto& traces = demo();
  ASSERT_EQ(traces.size(), 18u);
  // Seconds after kBase, one per trace, lined up by index with the causes and latencies below. The
  // jump from 120 to 560 is the 440-second pause behind the ttlExpired entry at index 7.
  const std::vector<double> offsets{0,   18,  36,  52,  70,  95,   120,  560,  900,
                                    912, 924, 940, 955, 970, 1500, 1515, 1800, 1820};
  const RootCause::Value H = RootCause::cacheHit;
  const std::vector<RootCause::Value> causes{H,
                                             H,
                                             RootCause::dynamicTimestampInSystem,
                                             H,
                                             RootCause::toolOrderDrift,
                                             H,
                                             RootCause::midHistoryMutation,
                                             RootCause::ttlExpired,
                                             H,
                                             H,
                                             RootCause::toolOrderDrift,
                                             RootCause::modelOrSystemSwitch,
                                             H,
                                             H,
                                             RootCause::missingCacheBreakpoint,
                                             RootCause::missingCacheBreakpoint,
                                             H,
                                             H};
  const std::vector<double> latencies{1040, 810, 1130, 805, 1150, 795, 1110, 1090, 850,
                                      850,  850, 850,  850, 850,  920, 920,  780,  780};
  for (size_t i = 0; i < traces.size(); ++i) {
    const TraceRecord& t = traces[i];
    // Failure messages number the traces from 1, while the arrays are indexed from 0.
    SCOPED_TRACE(i + 1);
    // The sessions hold 8, 6, 2 and 2 traces, and the limits 8, 14 and 16 are the running totals.
    const char* session = i < 8    ? "claude-code-repo-refactor"
                          : i < 14 ? "openai-research-agent"
                          : i < 16 ? "anthropic-unoptimized-support-bot"
                                   : "gemini-code-reviewer";
    EXPECT_EQ(t.sessionKey, session);
    EXPECT_EQ(t.canonicalPrompt->sessionKey, session);
    EXPECT_EQ(t.timestamp, kBase + std::chrono::seconds(static_cast<int64_t>(offsets[i])));
    EXPECT_EQ(t.diff.rootCause, causes[i]);
    EXPECT_EQ(t.latencyMs, latencies[i]);
    EXPECT_EQ(t.httpMethod, "POST");
    EXPECT_EQ(t.statusCode, 200);
    EXPECT_TRUE(t.isStreaming);
    EXPECT_TRUE(t.ttftMs);
    EXPECT_EQ(t.model, t.canonicalPrompt->model);
    // Ties cost to cause: a hit wastes nothing, and any other cause must show a positive waste.
    if (causes[i] == RootCause::cacheHit)
      EXPECT_EQ(t.cost.wastedUSD, 0);
    else
      EXPECT_GT(t.cost.wastedUSD, 0);
  }
  EXPECT_EQ(traces[0].sanitizedHeaders, (std::map<std::string, std::string>{{"anthropic-version", "2023-06-01"}}));
  EXPECT_TRUE(traces[8].sanitizedHeaders.empty());
  EXPECT_EQ(traces[11].model, "gpt-5");
  EXPECT_EQ(traces[10].model, "gpt-4.1");
  EXPECT_EQ(traces[16].model, "gemini-2.5-pro");
  // Neighbouring traces show the contrast in time to first token: 160 ms for the hit at index 9
  // and 380 ms for the tool order break right after it.
  EXPECT_EQ(traces[9].ttftMs, 160);
  EXPECT_EQ(traces[10].ttftMs, 380);
  EXPECT_EQ(traces[17].ttftMs, 145);
}

TEST(DemoGeneratorTest, PromptShapesAndTextLengths) {
  const auto& traces = demo();
  const CanonicalPrompt& first = *traces[0].canonicalPrompt;
  // Stops the test on a wrong size, so that element 0 exists when it is read next.
  ASSERT_EQ(first.cacheBreakpoints.size(), 1u);
  EXPECT_EQ(first.cacheBreakpoints[0].path, "system[0].cache_control");
  EXPECT_EQ(first.toolSegments().size(), 6u);
  // These two traces are the ones diagnosed as missingCacheBreakpoint, so their prompts must
  // really have no breakpoint.
  for (size_t i : {14, 15}) {
    EXPECT_TRUE(traces[i].canonicalPrompt->cacheBreakpoints.empty());
    EXPECT_TRUE(traces[i].canonicalPrompt->toolSegments().empty());
  }
  auto systemTextLength = [](const TraceRecord& t) {
    return t.canonicalPrompt->systemSegments().at(0).value.plainTextSummary().size();
  };
  // Session A's block summary is "text: ..." plus "type: text"; B's system message has "content: " and "role: system".
  EXPECT_EQ((*traces[0].canonicalPrompt->systemSegments()[0].value["text"]->stringValue()).size(), 1616u);
  EXPECT_EQ((*traces[8].canonicalPrompt->systemSegments()[0].value["content"]->stringValue()).size(), 1740u);
  EXPECT_EQ((*traces[14].canonicalPrompt->systemSegments()[0].value["text"]->stringValue()).size(), 7670u);
  EXPECT_EQ((*traces[16].canonicalPrompt->systemSegments()[0].value["text"]->stringValue()).size(), 4704u);
  EXPECT_GT(systemTextLength(traces[0]), 1616u);
}

TEST(DemoGeneratorTest, DiagnosisFieldsOfTheCacheBreaks) {
  const auto& t = demo();
  // Works out the first differing byte from the two prompts themselves, so the stored offsets are
  // checked against the data and not against copied numbers. The four-iterator std::mismatch stops
  // at the end of the shorter string.
  auto offsetAt = [&](size_t previous, size_t current) {
    const std::string& a = t[previous].canonicalPrompt->canonicalBytes;
    const std::string& b = t[current].canonicalPrompt->canonicalBytes;
    return static_cast<int64_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
  };
  struct Break {
    size_t index;
    const char* path;
  };
  // Each break is compared with the trace just before it, which belongs to the same session in all
  // four cases.
  for (Break brk : {Break{2, "system[0].text"}, Break{4, "tools[3].name"}, Break{6, "messages[1].content"},
                    Break{10, "tools[1].function.name"}}) {
    SCOPED_TRACE(brk.path);
    const PrefixDiffResult& diff = t[brk.index].diff;
    EXPECT_EQ(diff.firstDivergentByteOffset, offsetAt(brk.index - 1, brk.index));
    EXPECT_EQ(diff.divergentJsonPath, brk.path);
    EXPECT_TRUE(diff.beforeSnippet && diff.afterSnippet);
  }
  // A3 diverges in the minutes of the time line.
  int64_t a3 = *t[2].diff.firstDivergentByteOffset;
  // The five characters taken from four before the offset end exactly on it. They read "10:00" in
  // the earlier prompt, so the differing byte is the last 0, which becomes 2 in the next one.
  EXPECT_EQ(t[1].canonicalPrompt->canonicalBytes.substr(static_cast<size_t>(a3) - 4, 5), "10:00");
  EXPECT_EQ(t[2].canonicalPrompt->canonicalBytes[static_cast<size_t>(a3)], '2');
  EXPECT_NE(t[4].diff.beforeSnippet->find("grep_search"), std::string::npos);

  // An expired entry is a matter of time, not content, so there is no byte offset and the snippets
  // carry the evidence instead: 560 - 120 = 440 seconds against a limit of 300.
  const PrefixDiffResult& a8 = t[7].diff;
  EXPECT_FALSE(a8.firstDivergentByteOffset);
  EXPECT_EQ(a8.divergentJsonPath, "cache_control.ttl");
  EXPECT_EQ(a8.beforeSnippet, "elapsed=440s (limit=300s)");
  EXPECT_EQ(a8.afterSnippet, "cache_read_tokens=0");

  // A model switch is reported at offset 0 with provider and model as snippets, since the change
  // concerns the whole prompt and not a place inside it.
  const PrefixDiffResult& b4 = t[11].diff;
  EXPECT_EQ(b4.firstDivergentByteOffset, 0);
  EXPECT_EQ(b4.divergentJsonPath, "model");
  EXPECT_EQ(b4.beforeSnippet, "openai:gpt-4.1");
  EXPECT_EQ(b4.afterSnippet, "openai:gpt-5");

  // Nothing diverged in these two traces. The path names the place where the breakpoint is absent,
  // and the offset and snippets stay unset.
  for (size_t i : {14, 15}) {
    EXPECT_FALSE(t[i].diff.firstDivergentByteOffset);
    EXPECT_EQ(t[i].diff.divergentJsonPath, "system[0].cache_control");
    EXPECT_FALSE(t[i].diff.beforeSnippet);
    EXPECT_FALSE(t[i].diff.afterSnippet);
  }
}

TEST(DemoGeneratorTest, TotalsOverTheDataset) {
  TraceSummary summary(demo());
  EXPECT_EQ(summary.totalRequests, 18);
  EXPECT_EQ(summary.totalPromptTokens, 84190);
  EXPECT_EQ(summary.totalCacheReadTokens, 33122);
  EXPECT_EQ(summary.totalCacheCreationTokens, 27090);
  EXPECT_EQ(summary.totalOutputTokens, 4210);
  // The rate is weighted by tokens, about 0.393, and is not an average of the per-request rates.
  EXPECT_DOUBLE_EQ(summary.overallHitRate, 33122.0 / 84190.0);
  // The counts add up to the 18 requests and must agree with the causes listed by index in the
  // first test.
  EXPECT_EQ(summary.rootCauseCounts, (std::map<std::string, int64_t>{{"cacheHit", 10},
                                                                     {"toolOrderDrift", 2},
                                                                     {"missingCacheBreakpoint", 2},
                                                                     {"dynamicTimestampInSystem", 1},
                                                                     {"midHistoryMutation", 1},
                                                                     {"ttlExpired", 1},
                                                                     {"modelOrSystemSwitch", 1}}));
}

TEST(DemoGeneratorTest, TwoCallsDifferOnlyInIDs) {
  std::vector<TraceRecord> again = DemoGenerator::generate18TurnDemoTraces(kBase);
  ASSERT_EQ(again.size(), demo().size());
  for (size_t i = 0; i < again.size(); ++i) {
    EXPECT_NE(again[i].id, demo()[i].id);
    // Copying the ID over removes the one allowed difference, so the comparison below covers the
    // rest of the record.
    again[i].id = demo()[i].id;
    EXPECT_EQ(again[i], demo()[i]) << i;
  }
}

TEST(DemoGeneratorTest, PopulateDemoDatabase) {
  TempDir dir;
  auto path = dir / "traces.sqlite";
  {
    // The inner scope closes this store before the generator opens the same file.
    TraceStore store(path);
    store.insert(testing::makeRecord(at(1)));
  }
  // Passing true clears the file first: the one row inserted above is gone and 18 remain, not 19.
  // The later call with false appends, which gives 36.
  std::vector<TraceRecord> stored = DemoGenerator::populateDemoDatabase(path, true);
  EXPECT_EQ(stored.size(), 18u);
  EXPECT_EQ(TraceStore(path).count(), 18);
  DemoGenerator::populateDemoDatabase(path, false);
  std::vector<TraceRecord> rows = TraceStore(path).fetchTraces(std::nullopt, true);
  EXPECT_EQ(rows.size(), 36u);
  for (const TraceRecord& r : rows)
    EXPECT_NE(std::find(DemoGenerator::kDemoSessionKeys.begin(), DemoGenerator::kDemoSessionKeys.end(), r.sessionKey),
              DemoGenerator::kDemoSessionKeys.end());

  // A regular file now stands where a parent directory would be needed, so the path cannot be
  // created and the error must reach the caller.
  std::ofstream(dir / "file") << "x";
  EXPECT_THROW(DemoGenerator::populateDemoDatabase(dir / "file" / "traces.sqlite", true),
               std::filesystem::filesystem_error);
}

} // namespace
} // namespace quillbrook
