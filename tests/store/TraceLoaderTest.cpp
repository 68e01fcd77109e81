/*
 * Feeds trace files of each supported kind to TraceLoader::load and checks the records or the
 * exact error that comes back. Inputs are written into a TempDir as databases, JSON documents or
 * JSONL lines; a line may hold a finished record or a cassette, a recorded request that the loader
 * itself extracts, diagnoses and prices. Databases must be left byte for byte as they were, also
 * in a folder that cannot be written. Cassettes depend on line order, since each turn is compared
 * with an earlier one of its session.
 */
#include "store/TraceLoader.h"

#include "../AgentTurnsCorpus.h"
#include "StoreTestSupport.h"
#include "store/DiagnosticBundle.h"
#include "store/PIIRedactor.h"
#include "store/ShadowReplayEngine.h"
#include "store/TraceStore.h"
#include "support/ISO8601.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <fstream>
#include <ostream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillbrook {
namespace {

using testing::at;
using testing::makeRecord;
using testing::TempDir;

// Binary mode keeps CR, LF and byte order marks exactly as the test spells them.
void write(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Reads raw bytes, so that two calls can show whether a load changed the file.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives the error text for comparison. Exceptions not derived from Error pass through and fail the
// test, and a load that succeeds yields a marker that matches no expected message.
std::string loadError(const std::filesystem::path& path) {
  try {
    TraceLoader::load(path);
  } catch (const Error& e) {
    return e.errorDescription();
  }
  return "<no error>";
}

// A valid line without a line break, so each test can choose its own. It has no timestamp, usage,
// path or timing, which makes the loader fill in its defaults.
const std::string kAnthropicCassette =
    R"({"provider":"anthropic","sessionKey":"s1","request":{"model":"claude-sonnet-4","system":"Be brief.",)"
    R"("messages":[{"role":"user","content":"hi"}]}})";

TEST(TraceLoaderTest, MissingFile) {
  TempDir dir;
  EXPECT_EQ(loadError(dir / "nope.jsonl"), "Trace input file not found: " + (dir / "nope.jsonl").string());
}

TEST(TraceLoaderTest, DatabaseInputIsReadOnly) {
  TempDir dir;
  auto path = dir / "traces.sqlite";
  TraceRecord record = makeRecord(at(100));
  { TraceStore(path).insert(record); }
  // The temporary store is destroyed at the end of its statement, so this is the file as a closed
  // writer leaves it.
  const std::string before = read(path);
  std::vector<TraceRecord> traces = TraceLoader::load(path);
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0].id, record.id);
  EXPECT_EQ(read(path), before);

  // A database without the table loads as nothing and stays as it was: no
  // table is created and its journal mode is not switched.
  auto other = dir / "other.db";
  sqlite3* db = nullptr;
  sqlite3_open(other.c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE notes (x TEXT);", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  const std::string otherBefore = read(other);
  EXPECT_TRUE(TraceLoader::load(other).empty());
  EXPECT_EQ(read(other), otherBefore);
  // A -wal file left here would mean that the loader had opened the database for writing in that
  // mode.
  EXPECT_FALSE(std::filesystem::exists(other.string() + "-wal"));
}

// Loads `path` as a user who cannot write its folder and returns "N traces"
// or the error. Root writes anywhere, so as root a child gives root up first.
std::string loadFromReadOnlyFolder(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.parent_path();
  const bool root = ::geteuid() == 0;
  constexpr uid_t kNobody = 65534;
  // Lists the folder itself along with its files, because both change owner below and have to be
  // changed back.
  std::vector<std::filesystem::path> files{folder};
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files.push_back(entry.path());
  if (root) {
    // Mode 0500 lets the owner alone read and enter the folder, so the child's user must own it to
    // get as far as the load.
    for (const auto& file : files)
      EXPECT_EQ(::chown(file.c_str(), kNobody, kNobody), 0) << file;
  }
  EXPECT_EQ(::chmod(folder.c_str(), 0500), 0);
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  pid_t child = ::fork();
  // The child answers through the pipe and must end in _exit. If it returned into the test, it
  // would run the rest of it and remove the folder that the parent still needs.
  if (child == 0) {
    ::close(fds[0]);
    std::string answer;
    // The group goes first: once the user is no longer root, setgid would be refused.
    if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      answer = "cannot drop root";
    } else {
      // Errors are turned into text here, so that none can unwind out of the child.
      try {
        answer = std::to_string(TraceLoader::load(path).size()) + " traces";
      } catch (const std::exception& e) {
        answer = e.what();
      }
    }
    ssize_t written = ::write(fds[1], answer.data(), answer.size());
    ::_exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  // Reading ends when the last write end is closed. That is why the parent has closed its own copy
  // first; otherwise this loop would wait forever.
  std::string answer;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    answer.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::chmod(folder.c_str(), 0700);
  // The child has ended and the folder is writable again, so the caller can inspect and remove it
  // as before.
  if (root) {
    for (const auto& file : files)
      EXPECT_EQ(::chown(file.c_str(), 0, 0), 0) << file;
  }
  return answer;
}

TEST(TraceLoaderTest, DatabaseInAReadOnlyFolderLoads) {
  TempDir dir;
  auto path = dir / "traces.sqlite";
  {
    // The inner scope closes the store before the folder loses its write permission.
    TraceStore store(path);
    store.insertBatch({makeRecord(at(100)), makeRecord(at(200))});
  }
  // Without an -shm file a normal open of a write-ahead-log database would have to create one,
  // which this folder forbids. The load has to manage without it.
  ASSERT_FALSE(std::filesystem::exists(path.string() + "-shm"));
  const std::string before = read(path);
  EXPECT_EQ(loadFromReadOnlyFolder(path), "2 traces");
  EXPECT_EQ(read(path), before);
  EXPECT_FALSE(std::filesystem::exists(path.string() + "-shm"));
}

TEST(TraceLoaderTest, ReadOnlyFolderWithRowsStillInTheLogIsAnErrorNotAShortList) {
  TempDir dir;
  auto path = dir / "traces.sqlite";
  { TraceStore(path).insert(makeRecord(at(100))); }
  // A writer that ended without checkpointing leaves rows in the -wal file only.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // SQLite normally copies the log into the database and deletes it when the last connection
  // closes. This setting keeps the log, as if the writer had died.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE traces SET model = 'in-the-log';", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  // Makes sure the update really sits in the log; an empty one would turn this into the plain
  // read-only case above.
  ASSERT_GT(std::filesystem::file_size(path.string() + "-wal"), 0u);
  // With the index file gone a reader has to rebuild it from the log, and it cannot do so in a
  // read-only folder.
  std::filesystem::remove(path.string() + "-shm");
  // Skipping the log would return the row with its old model name, so the load must fail and say
  // why.
  EXPECT_NE(loadFromReadOnlyFolder(path).find("write-ahead log"), std::string::npos);
}

TEST(TraceLoaderTest, GeneratedValueBeyondTheCapFailsNamingTheRow) {
  TempDir dir;
  auto path = dir / "hostile.sqlite";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // A few kilobytes on disk; reading the column would build a value past the cap.
  const std::string sql =
      "CREATE TABLE traces (id TEXT, timestamp REAL, provider TEXT, model TEXT, session_key TEXT, http_method TEXT, "
      "request_path TEXT, status_code INTEGER, is_streaming INTEGER, ttft_ms REAL, latency_ms REAL, "
      "raw_input_tokens INTEGER, cache_creation_tokens INTEGER, cache_read_tokens INTEGER, output_tokens INTEGER, "
      "actual_usd REAL, saved_usd REAL, wasted_usd REAL, uncached_baseline_usd REAL, root_cause TEXT, "
      "first_divergent_byte_offset INTEGER, divergent_json_path TEXT, before_snippet TEXT, after_snippet TEXT, "
      "shared_prefix_bytes INTEGER, previous_bytes_count INTEGER, current_bytes_count INTEGER, "
      "expected_cacheable_tokens INTEGER, fix_suggestion TEXT, sanitized_headers_json TEXT, "
      "canonical_prompt_json BLOB GENERATED ALWAYS AS (zeroblob(" +
      std::to_string(TraceStore::kMaxReadOnlyValueBytes + 1) +
      ")) VIRTUAL);"
      "INSERT INTO traces (id, timestamp) VALUES ('a', 1), ('b', 2);";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  // Proves that the value is not stored, so a check of the file size could not have caught it.
  ASSERT_LT(std::filesystem::file_size(path), 64u * 1024);
  const std::string error = loadError(path);
  // Both rows are too big, and the load stops at the first. The figure is the value of
  // kMaxReadOnlyValueBytes.
  EXPECT_NE(error.find("string or blob too big (row 1 of the query; a value may hold at most 268435456 bytes)"),
            std::string::npos)
      << error;
}

TEST(TraceLoaderTest, LineBeyondTheCapFailsNamingTheLine) {
  TempDir dir;
  auto path = dir / "huge.jsonl";
  {
    std::ofstream out(path, std::ios::binary);
    // A good line and a blank one come first, so the long line is number 3: blank lines are
    // counted.
    out << kAnthropicCassette << "\n\n{\"padding\":\"";
    const std::string block(1 << 20, 'x');
    // Blocks of 1 MiB against a cap of 256 MiB: as the test is `<=`, 257 blocks are written and
    // the line is certain to be over.
    for (size_t written = 0; written <= TraceStore::kMaxReadOnlyValueBytes; written += block.size())
      out << block;
    out << "\"}\n";
  }
  EXPECT_EQ(loadError(path), "Malformed JSONL at line 3: Line is longer than 268435456 bytes");
}

TEST(TraceLoaderTest, FormatDetection) {
  TempDir dir;
  // By extension: a .db holding JSONL text fails as a database.
  write(dir / "traces.db", kAnthropicCassette + "\n");
  // The extension wins over the content, which would have loaded as JSONL.
  EXPECT_THROW(TraceLoader::load(dir / "traces.db"), TraceStoreError);
  // By header: a file without extension that is a database.
  { TraceStore(dir / "made.sqlite").insert(makeRecord(at(5))); }
  // The copy has no extension, so the first bytes are all the loader can judge by.
  std::filesystem::copy_file(dir / "made.sqlite", dir / "plain");
  EXPECT_EQ(TraceLoader::load(dir / "plain").size(), 1u);
  // An empty file without extension is JSONL with no traces.
  write(dir / "empty", "");
  EXPECT_TRUE(TraceLoader::load(dir / "empty").empty());
}

TEST(TraceLoaderTest, JSONDocuments) {
  TempDir dir;
  std::vector<TraceRecord> traces{makeRecord(at(10)), makeRecord(at(20))};
  writeBundleFile(PIIRedactor::exportBundle(traces), dir / "b.quillbrook.json");
  std::vector<TraceRecord> fromBundle = TraceLoader::load(dir / "b.quillbrook.json");
  ASSERT_EQ(fromBundle.size(), 2u);
  EXPECT_EQ(fromBundle[1].id, traces[1].id);

  nlohmann::json array = nlohmann::json::array({toJSON(traces[0]), toJSON(traces[1])});
  // The upper-case extension and the leading byte order mark must both be accepted.
  write(dir / "array.JSON", "\xEF\xBB\xBF" + array.dump());
  EXPECT_EQ(TraceLoader::load(dir / "array.JSON").size(), 2u);

  // One message for two cases: a lone record, which is valid JSON of the wrong shape, and text
  // that does not parse at all.
  const std::string unsupported =
      "Unsupported trace format: JSON file is neither a DiagnosticBundle nor [TraceRecord].";
  write(dir / "single.json", toJSON(traces[0]).dump());
  EXPECT_EQ(loadError(dir / "single.json"), unsupported);
  write(dir / "broken.json", "{");
  EXPECT_EQ(loadError(dir / "broken.json"), unsupported);
}

// One faulty JSONL input and the full error it must give. The name becomes part of the test name,
// so it may hold letters, digits and underscores but no spaces.
struct BadLineCase {
  const char* name;
  std::string content;
  const char* error;
};

// Test names and failure messages show the case by its name.
void PrintTo(const BadLineCase& c, std::ostream* os) { *os << c.name; }

class TraceLoaderBadLineTest : public ::testing::TestWithParam<BadLineCase> {};

TEST_P(TraceLoaderBadLineTest, ReportsTheLine) {
  TempDir dir;
  write(dir / "in.jsonl", GetParam().content);
  EXPECT_EQ(loadError(dir / "in.jsonl"), GetParam().error);
}

// The cases separate text that is not JSON from JSON that is no request: 42 and "text" parse, yet
// fail with a message of their own. They also fix how lines are counted: CR LF is one break, two
// CR are two, and blank lines keep their numbers.
INSTANTIATE_TEST_SUITE_P(
    Lines, TraceLoaderBadLineTest,
    ::testing::Values(
        BadLineCase{"notJSON", kAnthropicCassette + "\nnot json\n", "Malformed JSONL at line 2: Invalid JSON object"},
        // CR LF is one line break: the second line is line 2.
        BadLineCase{"crlf", kAnthropicCassette + "\r\n{oops\r\n", "Malformed JSONL at line 2: Invalid JSON object"},
        BadLineCase{"cr", kAnthropicCassette + "\r\r{oops", "Malformed JSONL at line 3: Invalid JSON object"},
        BadLineCase{"blankLinesCount", "\n  \n42\n", "Malformed JSONL at line 3: Cannot serialize request body"},
        BadLineCase{"string", "\"text\"", "Malformed JSONL at line 1: Cannot serialize request body"},
        BadLineCase{"invalidUTF8", kAnthropicCassette + "\n{\"x\":\"\xC3\x28\"}\n",
                    "Malformed JSONL at line 2: Invalid UTF-8"}),
    [](const auto& instance) { return instance.param.name; });

TEST(TraceLoaderTest, CassetteDefaultsAndFallbackTimes) {
  TempDir dir;
  std::string record = toJSON(makeRecord(at(50))).dump();
  // Three cassettes with a finished record as the third line, and a byte order mark in front of
  // the first.
  write(dir / "in.jsonl", "\xEF\xBB\xBF" + kAnthropicCassette + "\n" + kAnthropicCassette + "\n" + record + "\n" +
                              kAnthropicCassette + "\n");
  std::vector<TraceRecord> traces = TraceLoader::load(dir / "in.jsonl");
  ASSERT_EQ(traces.size(), 4u);
  // Cassettes without a time start at a fixed moment and move on by 2 seconds each: 20, 22, then
  // 24.
  EXPECT_EQ(iso8601::format(traces[0].timestamp), "2025-12-14T08:13:20Z");
  EXPECT_EQ(iso8601::format(traces[1].timestamp), "2025-12-14T08:13:22Z");
  EXPECT_EQ(iso8601::format(traces[3].timestamp), "2025-12-14T08:13:24Z"); // the record line did not move it
  const TraceRecord& t = traces[0];
  EXPECT_EQ(t.provider, ProviderKind::anthropic);
  EXPECT_EQ(t.sessionKey, "s1");
  EXPECT_EQ(t.model, "claude-sonnet-4");
  EXPECT_EQ(t.requestPath, "/anthropic/v1/messages");
  EXPECT_EQ(t.latencyMs, 420);
  EXPECT_FALSE(t.ttftMs);
  EXPECT_EQ(t.statusCode, 200);
  EXPECT_EQ(t.httpMethod, "POST");
  EXPECT_TRUE(t.isStreaming);
  EXPECT_TRUE(t.sanitizedHeaders.empty());
  // No usage member: the prompt's estimate and 120 output tokens.
  EXPECT_EQ(t.usage, TokenUsage(ProviderKind::anthropic, t.canonicalPrompt->estimatedTokens, 0, 0, 120));
  // The second turn is diffed against the first.
  EXPECT_EQ(traces[1].diff.previousBytesCount, static_cast<int64_t>(t.canonicalPrompt->canonicalBytes.size()));
}

TEST(TraceLoaderTest, ProviderInference) {
  struct Case {
    const char* line;
    ProviderKind expected;
  };
  // A named provider decides first, in any letter case, and an unknown name means custom even
  // beside messages. Otherwise the shape counts: system with messages is Anthropic, contents is
  // Gemini, and messages alone is OpenAI even for a claude model. The model name is used when the
  // shape says nothing. The body may stand inside "request" or be the line itself, and a line that
  // fits nothing is still loaded, as custom.
  for (Case c : {Case{R"({"request":{"system":"x","messages":[]}})", ProviderKind::anthropic},
                 Case{R"({"request":{"model":"o4-mini"}})", ProviderKind::openai},
                 Case{R"({"contents":[]})", ProviderKind::gemini},
                 Case{R"({"messages":[],"model":"claude-x"})", ProviderKind::openai},
                 Case{R"({"model":"Claude-3"})", ProviderKind::anthropic},
                 Case{R"({"provider":"Anthropic","model":"x"})", ProviderKind::anthropic},
                 Case{R"({"provider":"acme","messages":[]})", ProviderKind::custom},
                 Case{R"({"model":"llama"})", ProviderKind::custom}, Case{R"([1,2])", ProviderKind::custom}}) {
    TempDir dir;
    write(dir / "in.jsonl", c.line);
    std::vector<TraceRecord> traces = TraceLoader::load(dir / "in.jsonl");
    ASSERT_EQ(traces.size(), 1u) << c.line;
    EXPECT_EQ(traces[0].provider, c.expected) << c.line;
  }
}

TEST(TraceLoaderTest, CassetteUsageAndTiming) {
  TempDir dir;
  const std::string body =
      R"("request":{"model":"claude-sonnet-4","system":"s","messages":[{"role":"user","content":"q"}]})";
  // The first line carries two usage blocks; "usage" must win, giving 10 input tokens and not 999.
  // The second has counts of zero, a numeric time and a model beside the request's own.
  write(
      dir / "in.jsonl",
      "{" + body + R"(,"usage":{"input_tokens":10,"cache_read_input_tokens":30,"output_tokens":4},)" +
          R"("usageMetadata":{"promptTokenCount":999},"timestamp":"2026-01-02T03:04:05.5Z","ttftMs":12,"latencyMs":88.5,"path":"/p/v1/messages"})" +
          "\n" + "{" + body + R"(,"usage":{"input_tokens":0,"output_tokens":0},"timestamp":1767323050,"model":""})" +
          "\n");
  std::vector<TraceRecord> traces = TraceLoader::load(dir / "in.jsonl");
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(traces[0].usage, TokenUsage(ProviderKind::anthropic, 10, 0, 30, 4));
  // The half second of the text form is kept. On the second line a plain number is read as Unix
  // seconds.
  EXPECT_EQ(traces[0].timestamp, at(1767323045.5));
  EXPECT_EQ(traces[0].ttftMs, 12);
  EXPECT_EQ(traces[0].latencyMs, 88.5);
  EXPECT_EQ(traces[0].requestPath, "/p/v1/messages");
  // Only zero counts: the fallback usage; an empty model member is taken as it is.
  EXPECT_EQ(traces[1].usage.outputTokens, 120);
  EXPECT_EQ(traces[1].model, "");
  EXPECT_EQ(traces[1].timestamp, at(1767323050));
}

TEST(TraceLoaderTest, SessionWideBaselineAcrossModels) {
  TempDir dir;
  write(dir / "in.jsonl",
        R"({"sessionKey":"k","request":{"model":"claude-a","system":"s","messages":[{"role":"user","content":"q"}]}})"
        "\n"
        R"({"sessionKey":"k","request":{"model":"claude-b","system":"s","messages":[{"role":"user","content":"q"}]}})"
        "\n"
        // U+2028 inside a string is text, not a line break.
        "{\"sessionKey\":\"other\",\"request\":{\"model\":\"claude-a\",\"system\":\"s\u2028t\",\"messages\":[]}}\n");
  std::vector<TraceRecord> traces = TraceLoader::load(dir / "in.jsonl");
  ASSERT_EQ(traces.size(), 3u);
  // The requests differ in the model alone, so the second turn can only be seen as a switch if the
  // session's baseline is shared across models.
  EXPECT_EQ(traces[1].diff.rootCause, RootCause::modelOrSystemSwitch);
  EXPECT_EQ(traces[2].sessionKey, "other");
  // A new session has nothing to compare with. The three records also show that the separator
  // inside the string did not split its line.
  EXPECT_EQ(traces[2].diff.previousBytesCount, 0);
}

TEST(TraceLoaderTest, CassettesFollowTheTurnAndBaselineRules) {
  TempDir dir;
  write(dir / "in.jsonl",
        R"({"sessionKey":"k","request":{"model":"claude-a","system":"s","messages":[{"role":"user","content":"q"}]}})"
        "\n"
        // A token count between two turns: traced, never the baseline.
        R"({"sessionKey":"k","path":"/anthropic/v1/messages/count_tokens","request":{"model":"claude-a","system":"x",)"
        R"("messages":[]},"usage":{"input_tokens":900}})"
        "\n"
        R"({"sessionKey":"k","request":{"model":"claude-b","system":"r","messages":[]}})"
        "\n"
        R"({"sessionKey":"k","request":{"model":"claude-a","system":"s","messages":[{"role":"user","content":"q"},)"
        R"({"role":"assistant","content":"a"}]}})"
        "\n");
  std::vector<TraceRecord> traces = TraceLoader::load(dir / "in.jsonl");
  ASSERT_EQ(traces.size(), 4u);
  const TraceRecord& counted = traces[1];
  // The path makes the line a token count, so it keeps its model and session but gets no prompt.
  // Its 900 input tokens are dropped, since counting is not a billed turn, and usage and cost are
  // zero.
  EXPECT_FALSE(counted.canonicalPrompt);
  EXPECT_EQ(counted.model, "claude-a");
  EXPECT_EQ(counted.sessionKey, "k");
  EXPECT_EQ(counted.usage.totalPromptTokens(), 0);
  EXPECT_EQ(counted.cost.actualUSD, 0);
  EXPECT_EQ(counted.diff.rootCause, RootCause::cacheHit);
  // claude-b has no turn of its own yet, so it is compared with the session's last real turn, the
  // one from claude-a.
  EXPECT_EQ(traces[2].diff.rootCause, RootCause::modelOrSystemSwitch);
  // claude-a returns after claude-b and is compared with its own last turn.
  EXPECT_EQ(traces[3].diff.rootCause, RootCause::cacheHit);
  // The baseline is the first line: the previous size is that turn's size, and all of it is shared
  // because the new turn only adds a message.
  EXPECT_EQ(traces[3].diff.previousBytesCount, traces[0].diff.currentBytesCount);
  EXPECT_EQ(traces[3].diff.sharedPrefixBytes, traces[0].diff.currentBytesCount);
}

TEST(TraceLoaderTest, RealClientTurnsLoadAndReplayWithTheLiveDiagnoses) {
  // The same request sequences the proxy test records, as cassettes: an
  // imported or replayed session is diagnosed as a live one.
  const std::vector<testing::AgentTurn> turns = testing::loadAgentTurns();
  std::string lines;
  for (size_t i = 0; i < turns.size(); ++i) {
    const testing::AgentTurn& turn = turns[i];
    const TokenUsage& u = turn.usage;
    // The counts are written in the wire form of each provider. Anthropic lists cache reads and
    // writes beside the input tokens, while the other form nests the cached tokens as a detail of
    // the input count.
    nlohmann::json usage;
    if (turn.provider == ProviderKind::anthropic) {
      usage = {{"input_tokens", u.rawInputTokens},
               {"cache_creation_input_tokens", u.cacheCreationTokens},
               {"cache_read_input_tokens", u.cacheReadTokens},
               {"output_tokens", u.outputTokens}};
    } else {
      usage = {{"input_tokens", u.rawInputTokens},
               {"output_tokens", u.outputTokens},
               {"input_tokens_details", {{"cached_tokens", u.cacheReadTokens}}}};
    }
    // Times are 2 seconds apart in corpus order, so the replay, which sorts by time, keeps the
    // turns at the same indexes as the corpus.
    nlohmann::json cassette = {{"provider", std::string(turn.provider.rawValue())},
                               {"requestPath", turn.routedPath()},
                               {"timestamp", 1767323000 + 2 * static_cast<int64_t>(i)},
                               {"request", nlohmann::json::parse(turn.body)},
                               {"usage", usage}};
    lines += cassette.dump() + "\n";
  }
  TempDir dir;
  write(dir / "agents.jsonl", lines);
  const std::vector<TraceRecord> traces = TraceLoader::load(dir / "agents.jsonl");
  ASSERT_EQ(traces.size(), turns.size());
  for (size_t i = 0; i < turns.size(); ++i) {
    // Equality here shows that no count was lost on the way through the provider's own field
    // names.
    EXPECT_EQ(traces[i].usage, turns[i].usage) << turns[i].file;
    // A turn that read from the cache proves that its prefix matched, so any other diagnosis would
    // be wrong. Turns without reads give no such proof and are skipped.
    if (!turns[i].readFromCache())
      continue;
    EXPECT_EQ(traces[i].diff.rootCause, RootCause::cacheHit)
        << turns[i].file << " at " << traces[i].diff.divergentJsonPath.value_or("-");
    EXPECT_EQ(traces[i].cost.wastedUSD, 0) << turns[i].file;
  }

  // With every fix off the replay diagnoses the turns again from their prompts, and it has to
  // agree with the recorded hits just as the loader did.
  const ShadowReplayReport replay = ShadowReplayEngine::simulate(traces, {false, false, false, std::nullopt});
  ASSERT_EQ(replay.turns.size(), turns.size());
  for (size_t i = 0; i < turns.size(); ++i) {
    if (turns[i].readFromCache()) {
      EXPECT_EQ(replay.turns[i].simulatedRootCause, RootCause::cacheHit) << turns[i].file;
    }
  }
}

} // namespace
} // namespace quillbrook
