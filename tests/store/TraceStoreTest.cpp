#include "store/TraceStore.h"

#include "StoreTestSupport.h"
#include "store/DiagnosticBundle.h"
#include "support/StrictJSON.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <fstream>
#include <limits>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace quillbrook {
namespace {

using testing::anthropicPrompt;
using testing::at;
using testing::makeRecord;
using testing::TempDir;

// A second, plain connection to look at or tamper with the file.
class RawDB {
public:
  explicit RawDB(const std::filesystem::path& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK)
      throw std::runtime_error("open failed");
    sqlite3_busy_timeout(db_, 5000);
  }
  ~RawDB() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      std::string text = message ? message : "?";
      sqlite3_free(message);
      throw std::runtime_error(text);
    }
  }
  std::vector<std::string> column(const std::string& sql, int index = 0) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr);
    std::vector<std::string> out;
    while (sqlite3_step(s) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(s, index);
      out.emplace_back(t ? reinterpret_cast<const char*>(t) : "<null>");
    }
    sqlite3_finalize(s);
    return out;
  }

private:
  sqlite3* db_ = nullptr;
};

TraceStoreError::Kind kindOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const TraceStoreError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no TraceStoreError";
  return TraceStoreError::Kind::encodingFailed;
}

TEST(TraceStoreTest, SchemaColumnsIndexesAndWAL) {
  TempDir dir;
  TraceStore store(dir / "traces.sqlite");
  EXPECT_EQ(store.journalMode(), "wal");
  RawDB raw(dir / "traces.sqlite");
  std::vector<std::string> expected{"id",
                                    "timestamp",
                                    "provider",
                                    "model",
                                    "session_key",
                                    "http_method",
                                    "request_path",
                                    "status_code",
                                    "is_streaming",
                                    "ttft_ms",
                                    "latency_ms",
                                    "raw_input_tokens",
                                    "uncached_input_tokens",
                                    "cache_creation_tokens",
                                    "cache_read_tokens",
                                    "output_tokens",
                                    "total_prompt_tokens",
                                    "actual_usd",
                                    "saved_usd",
                                    "wasted_usd",
                                    "uncached_baseline_usd",
                                    "root_cause",
                                    "first_divergent_byte_offset",
                                    "divergent_json_path",
                                    "before_snippet",
                                    "after_snippet",
                                    "shared_prefix_bytes",
                                    "previous_bytes_count",
                                    "current_bytes_count",
                                    "expected_cacheable_tokens",
                                    "fix_suggestion",
                                    "canonical_prompt_json",
                                    "sanitized_headers_json",
                                    "streamed_prompt_json"};
  EXPECT_EQ(raw.column("PRAGMA table_info(traces);", 1), expected);
  std::vector<std::string> indexes =
      raw.column("SELECT name FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%' ORDER BY name;");
  EXPECT_EQ(indexes, (std::vector<std::string>{"idx_traces_model_session_time", "idx_traces_root_cause",
                                               "idx_traces_session_time", "idx_traces_timestamp"}));
  EXPECT_EQ(store.count(), 0);
}

TEST(TraceStoreTest, RecordRoundTripsThroughARow) {
  TempDir dir;
  TraceStore store(dir / "traces.sqlite");
  TraceRecord record = makeRecord(at(1700000000.25));
  record.diff.rootCause = RootCause::toolOrderDrift;
  record.diff.firstDivergentByteOffset = 42;
  record.diff.divergentJsonPath = "tools[1].name";
  record.diff.beforeSnippet = "...a\\nb...";
  record.diff.afterSnippet = "...a\\nc...";
  record.canonicalPrompt = anthropicPrompt("claude-sonnet-4", "s1", "hello", at(1700000000.25));
  store.insert(record);

  std::vector<TraceRecord> back = store.fetchTraces(std::nullopt, true);
  ASSERT_EQ(back.size(), 1u);
  TraceRecord r = back[0];
  ASSERT_TRUE(r.canonicalPrompt);
  // The stored prompt keeps whole seconds only; the row keeps the fraction.
  EXPECT_EQ(r.canonicalPrompt->timestamp, at(1700000000));
  EXPECT_EQ(r.canonicalPrompt->canonicalBytes, record.canonicalPrompt->canonicalBytes);
  EXPECT_EQ(r.canonicalPrompt->spans, record.canonicalPrompt->spans);
  EXPECT_EQ(r.timestamp, at(1700000000.25));
  r.canonicalPrompt = record.canonicalPrompt;
  EXPECT_EQ(r, record);
}

TEST(TraceStoreTest, TextsHoldingNULAreStoredWhole) {
  TempDir dir;
  TraceStore store(dir / "traces.sqlite");
  TraceRecord record = makeRecord(at(1700000000));
  record.model = std::string("claude\0tail", 11);
  record.sessionKey = std::string("a\0b", 3);
  record.diff.beforeSnippet = std::string("x\0y", 3);
  store.insert(record);
  TraceRecord back = store.fetchTraces(std::nullopt, true).at(0);
  EXPECT_EQ(back.model, record.model);
  EXPECT_EQ(back.sessionKey, record.sessionKey);
  EXPECT_EQ(back.diff.beforeSnippet, record.diff.beforeSnippet);
}

TEST(TraceStoreTest, InvalidUTF8NeverMakesAnInsertOrExportFail) {
  TempDir dir;
  TraceStore store(dir / "traces.sqlite");
  TraceRecord record = makeRecord(at(1700000000), "s\xff\xfe");
  record.requestPath = "/v1/m?q=\xc3\x28&key=sk-ant-abcdefgh1234";
  record.sanitizedHeaders = {{"user-agent", "agent \xe2\x82"}};
  record.diff.beforeSnippet = "\x80 Bearer abcdefghijkl";
  store.insert(record);
  TraceRecord back = store.fetchTraces(std::nullopt, true).at(0);
  EXPECT_EQ(back.requestPath.find("sk-ant-"), std::string::npos);
  EXPECT_EQ(back.diff.beforeSnippet->find("abcdefghijkl"), std::string::npos);
  EXPECT_NO_THROW(store.exportRedactedBundle(dir / "bundle.quillbrook.json"));
}

TEST(TraceStoreTest, RowsAreRedactedBeforeTheyAreWritten) {
  TempDir dir;
  TraceStore store(dir / "traces.sqlite");
  TraceRecord record = makeRecord(at(1700000000), "sess sk-ant-abcdefgh12345");
  record.requestPath = "/v1/m?key=secret";
  record.sanitizedHeaders = {{"authorization", "Bearer abcdefghijkl"}, {"user-agent", "me@example.com"}};
  record.canonicalPrompt = anthropicPrompt("claude-sonnet-4", "s1", "token sk-ant-abcdefgh12345", at(1700000000));
  store.insert(record);
  TraceRecord back = store.fetchTraces(std::nullopt, true).at(0);
  EXPECT_EQ(back.sessionKey, "sess [REDACTED_ANTHROPIC_KEY]");
  EXPECT_EQ(back.requestPath, "/v1/m?key=[REDACTED]");
  EXPECT_EQ(back.sanitizedHeaders, (std::map<std::string, std::string>{{"user-agent", "[REDACTED_EMAIL]"}}));
  EXPECT_EQ(back.canonicalPrompt->canonicalBytes.find("sk-ant-"), std::string::npos);
}

std::string fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(TraceStoreTest, CredentialsInPromptTextReachNeitherTheFileNorTheBundle) {
  TempDir dir;
  auto path = dir / "traces.sqlite";
  TraceStore store(path);
  const std::vector<std::string> secrets = {"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI", "ghp_aBcDeFgHiJkLmNoPqRsTuVwXyZ01",
                                            "xoxb-123456789012-1234567890123", "MIIEowIBAAKCAQEA0Z3VS5JJcds3xfn"};
  const std::string card = "4111 1111 1111 1111";
  const std::string text = "deploy with AKIAIOSFODNN7EXAMPLE and\naws_secret_access_key = "
                           "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY\nGH ghp_aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789 "
                           "slack xoxb-123456789012-1234567890123-AbCdEfGhIjKlMnOpQrStUvWx\n"
                           "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA0Z3VS5JJcds3xfn/ygWyF8\n"
                           "-----END RSA PRIVATE KEY-----\npay with " +
                           card;
  TraceRecord record = makeRecord(at(1700000000));
  record.canonicalPrompt = anthropicPrompt("claude-sonnet-4", "s1", text, at(1700000000));
  store.insert(record);

  const std::string stored = fileBytes(path) + fileBytes(path.string() + "-wal");
  const TraceRecord back = store.fetchTraces(std::nullopt, true).at(0);
  for (const std::string& secret : secrets) {
    EXPECT_EQ(stored.find(secret), std::string::npos) << secret;
    EXPECT_EQ(back.canonicalPrompt->canonicalBytes.find(secret), std::string::npos) << secret;
  }
  // The database keeps personal data; the bundle does not.
  EXPECT_NE(back.canonicalPrompt->canonicalBytes.find(card), std::string::npos);

  auto target = dir / "bundle.quillbrook.json";
  store.exportRedactedBundle(target);
  const std::string bundle = fileBytes(target);
  for (const std::string& secret : secrets)
    EXPECT_EQ(bundle.find(secret), std::string::npos) << secret;
  EXPECT_EQ(bundle.find(card), std::string::npos);
  EXPECT_NE(bundle.find("[REDACTED_CARD]"), std::string::npos);
}

TEST(TraceStoreTest, InsertReplacesARowWithTheSameID) {
  TempDir dir;
  TraceStore store(dir / "traces.sqlite");
  TraceRecord first = makeRecord(at(1700000000));
  first.canonicalPrompt = anthropicPrompt("claude-sonnet-4", "s1", "hello", at(1700000000));
  store.insert(first);
  TraceRecord second = makeRecord(at(1700000100), "other");
  second.id = first.id;
  store.insertBatch({second});
  std::vector<TraceRecord> back = store.fetchTraces(std::nullopt, true);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].sessionKey, "other");
  EXPECT_FALSE(back[0].canonicalPrompt);
  EXPECT_EQ(back[0].timestamp, at(1700000100));
}

TEST(TraceStoreTest, FailingBatchLeavesNoRowAndSingleFailureThrows) {
  TempDir dir;
  TraceStore store(dir / "traces.sqlite");
  RawDB(dir / "traces.sqlite")
      .exec("CREATE TRIGGER refuse BEFORE INSERT ON traces WHEN NEW.model = 'boom' "
            "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;");
  std::vector<TraceRecord> batch{makeRecord(at(1)), makeRecord(at(2), "s", "boom"), makeRecord(at(3))};
  try {
    store.insertBatch(batch);
    FAIL() << "no error";
  } catch (const TraceStoreError& e) {
    EXPECT_EQ(e.kind(), TraceStoreError::Kind::stepFailed);
    EXPECT_EQ(e.errorDescription(), "SQLite step failed: refused by trigger");
  }
  EXPECT_EQ(store.count(), 0);
  EXPECT_EQ(kindOf([&] { store.insert(batch[1]); }), TraceStoreError::Kind::stepFailed);
  // The instance stays usable after a failure.
  store.insertBatch({batch[0], batch[2]});
  EXPECT_EQ(store.count(), 2);
  store.insertBatch({});
  EXPECT_EQ(store.count(), 2);
}

TEST(TraceStoreTest, PromptThatCannotBeEncodedAbortsTheBatch) {
  TempDir dir;
  TraceStore store(dir / "traces.sqlite");
  auto prompt = std::make_shared<CanonicalPrompt>(*anthropicPrompt("claude-sonnet-4", "s1", "hello", at(1)));
  prompt->segments.back().value = JSONValue::number(std::numeric_limits<double>::quiet_NaN());
  TraceRecord bad = makeRecord(at(2));
  bad.canonicalPrompt = prompt;
  try {
    store.insertBatch({makeRecord(at(1)), bad});
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), errors::jsonEncoding.code);
  }
  EXPECT_EQ(store.count(), 0);
}

TEST(TraceStoreTest, PreviousPromptPicksTheSessionBaseline) {
  TempDir dir;
  TraceStore store(dir / "traces.sqlite");
  auto withPrompt = [](double t, const std::string& model, const std::string& text) {
    TraceRecord r = makeRecord(at(t), "sess", model);
    r.canonicalPrompt = anthropicPrompt(model, "sess", text, at(t));
    return r;
  };
  EXPECT_FALSE(store.previousPrompt(ProviderKind::anthropic, "m1", "sess"));
  TraceRecord noPrompt = makeRecord(at(300), "sess", "m1");
  store.insertBatch({withPrompt(100, "m1", "first"), noPrompt});
  auto prompt = store.previousPrompt(ProviderKind::anthropic, "m1", "sess");
  ASSERT_TRUE(prompt);
  EXPECT_NE(prompt->canonicalBytes.find("first"), std::string::npos); // the row without a prompt is skipped

  // A model with no prompt of its own in the session is compared with the
  // session's newest (a model switch)...
  store.insert(withPrompt(200, "m2", "other model"));
  EXPECT_EQ(store.previousPrompt(ProviderKind::anthropic, "m3", "sess")->model, "m2");
  // ...but a model that has one keeps it, however much newer another model's is:
  // the provider caches each model apart.
  EXPECT_EQ(store.previousPrompt(ProviderKind::anthropic, "m1", "sess")->model, "m1");
  store.insert(withPrompt(200, "m1", "same model tie"));
  EXPECT_NE(store.previousPrompt(ProviderKind::anthropic, "m1", "sess")->canonicalBytes.find("same model tie"),
            std::string::npos);
  // Other providers and sessions are separate.
  EXPECT_FALSE(store.previousPrompt(ProviderKind::openai, "m1", "sess"));
  EXPECT_FALSE(store.previousPrompt(ProviderKind::anthropic, "m1", "other"));

  // A newest prompt that no longer decodes counts as absent, which leaves the next one.
  store.insert(withPrompt(250, "m1", "unused"));
  RawDB(dir / "traces.sqlite").exec("UPDATE traces SET canonical_prompt_json = x'00ff' WHERE timestamp = 250;");
  auto fallback = store.previousPrompt(ProviderKind::anthropic, "m1", "sess");
  ASSERT_TRUE(fallback);
  EXPECT_NE(fallback->canonicalBytes.find("same model tie"), std::string::npos);

  // Rows kept from before token counts were told apart from turns may carry a
  // prompt; they are never a baseline.
  TraceRecord count = withPrompt(260, "m1", "counted");
  count.requestPath = "/anthropic/v1/messages/count_tokens";
  TraceRecord models = withPrompt(270, "m1", "listed");
  models.httpMethod = "GET";
  models.requestPath = "/anthropic/v1/models";
  store.insertBatch({count, models});
  auto skipped = store.previousPrompt(ProviderKind::anthropic, "m1", "sess");
  ASSERT_TRUE(skipped);
  EXPECT_NE(skipped->canonicalBytes.find("same model tie"), std::string::npos);
}

TEST(TraceStoreTest, FetchOrderAndLimit) {
  TempDir dir;
  TraceStore store(dir / "traces.sqlite");
  store.insertBatch({makeRecord(at(20), "b"), makeRecord(at(10), "a"), makeRecord(at(30), "c")});
  std::vector<TraceRecord> newest = store.fetchTraces(2, false);
  ASSERT_EQ(newest.size(), 2u);
  EXPECT_EQ(newest[0].sessionKey, "c");
  EXPECT_EQ(newest[1].sessionKey, "b");
  std::vector<TraceRecord> all = store.fetchTraces(std::nullopt, true);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].sessionKey, "a");
  store.deleteAll();
  EXPECT_EQ(store.count(), 0);
  EXPECT_TRUE(store.fetchTraces(std::nullopt, true).empty());
}

// A table made before the store's constraints existed may hold NULLs and odd
// values; they read back with tolerant defaults and never fail the fetch.
TEST(TraceStoreTest, OddRowsReadBackWithDefaults) {
  TempDir dir;
  auto path = dir / "traces.sqlite";
  {
    RawDB raw(path);
    raw.exec(
        "CREATE TABLE traces (id TEXT PRIMARY KEY, timestamp REAL, provider TEXT, model TEXT, session_key TEXT, "
        "http_method TEXT, request_path TEXT, status_code INTEGER, is_streaming INTEGER, ttft_ms REAL, latency_ms "
        "REAL, raw_input_tokens INTEGER, uncached_input_tokens INTEGER, cache_creation_tokens INTEGER, "
        "cache_read_tokens INTEGER, output_tokens INTEGER, total_prompt_tokens INTEGER, actual_usd REAL, saved_usd "
        "REAL, wasted_usd REAL, uncached_baseline_usd REAL, root_cause TEXT, first_divergent_byte_offset INTEGER, "
        "divergent_json_path TEXT, before_snippet TEXT, after_snippet TEXT, shared_prefix_bytes INTEGER, "
        "previous_bytes_count INTEGER, current_bytes_count INTEGER, expected_cacheable_tokens INTEGER, "
        "fix_suggestion TEXT, canonical_prompt_json BLOB, sanitized_headers_json TEXT);");
    raw.exec("INSERT INTO traces (id, timestamp) VALUES (NULL, 1);");
    raw.exec("INSERT INTO traces (id, timestamp, provider, root_cause, raw_input_tokens, cache_read_tokens, "
             "is_streaming, sanitized_headers_json, canonical_prompt_json) VALUES ('not-a-uuid', 2, 'Anthropic', "
             "'nope', -5, -1, 7, '{\"a\":1}', x'6e6f74206a736f6e');");
    raw.exec("INSERT INTO traces (id, timestamp, provider, sanitized_headers_json, canonical_prompt_json) VALUES "
             "('7A1B4C56-0D2E-4F3A-9B8C-1D2E3F4A5B6C', 3, 'gemini', x'7b2261223a2280227d', x'');");
  }
  TraceStore store(path);
  std::vector<TraceRecord> rows = store.fetchTraces(std::nullopt, true);
  ASSERT_EQ(rows.size(), 3u);
  const TraceRecord& nulls = rows[0];
  EXPECT_EQ(nulls.provider, ProviderKind::custom);
  EXPECT_EQ(nulls.model, "unknown");
  EXPECT_EQ(nulls.sessionKey, "default");
  EXPECT_EQ(nulls.httpMethod, "POST");
  EXPECT_EQ(nulls.requestPath, "/");
  EXPECT_EQ(nulls.statusCode, 0);
  EXPECT_FALSE(nulls.ttftMs);
  EXPECT_EQ(nulls.diff.rootCause, RootCause::cacheHit);
  EXPECT_EQ(nulls.diff.fixSuggestion, "");
  EXPECT_FALSE(nulls.diff.divergentJsonPath);
  EXPECT_EQ(nulls.cost.pricing, CostCalculator::pricing("unknown", ProviderKind::custom));

  const TraceRecord& odd = rows[1];
  EXPECT_EQ(odd.provider, ProviderKind::custom);
  EXPECT_EQ(odd.diff.rootCause, RootCause::cacheHit);
  EXPECT_EQ(odd.usage.rawInputTokens, 0);
  EXPECT_EQ(odd.usage.cacheReadTokens, 0);
  EXPECT_TRUE(odd.isStreaming);
  EXPECT_TRUE(odd.sanitizedHeaders.empty());
  EXPECT_FALSE(odd.canonicalPrompt);
  EXPECT_NE(odd.id, rows[0].id); // unparsable ids become fresh random ones

  const TraceRecord& gemini = rows[2];
  EXPECT_EQ(gemini.id.uuidString(), "7A1B4C56-0D2E-4F3A-9B8C-1D2E3F4A5B6C");
  EXPECT_EQ(gemini.usage.provider, ProviderKind::gemini);
  EXPECT_TRUE(gemini.sanitizedHeaders.empty()); // not valid UTF-8
  EXPECT_FALSE(gemini.canonicalPrompt);         // empty blob
}

TEST(TraceStoreTest, DatabaseErrorDuringAFetchIsNotAShortList) {
  TempDir dir;
  auto path = dir / "traces.sqlite";
  {
    TraceStore store(path);
    std::vector<TraceRecord> batch;
    for (int i = 0; i < 400; ++i) {
      TraceRecord r = makeRecord(at(1000 + i));
      r.diff.fixSuggestion = std::string(300, static_cast<char>('a' + i % 26));
      batch.push_back(r);
    }
    store.insertBatch(batch);
    RawDB(path).exec("PRAGMA wal_checkpoint(TRUNCATE);");
  }
  // Damage the second half of the file's pages.
  auto size = std::filesystem::file_size(path);
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(size / 2 / 4096 * 4096));
    std::string garbage(size - size / 2 / 4096 * 4096, '\xff');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  TraceStore store(path);
  EXPECT_EQ(kindOf([&] { store.fetchTraces(std::nullopt, true); }), TraceStoreError::Kind::stepFailed);
  EXPECT_EQ(kindOf([&] { store.fetchTracesWithoutPrompts(std::nullopt, false); }), TraceStoreError::Kind::stepFailed);
}

TEST(TraceStoreTest, OpeningFailures) {
  TempDir dir;
  std::ofstream(dir / "plain-file") << "not a folder";
  EXPECT_THROW(TraceStore(dir / "plain-file" / "sub" / "traces.sqlite"), std::filesystem::filesystem_error);

  std::ofstream(dir / "garbage.sqlite") << std::string(8192, 'g');
  try {
    TraceStore store(dir / "garbage.sqlite");
    FAIL() << "opened a file that is not a database";
  } catch (const TraceStoreError& e) {
    EXPECT_EQ(e.kind(), TraceStoreError::Kind::stepFailed);
    EXPECT_EQ(e.errorDescription(), "SQLite step failed: file is not a database");
  }

  std::filesystem::create_directory(dir / "folder.sqlite");
  try {
    TraceStore store(dir / "folder.sqlite");
    FAIL() << "opened a folder";
  } catch (const TraceStoreError& e) {
    EXPECT_EQ(e.kind(), TraceStoreError::Kind::openFailed);
    EXPECT_EQ(e.prefix(), "SQLite open failed: ");
  }
}

TEST(TraceStoreTest, FolderIsPrivateAndFilesAreOwnerOnly) {
  TempDir dir;
  mode_t old = ::umask(022);
  auto path = dir / "nested" / "deeper" / "traces.sqlite";
  {
    TraceStore store(path);
    store.insert(makeRecord(at(1)));
    auto mode = [](const std::filesystem::path& p) {
      struct stat st {};
      EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
      return st.st_mode & 0777;
    };
    EXPECT_EQ(mode(dir / "nested"), 0700u);
    EXPECT_EQ(mode(dir / "nested" / "deeper"), 0700u);
    EXPECT_EQ(mode(path), 0600u);
    EXPECT_EQ(mode(path.string() + "-wal"), 0600u);
    EXPECT_EQ(mode(path.string() + "-shm"), 0600u);
  }
  ::umask(old);
  EXPECT_EQ(TraceStore::defaultDatabaseURL().filename(), "traces.sqlite");
  EXPECT_EQ(TraceStore::defaultDatabaseURL().parent_path().filename(), ".quillbrook");
}

TEST(TraceStoreTest, WidePermissionsLeftByAnEarlierVersionAreNarrowed) {
  TempDir dir;
  const char* oldHome = std::getenv("HOME");
  const std::string savedHome = oldHome ? oldHome : "";
  ::setenv("HOME", dir.path().c_str(), 1);
  const auto path = TraceStore::defaultDatabaseURL();
  ASSERT_EQ(path, dir / ".quillbrook" / "traces.sqlite");
  { TraceStore(path).insert(makeRecord(at(1))); }
  auto mode = [](const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  };
  // As an earlier version left them, with a writer's log and index still there.
  {
    TraceStore writer(path);
    writer.insert(makeRecord(at(2)));
    ::chmod(path.parent_path().c_str(), 0755);
    for (const char* suffix : {"", "-wal", "-shm"})
      ASSERT_EQ(::chmod((path.string() + suffix).c_str(), 0644), 0) << suffix;
    TraceStore store(path);
    EXPECT_EQ(mode(path.parent_path()), 0700u);
    for (const char* suffix : {"", "-wal", "-shm"})
      EXPECT_EQ(mode(path.string() + suffix), 0600u) << suffix;
    EXPECT_EQ(store.count(), 2);
  }
  // A database kept in a folder of the user's own choosing narrows the files only.
  auto shared = dir / "project";
  std::filesystem::create_directories(shared);
  ::chmod(shared.c_str(), 0755);
  { TraceStore(shared / "traces.sqlite").insert(makeRecord(at(3))); }
  ::chmod((shared / "traces.sqlite").c_str(), 0644);
  { TraceStore store(shared / "traces.sqlite"); }
  EXPECT_EQ(mode(shared), 0755u);
  EXPECT_EQ(mode(shared / "traces.sqlite"), 0600u);
  if (oldHome)
    ::setenv("HOME", savedHome.c_str(), 1);
  else
    ::unsetenv("HOME");
}

TEST(TraceStoreTest, ClearingLeavesNoPromptBytesInTheFileOrTheLog) {
  TempDir dir;
  auto path = dir / "traces.sqlite";
  const std::string marker = "confidential-design-notes-";
  std::string userText;
  for (int i = 0; i < 200; ++i)
    userText += marker + std::to_string(i) + " ";
  {
    TraceStore store(path);
    for (int i = 0; i < 5; ++i) {
      TraceRecord record = makeRecord(at(100 + i));
      record.canonicalPrompt = anthropicPrompt("claude-sonnet-4", "s1", userText, at(100 + i));
      store.insert(record);
    }
    ASSERT_NE((fileBytes(path) + fileBytes(path.string() + "-wal")).find(marker), std::string::npos);
    store.deleteAll();
    EXPECT_EQ(store.count(), 0);
    EXPECT_EQ(fileBytes(path).find(marker), std::string::npos);
    EXPECT_EQ(fileBytes(path.string() + "-wal").find(marker), std::string::npos);
  }
}

TEST(TraceStoreTest, TwoInstancesWriteToOneFileAtOnce) {
  TempDir dir;
  auto path = dir / "traces.sqlite";
  constexpr int kRounds = 40;
  std::vector<std::string> ids[2];
  auto writer = [&](int who) {
    TraceStore store(path);
    for (int i = 0; i < kRounds; ++i) {
      std::vector<TraceRecord> batch{makeRecord(at(who * 10000 + i * 2)), makeRecord(at(who * 10000 + i * 2 + 1))};
      store.insertBatch(batch);
      TraceRecord single = makeRecord(at(who * 10000 + 5000 + i));
      store.insert(single);
      for (const TraceRecord& r : batch)
        ids[who].push_back(r.id.uuidString());
      ids[who].push_back(single.id.uuidString());
      (void)store.count();
    }
  };
  std::thread a(writer, 0), b(writer, 1);
  a.join();
  b.join();
  TraceStore reader(path);
  std::set<std::string> stored;
  for (const TraceRecord& r : reader.fetchTraces(std::nullopt, true))
    stored.insert(r.id.uuidString());
  EXPECT_EQ(stored.size(), static_cast<size_t>(2 * kRounds * 3));
  for (const auto& list : ids)
    for (const std::string& id : list)
      EXPECT_TRUE(stored.contains(id)) << id;
}

// Each of `threads` threads opens its own store on `path` and inserts one
// record, all at once; what each one threw, or "".
std::vector<std::string> openAndInsertFromThreads(const std::filesystem::path& path, int threads) {
  std::vector<std::string> failures(static_cast<size_t>(threads));
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t)
    running.emplace_back([&, t] {
      try {
        TraceStore store(path);
        store.insert(makeRecord(at(t)));
      } catch (const std::exception& e) {
        failures[static_cast<size_t>(t)] = e.what();
      }
    });
  for (std::thread& thread : running)
    thread.join();
  return failures;
}

// Opening a new file converts it to write-ahead logging and creates the
// schema; stores opened on it at the same moment must wait for each other.
TEST(TraceStoreTest, ManyStoresCreateOneNewFileAtOnce) {
  TempDir dir;
  constexpr int kThreads = 6;
  for (int round = 0; round < 15; ++round) {
    auto path = dir / ("round" + std::to_string(round) + ".sqlite");
    for (const std::string& failure : openAndInsertFromThreads(path, kThreads))
      ASSERT_EQ(failure, "") << "round " << round;
    EXPECT_EQ(TraceStore(path).count(), kThreads);
  }
}

TEST(TraceStoreTest, LightQueriesMatchTheFullFetch) {
  TempDir dir;
  TraceStore store(dir / "traces.sqlite");
  EXPECT_EQ(store.fingerprint(), TraceStoreFingerprint{});
  TraceRecord a = makeRecord(at(10), "a");
  a.canonicalPrompt = anthropicPrompt("claude-sonnet-4", "a", "hello", at(10));
  TraceRecord b = makeRecord(at(20), "b");
  store.insertBatch({a, b});

  std::vector<TraceRecord> full = store.fetchTraces(std::nullopt, true);
  std::vector<TraceRecord> light = store.fetchTracesWithoutPrompts(std::nullopt, true);
  ASSERT_EQ(light.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_FALSE(light[i].canonicalPrompt);
    EXPECT_TRUE(light[i].sanitizedHeaders.empty());
    TraceRecord expected = full[i];
    expected.canonicalPrompt = nullptr;
    expected.sanitizedHeaders.clear();
    EXPECT_EQ(light[i], expected);
  }

  auto detail = store.fetchTraceDetail(a.id);
  ASSERT_TRUE(detail);
  ASSERT_TRUE(detail->canonicalPrompt);
  EXPECT_EQ(*detail->canonicalPrompt, *full[0].canonicalPrompt);
  EXPECT_EQ(detail->sanitizedHeaders, a.sanitizedHeaders);
  EXPECT_FALSE(store.fetchTraceDetail(UUID::random()));

  std::vector<TraceRecord> newer = store.fetchTracesNewerThan(at(10), false);
  ASSERT_EQ(newer.size(), 1u);
  EXPECT_EQ(newer[0].id, b.id);
  EXPECT_TRUE(store.fetchTracesNewerThan(at(5), true).at(0).canonicalPrompt);

  TraceStoreFingerprint print = store.fingerprint();
  EXPECT_EQ(print.count, 2);
  EXPECT_EQ(print.newestID, b.id.uuidString());
  EXPECT_EQ(print.newestTimestamp, at(20));
}

TEST(TraceStoreTest, ExportRedactedBundleWritesTheFileAtomically) {
  TempDir dir;
  TraceStore store(dir / "traces.sqlite");
  TraceRecord a = makeRecord(at(10.5), "a");
  a.canonicalPrompt = anthropicPrompt("claude-sonnet-4", "a", "mail me@example.com", at(10));
  store.insert(a);

  auto target = dir / "out" / "sub" / "bundle.quillbrook.json";
  DiagnosticBundle bundle = store.exportRedactedBundle(target);
  ASSERT_EQ(bundle.traces.size(), 1u);
  EXPECT_NE(bundle.traces[0].canonicalPrompt->canonicalBytes.find("[REDACTED_EMAIL]"), std::string::npos);

  std::ifstream in(target);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_LT(text.find("\"exportedAt\""), text.find("\"schemaVersion\""));
  EXPECT_LT(text.find("\"summary\""), text.find("\"traces\""));
  EXPECT_EQ(text.find("me@example.com"), std::string::npos);
  DiagnosticBundle read = diagnosticBundleFromJSON(strictjson::parseText(text));
  EXPECT_EQ(read.exportedAt, std::chrono::floor<std::chrono::seconds>(bundle.exportedAt));
  EXPECT_EQ(read.summary, bundle.summary);
  EXPECT_EQ(read.traces.size(), 1u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);

  // A target that cannot be replaced is an error, and no temporary file stays behind.
  std::filesystem::create_directories(dir / "blocked" / "bundle.json" / "inside");
  EXPECT_THROW(store.exportRedactedBundle(dir / "blocked" / "bundle.json"), Error);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "blocked"), {}), 1);
}

TraceRecord withLargePrompt(double t, const std::string& session, const std::string& marker) {
  TraceRecord r = makeRecord(at(t), session);
  r.canonicalPrompt = anthropicPrompt("claude-sonnet-4", session,
                                      marker + testing::longPromptText(TraceStore::kStreamedPromptBytes), at(t));
  return r;
}

// Every reader gets a large prompt back from its own column, and a row
// replaced or rolled back leaves none of it behind.
TEST(TraceStoreTest, LargePromptsReadBackThroughEveryReader) {
  TempDir dir;
  const auto path = dir / "traces.sqlite";
  TraceStore store(path);
  TraceRecord large = withLargePrompt(10, "s1", "first turn ");
  ASSERT_GT(large.canonicalPrompt->canonicalBytes.size(), TraceStore::kStreamedPromptBytes);
  TraceRecord small = makeRecord(at(20), "s2");
  small.canonicalPrompt = anthropicPrompt("claude-sonnet-4", "s2", "hello", at(20));
  store.insertBatch({large, small});

  const std::string& bytes = large.canonicalPrompt->canonicalBytes;
  auto isLarge = [&](const std::shared_ptr<const CanonicalPrompt>& prompt) {
    return prompt && prompt->canonicalBytes == bytes && prompt->spans == large.canonicalPrompt->spans;
  };
  const std::vector<TraceRecord> all = store.fetchTraces(std::nullopt, true);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(isLarge(all[0].canonicalPrompt));
  EXPECT_EQ(all[1].canonicalPrompt->canonicalBytes, small.canonicalPrompt->canonicalBytes);
  EXPECT_TRUE(isLarge(store.fetchTracesNewerThan(at(5), true).at(0).canonicalPrompt));
  EXPECT_FALSE(store.fetchTracesWithoutPrompts(std::nullopt, true).at(0).canonicalPrompt);
  EXPECT_TRUE(isLarge(store.fetchTraceDetail(large.id)->canonicalPrompt));
  EXPECT_TRUE(isLarge(store.previousPrompt(ProviderKind::anthropic, "claude-sonnet-4", "s1")));
  EXPECT_TRUE(isLarge(store.exportRedactedBundle(dir / "bundle.json").traces.at(0).canonicalPrompt));
  {
    TraceStore reader(path, TraceStore::ReadOnly{});
    EXPECT_TRUE(isLarge(reader.fetchTraces(std::nullopt, true).at(0).canonicalPrompt));
  }

  // A large prompt in a batch that fails is rolled back with the rest.
  RawDB(path).exec("CREATE TRIGGER refuse BEFORE INSERT ON traces WHEN NEW.model = 'boom' "
                   "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;");
  EXPECT_EQ(kindOf([&] {
              store.insertBatch({withLargePrompt(30, "s3", "x"), makeRecord(at(31), "s", "boom")});
            }),
            TraceStoreError::Kind::stepFailed);
  EXPECT_EQ(store.count(), 2);

  // Replaced by a row with a small prompt, the large text goes; and back.
  TraceRecord replacement = small;
  replacement.id = large.id;
  store.insert(replacement);
  RawDB raw(path);
  EXPECT_EQ(raw.column("SELECT count(*) FROM traces WHERE streamed_prompt_json IS NOT NULL;"),
            std::vector<std::string>{"0"});
  store.insert(large);
  EXPECT_EQ(raw.column("SELECT count(*) FROM traces WHERE streamed_prompt_json IS NOT NULL;"),
            std::vector<std::string>{"1"});
  EXPECT_TRUE(isLarge(store.fetchTraceDetail(large.id)->canonicalPrompt));
}

// The table as a file written before large prompts had a column of their own holds it.
void createTableWithoutStreamedPrompts(RawDB& raw) {
  raw.exec("PRAGMA journal_mode=WAL;");
  raw.exec(
      "CREATE TABLE traces (id TEXT PRIMARY KEY, timestamp REAL NOT NULL, provider TEXT NOT NULL, model TEXT NOT "
      "NULL, session_key TEXT NOT NULL, http_method TEXT NOT NULL, request_path TEXT NOT NULL, status_code INTEGER "
      "NOT NULL, is_streaming INTEGER NOT NULL, ttft_ms REAL, latency_ms REAL NOT NULL, raw_input_tokens INTEGER NOT "
      "NULL, uncached_input_tokens INTEGER NOT NULL, cache_creation_tokens INTEGER NOT NULL, cache_read_tokens "
      "INTEGER NOT NULL, output_tokens INTEGER NOT NULL, total_prompt_tokens INTEGER NOT NULL, actual_usd REAL NOT "
      "NULL, saved_usd REAL NOT NULL, wasted_usd REAL NOT NULL, uncached_baseline_usd REAL NOT NULL, root_cause TEXT "
      "NOT NULL, first_divergent_byte_offset INTEGER, divergent_json_path TEXT, before_snippet TEXT, after_snippet "
      "TEXT, shared_prefix_bytes INTEGER NOT NULL, previous_bytes_count INTEGER NOT NULL, current_bytes_count "
      "INTEGER NOT NULL, expected_cacheable_tokens INTEGER NOT NULL, fix_suggestion TEXT NOT NULL, "
      "canonical_prompt_json BLOB, sanitized_headers_json TEXT NOT NULL);");
}

// The 33 columns of that table.
constexpr const char* kColumnsBeforeStreamedPrompts =
    "id, timestamp, provider, model, session_key, http_method, request_path, status_code, is_streaming, ttft_ms, "
    "latency_ms, raw_input_tokens, uncached_input_tokens, cache_creation_tokens, cache_read_tokens, output_tokens, "
    "total_prompt_tokens, actual_usd, saved_usd, wasted_usd, uncached_baseline_usd, root_cause, "
    "first_divergent_byte_offset, divergent_json_path, before_snippet, after_snippet, shared_prefix_bytes, "
    "previous_bytes_count, current_bytes_count, expected_cacheable_tokens, fix_suggestion, canonical_prompt_json, "
    "sanitized_headers_json";

// A file in that layout opens read-only as it is, and for writing gains the
// column without losing a prompt; old and new rows read back alike.
TEST(TraceStoreTest, FilesFromBeforeTheStreamedPromptColumnKeepTheirPrompts) {
  TempDir dir;
  const auto path = dir / "old.sqlite";
  TraceRecord first = makeRecord(at(10), "sess");
  first.canonicalPrompt = anthropicPrompt("claude-sonnet-4", "sess", "first", at(10));
  TraceRecord second = makeRecord(at(20), "sess");
  second.canonicalPrompt = anthropicPrompt("claude-sonnet-4", "sess", "second", at(20));
  {
    TraceStore writer(dir / "rows.sqlite");
    writer.insertBatch({first, second});
  }
  {
    RawDB raw(path);
    createTableWithoutStreamedPrompts(raw);
    raw.exec("ATTACH '" + (dir / "rows.sqlite").string() + "' AS rows;");
    raw.exec(std::string("INSERT INTO traces SELECT ") + kColumnsBeforeStreamedPrompts + " FROM rows.traces;");
  }
  auto columnCount = [&] { return RawDB(path).column("SELECT count(*) FROM pragma_table_info('traces');"); };
  auto readsBoth = [&](TraceStore& store) {
    const std::vector<TraceRecord> rows = store.fetchTraces(std::nullopt, true);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0].canonicalPrompt->canonicalBytes, first.canonicalPrompt->canonicalBytes);
    EXPECT_EQ(rows[1].canonicalPrompt->canonicalBytes, second.canonicalPrompt->canonicalBytes);
    EXPECT_EQ(store.fetchTraceDetail(first.id)->canonicalPrompt->canonicalBytes, first.canonicalPrompt->canonicalBytes);
  };

  {
    TraceStore reader(path, TraceStore::ReadOnly{});
    readsBoth(reader);
    EXPECT_NE(reader.previousPrompt(ProviderKind::anthropic, "claude-sonnet-4", "sess")->canonicalBytes.find("second"),
              std::string::npos);
    EXPECT_EQ(reader.fetchTracesNewerThan(at(15), true).at(0).canonicalPrompt->canonicalBytes,
              second.canonicalPrompt->canonicalBytes);
  }
  EXPECT_EQ(columnCount(), std::vector<std::string>{"33"}); // a reader changes nothing

  TraceRecord large = withLargePrompt(30, "sess", "third ");
  {
    TraceStore store(path);
    EXPECT_EQ(columnCount(), std::vector<std::string>{"34"});
    readsBoth(store);
    store.insert(large);
    EXPECT_EQ(store.previousPrompt(ProviderKind::anthropic, "claude-sonnet-4", "sess")->canonicalBytes,
              large.canonicalPrompt->canonicalBytes);
  }
  // Opening it again adds nothing more.
  TraceStore again(path);
  EXPECT_EQ(columnCount(), std::vector<std::string>{"34"});
  TraceStore reader(path, TraceStore::ReadOnly{});
  readsBoth(reader);
  EXPECT_EQ(reader.fetchTraces(std::nullopt, true).at(2).canonicalPrompt->canonicalBytes,
            large.canonicalPrompt->canonicalBytes);
}

// Stores that open such a file at once add the column once, and none fails.
TEST(TraceStoreTest, ManyStoresOpenAFileFromBeforeTheStreamedPromptColumnAtOnce) {
  TempDir dir;
  constexpr int kThreads = 6;
  for (int round = 0; round < 10; ++round) {
    auto path = dir / ("round" + std::to_string(round) + ".sqlite");
    {
      RawDB raw(path);
      createTableWithoutStreamedPrompts(raw);
    }
    for (const std::string& failure : openAndInsertFromThreads(path, kThreads))
      ASSERT_EQ(failure, "") << "round " << round;
    EXPECT_EQ(TraceStore(path).count(), kThreads);
    EXPECT_EQ(RawDB(path).column("SELECT count(*) FROM pragma_table_info('traces');"), std::vector<std::string>{"34"});
  }
}

} // namespace
} // namespace quillbrook
