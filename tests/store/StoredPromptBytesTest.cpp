// Stored prompt and header columns hold exactly the tree writer's text, for
// every row of a batch (the columns are bound in place, not copied).

#include "StoreTestSupport.h"
#include "analysis/StoredJSONText.h"
#include "store/DemoGenerator.h"
#include "store/PIIRedactor.h"
#include "store/TraceStore.h"
#include "support/StrictJSON.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>

namespace quillbrook {
namespace {

const std::vector<TraceRecord>& demo() {
  static const std::vector<TraceRecord> traces =
      DemoGenerator::generate18TurnDemoTraces(*timestamp::fromUnixSeconds(1700000000));
  return traces;
}

TEST(StoredPromptBytesTest, DemoPromptsMatchTheTreeWriter) {
  ASSERT_FALSE(demo().empty());
  for (const TraceRecord& trace : demo()) {
    ASSERT_TRUE(trace.canonicalPrompt);
    EXPECT_EQ(storedJSONText(*trace.canonicalPrompt), strictjson::dumpCompact(toJSON(*trace.canonicalPrompt)));
  }
}

// id -> {canonical_prompt_json, sanitized_headers_json}, read as raw bytes;
// or, with `promptColumn`, that column in place of canonical_prompt_json.
std::map<std::string, std::pair<std::string, std::string>>
storedColumns(const std::filesystem::path& file, const std::string& promptColumn = "canonical_prompt_json") {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, ("SELECT id, " + promptColumn + ", sanitized_headers_json FROM traces;").c_str(), -1,
                               &s, nullptr),
            SQLITE_OK);
  auto bytes = [&](int column) {
    const void* p = sqlite3_column_blob(s, column);
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(s, column)))
             : std::string("<null>");
  };
  std::map<std::string, std::pair<std::string, std::string>> out;
  while (sqlite3_step(s) == SQLITE_ROW)
    out[bytes(0)] = {bytes(1), bytes(2)};
  sqlite3_finalize(s);
  sqlite3_close(db);
  return out;
}

TEST(StoredPromptBytesTest, EveryRowOfABatchKeepsItsOwnBytes) {
  testing::TempDir dir;
  const auto file = dir.path() / "traces.sqlite";
  std::vector<TraceRecord> batch = demo();
  // A secret in the prompt: the stored text is that of the redacted prompt.
  batch.push_back(testing::makeRecord(*timestamp::fromUnixSeconds(1700009000)));
  batch.back().canonicalPrompt =
      testing::anthropicPrompt("claude-sonnet-4", "s1", "key sk-ant-api03-AbCdEfGh12345678 \xe2\x80\xa8",
                               *timestamp::fromUnixSeconds(1700009000));
  batch.back().sanitizedHeaders = {{"b-header", "2"}, {"a-header", "\x01"}};
  TraceRecord single = batch.front();
  single.id = UUID::random();
  {
    TraceStore store(file);
    store.insertBatch(batch);
    store.insertBatch({single}); // a batch of one takes the path without a transaction
  }
  batch.push_back(single);

  const auto columns = storedColumns(file);
  ASSERT_EQ(columns.size(), batch.size());
  for (const TraceRecord& original : batch) {
    const TraceRecord redacted = PIIRedactor::redactSecretsInTrace(original);
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [name, value] : redacted.sanitizedHeaders)
      headers[name] = value;
    const auto it = columns.find(original.id.uuidString());
    ASSERT_NE(it, columns.end());
    EXPECT_EQ(it->second.first, strictjson::dumpCompact(toJSON(*redacted.canonicalPrompt)));
    EXPECT_EQ(it->second.second, strictjson::dumpCompact(headers));
  }
}

// A prompt too large to hold twice is written into the row's last column in
// pieces; the bytes there are the very text a small prompt gets, redacted.
TEST(StoredPromptBytesTest, LargePromptsAreWrittenInPiecesWithTheSameBytes) {
  testing::TempDir dir;
  const auto file = dir.path() / "traces.sqlite";
  const Timestamp when = *timestamp::fromUnixSeconds(1700009000);
  auto large = [&](const std::string& secret) {
    TraceRecord r = testing::makeRecord(when);
    r.canonicalPrompt = testing::anthropicPrompt(
        "claude-sonnet-4", "s1", "key " + secret + "\n" + testing::longPromptText(TraceStore::kStreamedPromptBytes),
        when);
    return r;
  };
  TraceRecord alone = large("sk-ant-api03-AbCdEfGh12345678");
  std::vector<TraceRecord> batch{demo()[0], large("sk-ant-api03-ZyXwVuTs87654321"), demo()[1]};
  ASSERT_GT(alone.canonicalPrompt->canonicalBytes.size(), TraceStore::kStreamedPromptBytes);
  ASSERT_LE(demo()[0].canonicalPrompt->canonicalBytes.size(), TraceStore::kStreamedPromptBytes);
  {
    TraceStore store(file);
    store.insert(alone);
    store.insertBatch(batch);
  }
  batch.push_back(alone);

  const auto inPlace = storedColumns(file);
  const auto streamed = storedColumns(file, "streamed_prompt_json");
  ASSERT_EQ(inPlace.size(), batch.size());
  for (const TraceRecord& original : batch) {
    const bool isLarge = original.canonicalPrompt->canonicalBytes.size() > TraceStore::kStreamedPromptBytes;
    SCOPED_TRACE(isLarge ? "large" : "small");
    const std::string expected =
        strictjson::dumpCompact(toJSON(*PIIRedactor::redactSecretsInTrace(original).canonicalPrompt));
    const auto id = original.id.uuidString();
    EXPECT_EQ(inPlace.at(id).first, isLarge ? "<null>" : expected);
    EXPECT_EQ(streamed.at(id).first, isLarge ? expected : "<null>");
    EXPECT_EQ(streamed.at(id).first.find("sk-ant-api03"), std::string::npos);
  }
}

} // namespace
} // namespace quillbrook
