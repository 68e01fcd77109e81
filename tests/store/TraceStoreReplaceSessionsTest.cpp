#include "StoreTestSupport.h"
#include "store/TraceStore.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace quillbrook {
namespace {

using testing::anthropicPrompt;
using testing::at;
using testing::makeRecord;
using testing::TempDir;

// Every stored row as "id session cost", ascending: enough to see any row change.
std::vector<std::string> rows(TraceStore& store) {
  std::vector<std::string> out;
  for (const TraceRecord& r : store.fetchTraces(std::nullopt, true))
    out.push_back(r.id.uuidString() + " " + r.sessionKey + " " + std::to_string(r.cost.actualUSD));
  return out;
}

TEST(TraceStoreReplaceSessionsTest, ReplacesTheGivenSessionsAndKeepsEveryOther) {
  TempDir dir;
  TraceStore store(dir / "traces.sqlite");
  const std::string secretKey = "sess sk-ant-abcdefgh12345"; // stored redacted
  TraceRecord kept = makeRecord(at(10), "user");
  TraceRecord keptSimilarKey = makeRecord(at(11), "demo-ab"); // a prefix match must not count
  store.insertBatch({makeRecord(at(1), "demo-a"), makeRecord(at(2), "demo-a"), makeRecord(at(3), "demo-b"),
                     makeRecord(at(4), secretKey), kept, keptSimilarKey});

  TraceRecord fresh = makeRecord(at(20), "demo-a");
  fresh.canonicalPrompt = anthropicPrompt("claude-sonnet-4", "demo-a", "token sk-ant-abcdefgh12345", at(20));
  TraceRecord freshSecret = makeRecord(at(21), secretKey);
  store.replaceSessions({"demo-a", "demo-b", secretKey}, {fresh, freshSecret});

  std::vector<TraceRecord> back = store.fetchTraces(std::nullopt, true);
  ASSERT_EQ(back.size(), 4u);
  EXPECT_EQ(back[0].id, kept.id);
  EXPECT_EQ(back[1].id, keptSimilarKey.id);
  EXPECT_EQ(back[2].id, fresh.id);
  EXPECT_EQ(back[3].id, freshSecret.id);
  EXPECT_EQ(back[3].sessionKey, "sess [REDACTED_ANTHROPIC_KEY]");
  // Written exactly as insertBatch writes: redacted, prompt kept.
  ASSERT_TRUE(back[2].canonicalPrompt);
  EXPECT_EQ(back[2].canonicalPrompt->canonicalBytes.find("sk-ant-"), std::string::npos);

  // No keys: a plain insert. No traces: a plain delete.
  store.replaceSessions({}, {makeRecord(at(30), "later")});
  EXPECT_EQ(store.count(), 5);
  store.replaceSessions({"demo-a", "later"}, {});
  EXPECT_EQ(store.count(), 3);
}

TEST(TraceStoreReplaceSessionsTest, FailureLeavesTheTableAsItWas) {
  TempDir dir;
  TraceStore store(dir / "traces.sqlite");
  store.insertBatch({makeRecord(at(1), "demo-a"), makeRecord(at(2), "demo-b"), makeRecord(at(3), "user")});
  const std::vector<std::string> before = rows(store);

  TraceRecord nonFiniteCost = makeRecord(at(5), "demo-a");
  nonFiniteCost.cost.actualUSD = std::numeric_limits<double>::quiet_NaN();
  auto prompt = std::make_shared<CanonicalPrompt>(*anthropicPrompt("claude-sonnet-4", "demo-a", "hi", at(6)));
  prompt->segments.back().value = JSONValue::number(std::numeric_limits<double>::quiet_NaN());
  TraceRecord unencodablePrompt = makeRecord(at(6), "demo-a");
  unencodablePrompt.canonicalPrompt = prompt;

  // A single bad trace too: the delete before it must be undone.
  const std::vector<std::vector<TraceRecord>> batches{
      {nonFiniteCost}, {makeRecord(at(4), "demo-a"), nonFiniteCost}, {makeRecord(at(4), "demo-b"), unencodablePrompt}};
  for (const std::vector<TraceRecord>& batch : batches) {
    EXPECT_ANY_THROW(store.replaceSessions({"demo-a", "demo-b"}, batch));
    EXPECT_EQ(rows(store), before);
  }
  try {
    store.replaceSessions({"demo-a"}, {nonFiniteCost});
    FAIL() << "no error";
  } catch (const TraceStoreError& e) {
    EXPECT_EQ(e.kind(), TraceStoreError::Kind::stepFailed);
    EXPECT_EQ(e.errorDescription().rfind("SQLite step failed: ", 0), 0u) << e.errorDescription();
  }
  // The instance stays usable.
  store.replaceSessions({"demo-a", "demo-b"}, {makeRecord(at(7), "demo-a")});
  EXPECT_EQ(store.count(), 2);
}

} // namespace
} // namespace quillbrook
