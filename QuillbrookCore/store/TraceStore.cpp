#include "store/TraceStore.h"

#include "analysis/CostCalculator.h"
#include "analysis/ModelTurn.h"
#include "analysis/RootCause.h"
#include "analysis/StoredJSONText.h"
#include "analysis/TokenUsage.h"
#include "store/PIIRedactor.h"
#include "support/StrictJSON.h"
#include "support/Text.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace quillbrook {

// ---- errors ----

TraceStoreError::TraceStoreError(Kind kind, ErrorKind errorKind, std::string detail)
    : Error(errorKind, std::move(detail)), kind_(kind) {}

TraceStoreError TraceStoreError::openFailed(std::string detail) {
  return TraceStoreError(Kind::openFailed, errors::sqliteOpen, std::move(detail));
}
TraceStoreError TraceStoreError::prepareFailed(std::string detail) {
  return TraceStoreError(Kind::prepareFailed, errors::sqlitePrepare, std::move(detail));
}
TraceStoreError TraceStoreError::stepFailed(std::string detail) {
  return TraceStoreError(Kind::stepFailed, errors::sqliteStep, std::move(detail));
}
TraceStoreError TraceStoreError::encodingFailed(std::string detail) {
  return TraceStoreError(Kind::encodingFailed, errors::storeEncoding, std::move(detail));
}

namespace {

// A stored prompt is megabytes: 64 KiB pages write it to the log in a
// sixteenth of the calls 4 KiB pages take, and a small trace fits one page
// (the size applies to a new file only; an existing one keeps its own). The
// cache holds a batch of small traces whole, so no page is written to the log
// before the commit and again at it.
constexpr const char* kSchemaScript = R"SQL(PRAGMA page_size=65536;
PRAGMA journal_mode=WAL;
PRAGMA synchronous=NORMAL;
PRAGMA busy_timeout=5000;
PRAGMA cache_size=-16384;
PRAGMA foreign_keys=ON;
CREATE TABLE IF NOT EXISTS traces (
  id TEXT PRIMARY KEY,
  timestamp REAL NOT NULL,
  provider TEXT NOT NULL,
  model TEXT NOT NULL,
  session_key TEXT NOT NULL,
  http_method TEXT NOT NULL,
  request_path TEXT NOT NULL,
  status_code INTEGER NOT NULL,
  is_streaming INTEGER NOT NULL,
  ttft_ms REAL,
  latency_ms REAL NOT NULL,
  raw_input_tokens INTEGER NOT NULL,
  uncached_input_tokens INTEGER NOT NULL,
  cache_creation_tokens INTEGER NOT NULL,
  cache_read_tokens INTEGER NOT NULL,
  output_tokens INTEGER NOT NULL,
  total_prompt_tokens INTEGER NOT NULL,
  actual_usd REAL NOT NULL,
  saved_usd REAL NOT NULL,
  wasted_usd REAL NOT NULL,
  uncached_baseline_usd REAL NOT NULL,
  root_cause TEXT NOT NULL,
  first_divergent_byte_offset INTEGER,
  divergent_json_path TEXT,
  before_snippet TEXT,
  after_snippet TEXT,
  shared_prefix_bytes INTEGER NOT NULL,
  previous_bytes_count INTEGER NOT NULL,
  current_bytes_count INTEGER NOT NULL,
  expected_cacheable_tokens INTEGER NOT NULL,
  fix_suggestion TEXT NOT NULL,
  canonical_prompt_json BLOB,
  sanitized_headers_json TEXT NOT NULL,
  streamed_prompt_json BLOB
);
CREATE INDEX IF NOT EXISTS idx_traces_session_time ON traces(provider, session_key, timestamp DESC);
CREATE INDEX IF NOT EXISTS idx_traces_model_session_time ON traces(provider, model, session_key, timestamp DESC);
CREATE INDEX IF NOT EXISTS idx_traces_timestamp ON traces(timestamp DESC);
CREATE INDEX IF NOT EXISTS idx_traces_root_cause ON traces(root_cause);
)SQL";

constexpr size_t kKeptPromptCapacity = size_t{8} << 20;

// Every reader takes the prompt through these: whichever of the two columns
// is set, or the first alone in a file opened read-only from before the second.
const char* promptColumn(bool streamedColumn) {
  return streamedColumn ? "coalesce(canonical_prompt_json, streamed_prompt_json)" : "canonical_prompt_json";
}
const char* promptPresent(bool streamedColumn) {
  return streamedColumn ? "(canonical_prompt_json IS NOT NULL OR streamed_prompt_json IS NOT NULL)"
                        : "canonical_prompt_json IS NOT NULL";
}

// The log is copied into the file, and both are synced, once it holds this
// much: SQLite's own threshold with its default 4 KiB pages.
constexpr int64_t kCheckpointLogBytes = int64_t{4} << 20;

constexpr const char* kInsertSQL =
    "INSERT OR REPLACE INTO traces (id, timestamp, provider, model, session_key, http_method, request_path, "
    "status_code, is_streaming, ttft_ms, latency_ms, raw_input_tokens, uncached_input_tokens, "
    "cache_creation_tokens, cache_read_tokens, output_tokens, total_prompt_tokens, actual_usd, saved_usd, "
    "wasted_usd, uncached_baseline_usd, root_cause, first_divergent_byte_offset, divergent_json_path, "
    "before_snippet, after_snippet, shared_prefix_bytes, previous_bytes_count, current_bytes_count, "
    "expected_cacheable_tokens, fix_suggestion, canonical_prompt_json, sanitized_headers_json, "
    "streamed_prompt_json) VALUES ("
    "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";

// The first 29 of the 31 columns a fetch reads (the two token totals are
// derived, never read); the prompt and the headers follow.
constexpr const char* kFetchColumnsBeforePrompt =
    "id, timestamp, provider, model, session_key, http_method, request_path, status_code, is_streaming, "
    "ttft_ms, latency_ms, raw_input_tokens, cache_creation_tokens, cache_read_tokens, output_tokens, "
    "actual_usd, saved_usd, wasted_usd, uncached_baseline_usd, root_cause, first_divergent_byte_offset, "
    "divergent_json_path, before_snippet, after_snippet, shared_prefix_bytes, previous_bytes_count, "
    "current_bytes_count, expected_cacheable_tokens, fix_suggestion, ";

// Without prompts the large columns are left unread: they sit last in the
// row, so nothing before them touches the row's overflow pages.
std::string fetchColumns(bool streamedColumn, bool includePrompts) {
  std::string columns = kFetchColumnsBeforePrompt;
  if (includePrompts) {
    columns += promptColumn(streamedColumn);
    columns += ", sanitized_headers_json";
  } else {
    columns += "NULL, NULL";
  }
  return columns;
}

// Newest first; rows stored before requests were told apart from model turns
// can hold a prompt for a token count, which is skipped.
std::string queryPromptSQL(bool streamedColumn, bool sameModel) {
  std::string sql = "SELECT ";
  sql += promptColumn(streamedColumn);
  sql += ", http_method, request_path FROM traces\nWHERE provider = ? AND ";
  if (sameModel)
    sql += "model = ? AND ";
  sql += "session_key = ? AND ";
  sql += promptPresent(streamedColumn);
  sql += "\nORDER BY timestamp DESC;";
  return sql;
}

std::string errorMessage(sqlite3* db) {
  const char* message = sqlite3_errmsg(db);
  return message ? message : "Unknown SQLite error";
}

// Finalizes on every path.
struct Statement {
  sqlite3_stmt* handle = nullptr;
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(handle); }
};

void prepare(sqlite3* db, const std::string& sql, Statement& statement) {
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement.handle, nullptr) != SQLITE_OK) {
    std::string message = errorMessage(db);
    sqlite3_finalize(statement.handle);
    statement.handle = nullptr;
    throw TraceStoreError::prepareFailed(message);
  }
}

void checkBind(sqlite3* db, int result) {
  if (result != SQLITE_OK)
    throw TraceStoreError::stepFailed(errorMessage(db));
}

// Texts are bound with their byte length, so a U+0000 inside is kept.
void bindText(sqlite3* db, sqlite3_stmt* statement, int index, std::string_view text) {
  checkBind(db, sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

// For a text that outlives the statement's step: SQLite reads it in place, no copy.
void bindStaticText(sqlite3* db, sqlite3_stmt* statement, int index, std::string_view text) {
  checkBind(db, sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
}

void bindOptionalText(sqlite3* db, sqlite3_stmt* statement, int index, const std::optional<std::string>& text) {
  if (text)
    bindText(db, statement, index, *text);
  else
    checkBind(db, sqlite3_bind_null(statement, index));
}

std::optional<std::string> columnText(sqlite3_stmt* statement, int index) {
  if (sqlite3_column_type(statement, index) == SQLITE_NULL)
    return std::nullopt;
  const unsigned char* text = sqlite3_column_text(statement, index);
  int bytes = sqlite3_column_bytes(statement, index);
  if (!text)
    return std::string();
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(bytes));
}

std::string columnTextOr(sqlite3_stmt* statement, int index, std::string_view fallback) {
  auto text = columnText(statement, index);
  return text ? std::move(*text) : std::string(fallback);
}

// The raw bytes of a text or blob column; empty for NULL.
std::string_view columnBytes(sqlite3_stmt* statement, int index) {
  const void* data = sqlite3_column_blob(statement, index);
  int bytes = sqlite3_column_bytes(statement, index);
  if (!data || bytes <= 0)
    return {};
  return std::string_view(static_cast<const char*>(data), static_cast<size_t>(bytes));
}

Timestamp timestampFromSeconds(double seconds) { return timestamp::fromUnixSeconds(seconds).value_or(Timestamp{}); }

std::shared_ptr<const CanonicalPrompt> decodePrompt(std::string_view bytes) {
  if (bytes.empty())
    return nullptr;
  try {
    return std::make_shared<const CanonicalPrompt>(canonicalPromptFromJSON(strictjson::parseText(bytes)));
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::map<std::string, std::string> decodeHeaders(std::string_view text) {
  std::map<std::string, std::string> headers;
  if (text.empty() || !text::isValidUTF8(text))
    return headers;
  try {
    nlohmann::json json = strictjson::parseText(text);
    if (!json.is_object())
      return {};
    for (const auto& [name, value] : json.items()) {
      if (!value.is_string())
        return {};
      headers.emplace(name, value.get<std::string>());
    }
  } catch (const std::exception&) {
    return {};
  }
  return headers;
}

int64_t clampedStatus(int64_t status) {
  return std::clamp<int64_t>(status, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
}

// One row of a fetch (columns as fetchColumns lists them), with the tolerant
// defaults for NULLs and texts that are no raw value.
TraceRecord decodeRow(sqlite3_stmt* s) {
  TraceRecord record;
  auto idText = columnText(s, 0);
  auto id = idText ? UUID::parse(*idText) : std::nullopt;
  record.id = id ? *id : UUID::random();
  record.timestamp = timestampFromSeconds(sqlite3_column_double(s, 1));
  auto providerText = columnText(s, 2);
  record.provider = ProviderKind::custom;
  if (providerText)
    if (auto provider = ProviderKind::fromRawValue(*providerText))
      record.provider = *provider;
  record.model = columnTextOr(s, 3, "unknown");
  record.sessionKey = columnTextOr(s, 4, "default");
  record.httpMethod = columnTextOr(s, 5, "POST");
  record.requestPath = columnTextOr(s, 6, "/");
  record.statusCode = clampedStatus(sqlite3_column_int64(s, 7));
  record.isStreaming = sqlite3_column_int64(s, 8) != 0;
  if (sqlite3_column_type(s, 9) != SQLITE_NULL)
    record.ttftMs = sqlite3_column_double(s, 9);
  record.latencyMs = sqlite3_column_double(s, 10);
  record.usage = TokenUsage(record.provider, sqlite3_column_int64(s, 11), sqlite3_column_int64(s, 12),
                            sqlite3_column_int64(s, 13), sqlite3_column_int64(s, 14));
  record.cost.pricing = CostCalculator::pricing(record.model, record.provider);
  record.cost.actualUSD = sqlite3_column_double(s, 15);
  record.cost.savedUSD = sqlite3_column_double(s, 16);
  record.cost.wastedUSD = sqlite3_column_double(s, 17);
  record.cost.uncachedBaselineUSD = sqlite3_column_double(s, 18);
  auto causeText = columnText(s, 19);
  record.diff.rootCause = RootCause::cacheHit;
  if (causeText)
    if (auto cause = RootCause::fromRawValue(*causeText))
      record.diff.rootCause = *cause;
  if (sqlite3_column_type(s, 20) != SQLITE_NULL)
    record.diff.firstDivergentByteOffset = sqlite3_column_int64(s, 20);
  record.diff.divergentJsonPath = columnText(s, 21);
  record.diff.beforeSnippet = columnText(s, 22);
  record.diff.afterSnippet = columnText(s, 23);
  record.diff.sharedPrefixBytes = sqlite3_column_int64(s, 24);
  record.diff.previousBytesCount = sqlite3_column_int64(s, 25);
  record.diff.currentBytesCount = sqlite3_column_int64(s, 26);
  record.diff.expectedCacheableTokens = sqlite3_column_int64(s, 27);
  record.diff.fixSuggestion = columnTextOr(s, 28, "");
  record.canonicalPrompt = decodePrompt(columnBytes(s, 29));
  record.sanitizedHeaders = decodeHeaders(columnBytes(s, 30));
  return record;
}

// Creates each missing folder with mode 0700 (the database holds whole prompts).
void createPrivateDirectories(const std::filesystem::path& folder) {
  if (folder.empty())
    return;
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec))
    return;
  createPrivateDirectories(folder.parent_path() == folder ? std::filesystem::path() : folder.parent_path());
  if (::mkdir(folder.c_str(), 0700) != 0) {
    int error = errno;
    if (error == EEXIST && std::filesystem::is_directory(folder, ec))
      return;
    throw std::filesystem::filesystem_error("cannot create directory", folder,
                                            std::error_code(error, std::generic_category()));
  }
}

// A new database file is created 0600 before SQLite opens it; SQLite gives
// the -wal and -shm files the database file's mode.
void createPrivateFile(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0)
    ::close(fd);
  // Any failure (the file exists, or cannot be made) is left to sqlite3_open_v2 to report.
}

// Narrows a file or folder this user owns to `mode`; one owned by someone
// else, or missing, is left alone.
void restrictToOwner(const std::filesystem::path& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0777) != mode)
    ::chmod(path.c_str(), mode);
}

} // namespace

// ---- connection ----

struct TraceStore::SQLiteConnectionBox {
  sqlite3* handle = nullptr;
  explicit SQLiteConnectionBox(sqlite3* h) : handle(h) {}
  SQLiteConnectionBox(const SQLiteConnectionBox&) = delete;
  SQLiteConnectionBox& operator=(const SQLiteConnectionBox&) = delete;
  ~SQLiteConnectionBox() {
    if (handle)
      sqlite3_close_v2(handle);
  }
};

// Copies the log into the database file on a thread of its own, so the syncs
// this takes are not paid by the insert that filled the log. A checkpoint
// never blocks a writer; it runs when a commit leaves the log at the threshold.
class TraceStore::Checkpointer {
public:
  Checkpointer(sqlite3* connection, int frames) : db_(connection), frames_(frames) {
    thread_ = std::thread([this] { run(); });
  }
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;
  ~Checkpointer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    sqlite3_close_v2(db_);
  }

  // Installed on the writing connection in place of SQLite's own checkpoint after commit.
  static int afterCommit(void* self, sqlite3* writer, const char* name, int framesInLog) {
    auto* checkpointer = static_cast<Checkpointer*>(self);
    if (framesInLog >= 16 * checkpointer->frames_) {
      // Commits that follow each other closely can keep the thread from ever
      // reaching the log's end, and the log only starts over from an end
      // reached; the writer then copies it itself, as SQLite does by default.
      sqlite3_wal_checkpoint_v2(writer, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    } else if (framesInLog >= checkpointer->frames_) {
      {
        std::lock_guard lock(checkpointer->mutex_);
        checkpointer->due_ = true;
      }
      checkpointer->wake_.notify_one();
    }
    return SQLITE_OK;
  }

private:
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [&] { return due_ || stopping_; });
      if (stopping_)
        return;
      due_ = false;
      lock.unlock();
      // A busy log is copied as far as it can be; the next commit asks again.
      sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      lock.lock();
    }
  }

  sqlite3* db_;
  const int frames_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool due_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

std::filesystem::path TraceStore::defaultDatabaseURL() {
  const char* home = std::getenv("HOME");
  std::filesystem::path base = (home && *home) ? std::filesystem::path(home) : std::filesystem::path(".");
  return base / ".quillbrook" / "traces.sqlite";
}

TraceStore::TraceStore(std::filesystem::path databaseURL) : databaseURL_(std::move(databaseURL)) {
  createPrivateDirectories(databaseURL_.parent_path());
  createPrivateFile(databaseURL_);
  // Files made by an earlier version may be readable by everyone. The folder
  // is narrowed only when it is the store's own: a database kept in a project
  // or shared folder must not change who may list that folder.
  std::error_code ec;
  if (std::filesystem::equivalent(databaseURL_.parent_path(), defaultDatabaseURL().parent_path(), ec))
    restrictToOwner(databaseURL_.parent_path(), 0700);
  for (const char* suffix : {"", "-wal", "-shm"})
    restrictToOwner(databaseURL_.string() + suffix, 0600);

  sqlite3* db = nullptr;
  int result = sqlite3_open_v2(databaseURL_.c_str(), &db,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (result != SQLITE_OK || !db) {
    std::string detail = db ? errorMessage(db) : "Unknown SQLite error (" + std::to_string(result) + ")";
    if (db)
      sqlite3_close_v2(db);
    throw TraceStoreError::openFailed(detail);
  }
  connectionBox_ = std::make_unique<SQLiteConnectionBox>(db);
  // The script sets the same timeout, but only after its first statement; a
  // second process opening the file at the same moment must wait, not fail.
  sqlite3_busy_timeout(db, 5000);
  runSchemaScript(db); // on failure the box closes the connection
  addStreamedPromptColumn(db);
  // Deleted rows are overwritten with zeros, whatever SQLite's build default.
  executeSQL(db, "PRAGMA secure_delete=ON;");
  startCheckpointer(db);
}

// Without a second connection the writer checkpoints after its commits, as SQLite does by default.
void TraceStore::startCheckpointer(sqlite3* db) {
  int pageSize = 0;
  {
    Statement statement;
    prepare(db, "PRAGMA page_size;", statement);
    if (sqlite3_step(statement.handle) == SQLITE_ROW)
      pageSize = sqlite3_column_int(statement.handle, 0);
  }
  sqlite3* other = nullptr;
  if (pageSize <= 0 || sqlite3_open_v2(databaseURL_.c_str(), &other, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX,
                                       nullptr) != SQLITE_OK) {
    sqlite3_close_v2(other);
    return;
  }
  // A connection checkpoints a log only once it has read through it.
  if (sqlite3_exec(other, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(other);
    return;
  }
  const auto frames = static_cast<int>(std::max<int64_t>(1, kCheckpointLogBytes / pageSize));
  try {
    checkpointer_ = std::make_unique<Checkpointer>(other, frames);
  } catch (const std::system_error&) {
    sqlite3_close_v2(other);
    return;
  }
  sqlite3_wal_hook(db, &Checkpointer::afterCommit, checkpointer_.get());
}

namespace {

// False also when the table cannot be read; the query that reads it then says why.
bool hasColumn(sqlite3* db, std::string_view table, std::string_view column) {
  Statement statement;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM pragma_table_info(?) WHERE name = ?;", -1, &statement.handle, nullptr) !=
      SQLITE_OK)
    return false;
  if (sqlite3_bind_text64(statement.handle, 1, table.data(), table.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
          SQLITE_OK ||
      sqlite3_bind_text64(statement.handle, 2, column.data(), column.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
          SQLITE_OK)
    return false;
  return sqlite3_step(statement.handle) == SQLITE_ROW;
}

} // namespace

// A file made before the column holds every prompt in canonical_prompt_json;
// adding a column rewrites no row. Checked again inside the transaction, as
// another process may add it first.
void TraceStore::addStreamedPromptColumn(sqlite3* db) {
  if (!hasColumn(db, "traces", "streamed_prompt_json"))
    inTransactionLocked(db, [&] {
      if (!hasColumn(db, "traces", "streamed_prompt_json"))
        executeSQL(db, "ALTER TABLE traces ADD COLUMN streamed_prompt_json BLOB;");
    });
  streamedPromptColumn_ = true;
}

bool TraceStore::streamedPromptColumnLocked(sqlite3* db) {
  // Only a store opened read-only can lack it, and another process may add it meanwhile.
  if (!streamedPromptColumn_)
    streamedPromptColumn_ = hasColumn(db, "traces", "streamed_prompt_json");
  return streamedPromptColumn_;
}

// While a new file is still in rollback-journal mode, two connections running
// the script at once can meet where SQLite refuses to wait (one holds a read
// lock and wants to write while the other waits for it): it answers "database
// is locked" at once. The script only creates what is missing, so it is run
// again until it passes or the 5 s that the busy timeout allows are spent.
void TraceStore::runSchemaScript(sqlite3* db) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000);
  while (true) {
    char* message = nullptr;
    int result = sqlite3_exec(db, kSchemaScript, nullptr, nullptr, &message);
    std::string detail = message ? message : "SQLite error " + std::to_string(result);
    sqlite3_free(message);
    if (result == SQLITE_OK)
      return;
    if ((result & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline)
      throw TraceStoreError::stepFailed(detail);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

namespace {

sqlite3* openReadOnly(const char* name, int extraFlags) {
  sqlite3* db = nullptr;
  int result = sqlite3_open_v2(name, &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX | extraFlags, nullptr);
  if (result != SQLITE_OK || !db) {
    std::string detail = db ? errorMessage(db) : "Unknown SQLite error (" + std::to_string(result) + ")";
    if (db)
      sqlite3_close_v2(db);
    throw TraceStoreError::openFailed(detail);
  }
  sqlite3_busy_timeout(db, 5000);
  // A generated column can make a file of a few kilobytes yield values of a
  // gigabyte; past the limit SQLite fails the step instead of building them.
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, static_cast<int>(TraceStore::kMaxReadOnlyValueBytes));
  return db;
}

// The first read is where a reader of a WAL database creates its -shm file.
int firstRead(sqlite3* db) {
  return sqlite3_exec(db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
}

// "file:" URI of an absolute path, every byte that a URI treats specially escaped.
std::string fileURI(const std::filesystem::path& path, std::string_view query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (char byte : std::filesystem::absolute(path).string()) {
    const auto c = static_cast<unsigned char>(byte);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (plain || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  uri += query;
  return uri;
}

} // namespace

TraceStore::TraceStore(std::filesystem::path databaseURL, ReadOnly) : databaseURL_(std::move(databaseURL)) {
  sqlite3* db = openReadOnly(databaseURL_.c_str(), 0);
  const int primary = firstRead(db) & 0xff;
  if (primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN) {
    // A WAL database in a folder this process cannot write to (a CI checkout,
    // a mounted share): SQLite cannot create the -shm file that even a reader
    // needs. Opened as immutable it needs none, but it then ignores the -wal
    // file too, so a log that still holds rows must not be skipped silently.
    sqlite3_close_v2(db);
    std::error_code ec;
    const auto walSize = std::filesystem::file_size(databaseURL_.string() + "-wal", ec);
    if (!ec && walSize > 0)
      throw TraceStoreError::openFailed("The write-ahead log " + databaseURL_.string() +
                                        "-wal holds rows that cannot be read without write access to its folder");
    db = openReadOnly(fileURI(databaseURL_, "?immutable=1").c_str(), SQLITE_OPEN_URI);
  }
  // Any other failure (not a database, say) is reported by the first query, as for any store.
  connectionBox_ = std::make_unique<SQLiteConnectionBox>(db);
}

TraceStore::~TraceStore() {
  if (checkpointer_ && connectionBox_ && connectionBox_->handle)
    sqlite3_wal_hook(connectionBox_->handle, nullptr, nullptr);
}

bool TraceStore::hasTraceTable() {
  std::lock_guard lock(mutex_);
  sqlite3* db = connection();
  Statement statement;
  prepare(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?;", statement);
  bindText(db, statement.handle, 1, "traces");
  int result = sqlite3_step(statement.handle);
  if (result == SQLITE_ROW)
    return true;
  if (result == SQLITE_DONE)
    return false;
  throw TraceStoreError::stepFailed(errorMessage(db));
}

sqlite3* TraceStore::connection() {
  if (!connectionBox_ || !connectionBox_->handle)
    throw TraceStoreError::openFailed("Database closed");
  return connectionBox_->handle;
}

void TraceStore::executeSQL(sqlite3* db, const char* sql) {
  char* message = nullptr;
  int result = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  if (result != SQLITE_OK) {
    std::string detail = message ? message : "SQLite error " + std::to_string(result);
    sqlite3_free(message);
    throw TraceStoreError::stepFailed(detail);
  }
  sqlite3_free(message);
}

std::string TraceStore::journalMode() {
  std::lock_guard lock(mutex_);
  sqlite3* db = connection();
  Statement statement;
  prepare(db, "PRAGMA journal_mode;", statement);
  if (sqlite3_step(statement.handle) == SQLITE_ROW && sqlite3_column_type(statement.handle, 0) == SQLITE_TEXT)
    return *columnText(statement.handle, 0);
  throw TraceStoreError::stepFailed(errorMessage(db));
}

// ---- writing ----

void TraceStore::insert(const TraceRecord& record) { insertBatch({record}); }

void TraceStore::insertBatch(const std::vector<TraceRecord>& records) { insertPrepared(rowsToWrite(records)); }

void TraceStore::insertPrepared(const std::vector<PreparedRow>& rows) {
  std::lock_guard lock(mutex_);
  sqlite3* db = connection();
  if (rows.empty())
    return;
  // A streamed prompt is written after its row is inserted: both in one transaction.
  if (rows.size() == 1 && !rows.front().streamedPromptBytes) {
    writeRowsLocked(db, rows);
    return;
  }
  inTransactionLocked(db, [&] { writeRowsLocked(db, rows); });
}

TraceStore::PreparedRow TraceStore::rowToWrite(const TraceRecord& original, bool withPromptText) {
  PreparedRow row{PIIRedactor::redactSecretsInTrace(original), {}, {}, std::nullopt, std::nullopt};
  row.idText = row.record.id.uuidString();
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& [name, value] : row.record.sanitizedHeaders)
    headers[name] = value;
  row.headersText = strictjson::dumpCompact(headers);
  if (const auto& prompt = row.record.canonicalPrompt) {
    if (prompt->canonicalBytes.size() > TraceStore::kStreamedPromptBytes) {
      row.streamedPromptBytes = storedJSONTextSize(*prompt);
    } else if (withPromptText) {
      row.promptText.emplace();
      appendStoredJSONText(*row.promptText, *prompt); // same bytes as the tree writer, without the tree
    }
  }
  return row;
}

TraceStore::PreparedRow TraceStore::prepareRow(const TraceRecord& record) { return rowToWrite(record, true); }

std::vector<TraceStore::PreparedRow> TraceStore::rowsToWrite(const std::vector<TraceRecord>& records) {
  std::vector<PreparedRow> rows;
  rows.reserve(records.size());
  for (const TraceRecord& record : records)
    rows.push_back(rowToWrite(record, false));
  return rows;
}

void TraceStore::inTransactionLocked(sqlite3* db, const std::function<void()>& work) {
  executeSQL(db, "BEGIN IMMEDIATE TRANSACTION;");
  auto rollback = [&] { sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr); }; // its own failure is ignored
  try {
    work();
  } catch (...) {
    rollback();
    throw;
  }
  char* message = nullptr;
  int result = sqlite3_exec(db, "COMMIT;", nullptr, nullptr, &message);
  if (result != SQLITE_OK) {
    std::string detail = message ? message : "SQLite error " + std::to_string(result);
    sqlite3_free(message);
    rollback();
    throw TraceStoreError::stepFailed(detail);
  }
  sqlite3_free(message);
}

void TraceStore::replaceSessions(const std::vector<std::string>& sessionKeys, const std::vector<TraceRecord>& records) {
  const std::vector<PreparedRow> rows = rowsToWrite(records);
  std::lock_guard lock(mutex_);
  sqlite3* db = connection();
  inTransactionLocked(db, [&] {
    if (!sessionKeys.empty()) {
      std::string sql = "DELETE FROM traces WHERE session_key IN (?";
      for (size_t i = 1; i < sessionKeys.size(); ++i)
        sql += ", ?";
      sql += ");";
      Statement statement;
      prepare(db, sql, statement);
      // Rows hold the redacted key, so the keys are matched in that form.
      std::vector<std::string> storedKeys;
      storedKeys.reserve(sessionKeys.size());
      for (const std::string& key : sessionKeys)
        storedKeys.push_back(PIIRedactor::redactSecretsOnly(key));
      for (size_t i = 0; i < storedKeys.size(); ++i)
        bindText(db, statement.handle, static_cast<int>(i + 1), storedKeys[i]);
      if (sqlite3_step(statement.handle) != SQLITE_DONE)
        throw TraceStoreError::stepFailed(errorMessage(db));
    }
    writeRowsLocked(db, rows);
  });
}

// Writes one row per record with no transaction of its own; the caller owns it.
void TraceStore::writeRowsLocked(sqlite3* db, const std::vector<PreparedRow>& rows) {
  // Declared before the statement so it outlives it: the prompt is bound in place.
  std::string& promptBytes = promptText_;
  struct ReleaseHugeBuffer {
    std::string& text;
    ~ReleaseHugeBuffer() {
      text.clear();
      if (text.capacity() > kKeptPromptCapacity)
        std::string().swap(text); // keep a few megabytes between batches, not the largest prompt ever seen
    }
  } release{promptBytes};
  Statement statement;
  prepare(db, kInsertSQL, statement);
  sqlite3_stmt* s = statement.handle;
  for (const PreparedRow& row : rows) {
    const TraceRecord& record = row.record;
    promptBytes.clear();
    if (record.canonicalPrompt && !row.streamedPromptBytes && !row.promptText)
      appendStoredJSONText(promptBytes, *record.canonicalPrompt); // same bytes as the tree writer, without the tree
    const std::string& promptText = row.promptText ? *row.promptText : promptBytes;

    const TokenUsage& usage = record.usage;
    const PrefixDiffResult& diff = record.diff;
    bindText(db, s, 1, row.idText);
    checkBind(db, sqlite3_bind_double(s, 2, timestamp::toUnixSeconds(record.timestamp)));
    bindText(db, s, 3, record.provider.rawValue());
    bindText(db, s, 4, record.model);
    bindText(db, s, 5, record.sessionKey);
    bindText(db, s, 6, record.httpMethod);
    bindText(db, s, 7, record.requestPath);
    checkBind(db, sqlite3_bind_int(s, 8, static_cast<int>(clampedStatus(record.statusCode))));
    checkBind(db, sqlite3_bind_int(s, 9, record.isStreaming ? 1 : 0));
    if (record.ttftMs)
      checkBind(db, sqlite3_bind_double(s, 10, *record.ttftMs));
    else
      checkBind(db, sqlite3_bind_null(s, 10));
    checkBind(db, sqlite3_bind_double(s, 11, record.latencyMs));
    checkBind(db, sqlite3_bind_int64(s, 12, usage.rawInputTokens));
    checkBind(db, sqlite3_bind_int64(s, 13, usage.uncachedInputTokens()));
    checkBind(db, sqlite3_bind_int64(s, 14, usage.cacheCreationTokens));
    checkBind(db, sqlite3_bind_int64(s, 15, usage.cacheReadTokens));
    checkBind(db, sqlite3_bind_int64(s, 16, usage.outputTokens));
    checkBind(db, sqlite3_bind_int64(s, 17, usage.totalPromptTokens()));
    checkBind(db, sqlite3_bind_double(s, 18, record.cost.actualUSD));
    checkBind(db, sqlite3_bind_double(s, 19, record.cost.savedUSD));
    checkBind(db, sqlite3_bind_double(s, 20, record.cost.wastedUSD));
    checkBind(db, sqlite3_bind_double(s, 21, record.cost.uncachedBaselineUSD));
    bindText(db, s, 22, diff.rootCause.rawValue());
    if (diff.firstDivergentByteOffset)
      checkBind(db, sqlite3_bind_int64(s, 23, *diff.firstDivergentByteOffset));
    else
      checkBind(db, sqlite3_bind_null(s, 23));
    bindOptionalText(db, s, 24, diff.divergentJsonPath);
    bindOptionalText(db, s, 25, diff.beforeSnippet);
    bindOptionalText(db, s, 26, diff.afterSnippet);
    checkBind(db, sqlite3_bind_int64(s, 27, diff.sharedPrefixBytes));
    checkBind(db, sqlite3_bind_int64(s, 28, diff.previousBytesCount));
    checkBind(db, sqlite3_bind_int64(s, 29, diff.currentBytesCount));
    checkBind(db, sqlite3_bind_int64(s, 30, diff.expectedCacheableTokens));
    bindText(db, s, 31, diff.fixSuggestion);
    if (promptText.empty())
      checkBind(db, sqlite3_bind_null(s, 32));
    else
      checkBind(db, sqlite3_bind_blob64(s, 32, promptText.data(), promptText.size(), SQLITE_STATIC));
    bindStaticText(db, s, 33, row.headersText);
    if (row.streamedPromptBytes)
      checkBind(db, sqlite3_bind_zeroblob64(s, 34, *row.streamedPromptBytes));
    else
      checkBind(db, sqlite3_bind_null(s, 34));

    if (sqlite3_step(s) != SQLITE_DONE)
      throw TraceStoreError::stepFailed(errorMessage(db)); // read before ROLLBACK replaces it
    const sqlite3_int64 rowID = sqlite3_last_insert_rowid(db);
    // The buffers are refilled next turn: let no binding point into them meanwhile.
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    if (row.streamedPromptBytes)
      writeStreamedPrompt(db, rowID, *record.canonicalPrompt, *row.streamedPromptBytes);
  }
}

// Fills the zero-filled last column of a row just inserted with the prompt's
// stored text, one piece at a time.
void TraceStore::writeStreamedPrompt(sqlite3* db, int64_t rowID, const CanonicalPrompt& prompt, size_t bytes) {
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db, "main", "traces", "streamed_prompt_json", rowID, 1, &blob) != SQLITE_OK) {
    std::string message = errorMessage(db);
    sqlite3_blob_close(blob);
    throw TraceStoreError::stepFailed(message);
  }
  struct Close {
    sqlite3_blob* blob;
    ~Close() { sqlite3_blob_close(blob); }
  } close{blob};
  // The row's value was bound with this length, so it is within SQLite's limit and an int.
  size_t at = 0;
  const size_t written = writeStoredJSONText(prompt, kStoredTextPieceBytes, [&](std::string_view piece) {
    if (piece.size() > bytes - at)
      throw TraceStoreError::stepFailed("The stored prompt text came out longer than measured");
    if (sqlite3_blob_write(blob, piece.data(), static_cast<int>(piece.size()), static_cast<int>(at)) != SQLITE_OK)
      throw TraceStoreError::stepFailed(errorMessage(db));
    at += piece.size();
  });
  if (written != bytes)
    throw TraceStoreError::stepFailed("The stored prompt text came out shorter than measured");
}

void TraceStore::deleteAll() {
  std::lock_guard lock(mutex_);
  sqlite3* db = connection();
  executeSQL(db, "DELETE FROM traces;");
  // The log still holds the pages as they were before the delete: copy the
  // zeroed pages into the file and empty the log. A reader in another process
  // can hold the log open; then it is emptied by the next checkpoint.
  executeSQL(db, "PRAGMA wal_checkpoint(TRUNCATE);");
}

// ---- reading ----

std::shared_ptr<const CanonicalPrompt> TraceStore::previousPrompt(ProviderKind provider, std::string_view model,
                                                                  std::string_view sessionKey) {
  std::lock_guard lock(mutex_);
  sqlite3* db = connection();

  // The newest model turn with a readable prompt; an undecodable row counts
  // as absent, which leaves the next one.
  auto newest = [&](const std::string& sql,
                    std::initializer_list<std::string_view> bindings) -> std::shared_ptr<const CanonicalPrompt> {
    Statement statement;
    prepare(db, sql, statement);
    int index = 1;
    for (std::string_view binding : bindings)
      bindText(db, statement.handle, index++, binding);
    while (true) {
      const int result = sqlite3_step(statement.handle);
      if (result == SQLITE_DONE)
        return nullptr;
      if (result != SQLITE_ROW)
        throw TraceStoreError::stepFailed(errorMessage(db));
      if (!isModelTurn(provider, columnTextOr(statement.handle, 1, "POST"), columnTextOr(statement.handle, 2, "/")))
        continue;
      if (auto prompt = decodePrompt(columnBytes(statement.handle, 0)))
        return prompt;
    }
  };
  // A model's own latest prompt; another model's only while it has none here.
  const bool streamedColumn = streamedPromptColumnLocked(db);
  if (auto sameModel = newest(queryPromptSQL(streamedColumn, true), {provider.rawValue(), model, sessionKey}))
    return sameModel;
  return newest(queryPromptSQL(streamedColumn, false), {provider.rawValue(), sessionKey});
}

std::vector<TraceRecord> TraceStore::fetchLocked(const std::string& sql, const std::vector<double>& doubleBindings) {
  sqlite3* db = connection();
  Statement statement;
  prepare(db, sql, statement);
  int index = 1;
  for (double value : doubleBindings)
    checkBind(db, sqlite3_bind_double(statement.handle, index++, value));
  std::vector<TraceRecord> records;
  while (true) {
    int result = sqlite3_step(statement.handle);
    if (result == SQLITE_ROW) {
      records.push_back(decodeRow(statement.handle));
      continue;
    }
    if (result == SQLITE_DONE)
      break;
    std::string detail = errorMessage(db) + " (row " + std::to_string(records.size() + 1) + " of the query";
    if (result == SQLITE_TOOBIG)
      detail += "; a value may hold at most " + std::to_string(sqlite3_limit(db, SQLITE_LIMIT_LENGTH, -1)) + " bytes";
    throw TraceStoreError::stepFailed(detail + ")");
  }
  return records;
}

namespace {

std::string fetchSQL(const std::string& columns, std::optional<int64_t> limit, bool ascending) {
  std::string sql = "SELECT\n";
  sql += columns;
  sql += "\nFROM traces\nORDER BY timestamp ";
  sql += ascending ? "ASC" : "DESC";
  if (limit) {
    sql += " LIMIT ";
    sql += std::to_string(*limit);
  }
  sql += ";";
  return sql;
}

} // namespace

std::vector<TraceRecord> TraceStore::fetchTraces(std::optional<int64_t> limit, bool ascending) {
  std::lock_guard lock(mutex_);
  return fetchLocked(fetchSQL(fetchColumns(streamedPromptColumnLocked(connection()), true), limit, ascending), {});
}

std::vector<TraceRecord> TraceStore::fetchTracesWithoutPrompts(std::optional<int64_t> limit, bool ascending) {
  std::lock_guard lock(mutex_);
  return fetchLocked(fetchSQL(fetchColumns(false, false), limit, ascending), {});
}

std::vector<TraceRecord> TraceStore::fetchTracesNewerThan(Timestamp after, bool includePrompts) {
  std::lock_guard lock(mutex_);
  std::string sql = "SELECT\n";
  sql += fetchColumns(includePrompts && streamedPromptColumnLocked(connection()), includePrompts);
  sql += "\nFROM traces\nWHERE timestamp > ?\nORDER BY timestamp ASC;";
  return fetchLocked(sql, {timestamp::toUnixSeconds(after)});
}

std::optional<TraceDetail> TraceStore::fetchTraceDetail(const UUID& id) {
  std::lock_guard lock(mutex_);
  sqlite3* db = connection();
  Statement statement;
  prepare(db,
          std::string("SELECT ") + promptColumn(streamedPromptColumnLocked(db)) +
              ", sanitized_headers_json FROM traces WHERE id = ? LIMIT 1;",
          statement);
  bindText(db, statement.handle, 1, id.uuidString());
  int result = sqlite3_step(statement.handle);
  if (result == SQLITE_DONE)
    return std::nullopt;
  if (result != SQLITE_ROW)
    throw TraceStoreError::stepFailed(errorMessage(db));
  TraceDetail detail;
  detail.canonicalPrompt = decodePrompt(columnBytes(statement.handle, 0));
  detail.sanitizedHeaders = decodeHeaders(columnBytes(statement.handle, 1));
  return detail;
}

TraceStoreFingerprint TraceStore::fingerprint() {
  std::lock_guard lock(mutex_);
  sqlite3* db = connection();
  Statement statement;
  prepare(db, "SELECT (SELECT COUNT(*) FROM traces), id, timestamp FROM traces ORDER BY timestamp DESC LIMIT 1;",
          statement);
  int result = sqlite3_step(statement.handle);
  TraceStoreFingerprint out;
  if (result == SQLITE_DONE)
    return out;
  if (result != SQLITE_ROW)
    throw TraceStoreError::stepFailed(errorMessage(db));
  out.count = sqlite3_column_int64(statement.handle, 0);
  out.newestID = columnText(statement.handle, 1);
  out.newestTimestamp = timestampFromSeconds(sqlite3_column_double(statement.handle, 2));
  return out;
}

int64_t TraceStore::count() {
  std::lock_guard lock(mutex_);
  sqlite3* db = connection();
  Statement statement;
  prepare(db, "SELECT COUNT(*) FROM traces;", statement);
  int result = sqlite3_step(statement.handle);
  if (result == SQLITE_ROW)
    return sqlite3_column_int64(statement.handle, 0);
  if (result == SQLITE_DONE)
    return 0;
  throw TraceStoreError::stepFailed(errorMessage(db));
}

DiagnosticBundle TraceStore::exportRedactedBundle(const std::filesystem::path& url) {
  std::lock_guard lock(mutex_);
  const std::string sql = fetchSQL(fetchColumns(streamedPromptColumnLocked(connection()), true), std::nullopt, true);
  DiagnosticBundle bundle = PIIRedactor::exportBundle(fetchLocked(sql, {}));
  writeBundleFile(bundle, url);
  return bundle;
}

} // namespace quillbrook
