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

// id -> {canonical_prompt_json, sanitized_headers_json}, read as raw bytes.
std::map<std::string, std::pair<std::string, std::string>> storedColumns(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(
      sqlite3_prepare_v2(db, "SELECT id, canonical_prompt_json, sanitized_headers_json FROM traces;", -1, &s, nullptr),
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

} // namespace
} // namespace quillbrook
