#pragma once

// The only persistent store: one row of the table `traces` per TraceRecord in
// a single SQLite file. Every record passes the secret redaction before it is
// written. Operations of one instance run one at a time; several instances
// (threads, processes) may share the file through write-ahead logging and a
// 5 s busy timeout. The database holds whole prompts, so the folder the store
// creates is 0700 and the file it creates (with its -wal and -shm) 0600.

#include "analysis/CanonicalPrompt.h"
#include "analysis/ProviderKind.h"
#include "analysis/TraceRecord.h"
#include "store/DiagnosticBundle.h"
#include "support/Error.h"
#include "support/Timestamp.h"
#include "support/UUID.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace quillbrook {

namespace errors {
inline constexpr ErrorKind sqliteOpen{"store.openFailed", "SQLite open failed: "};
inline constexpr ErrorKind sqlitePrepare{"store.prepareFailed", "SQLite prepare failed: "};
inline constexpr ErrorKind sqliteStep{"store.stepFailed", "SQLite step failed: "};
inline constexpr ErrorKind storeEncoding{"store.encodingFailed", "JSON encoding failed: "};
} // namespace errors

class TraceStoreError : public Error {
public:
  enum class Kind { openFailed, prepareFailed, stepFailed, encodingFailed };

  static TraceStoreError openFailed(std::string detail);
  static TraceStoreError prepareFailed(std::string detail);
  static TraceStoreError stepFailed(std::string detail);
  static TraceStoreError encodingFailed(std::string detail);

  Kind kind() const noexcept { return kind_; }

private:
  TraceStoreError(Kind kind, ErrorKind errorKind, std::string detail);
  Kind kind_;
};

// A trace's prompt and headers, read on their own (see fetchTraceDetail).
struct TraceDetail {
  std::shared_ptr<const CanonicalPrompt> canonicalPrompt; // null when absent or undecodable
  std::map<std::string, std::string> sanitizedHeaders;
};

// What a watcher compares to notice a change: the row count and the newest row.
struct TraceStoreFingerprint {
  int64_t count = 0;
  std::optional<std::string> newestID; // the stored id text of the newest row
  std::optional<Timestamp> newestTimestamp;
  friend bool operator==(const TraceStoreFingerprint&, const TraceStoreFingerprint&) = default;
};

class TraceStore {
public:
  // $HOME/.quillbrook/traces.sqlite; creates nothing.
  static std::filesystem::path defaultDatabaseURL();

  // Creates the folder, opens the connection and runs the schema script.
  // Throws std::filesystem::filesystem_error when the folder cannot be made,
  // TraceStoreError otherwise.
  explicit TraceStore(std::filesystem::path databaseURL);

  struct ReadOnly {};
  // Opens an existing database for reading only: no folder or file is made,
  // no schema script runs and the journal mode is left as it is. Such a file
  // may come from anyone, so no value read from it may exceed
  // kMaxReadOnlyValueBytes (a larger one fails the query that reads it).
  TraceStore(std::filesystem::path databaseURL, ReadOnly);
  // The proxy's request body limit.
  static constexpr size_t kMaxReadOnlyValueBytes = size_t{256} << 20;
  // A prompt whose canonical bytes pass this is stored in the row's last
  // column, `streamed_prompt_json`, instead of `canonical_prompt_json`: the
  // row is inserted with a zero-filled blob of the text's length, which SQLite
  // keeps virtual only as a row's last value, and the text is then written
  // into it piece by piece, so neither the text nor the row is ever whole in
  // memory. That costs a sizing pass and writing the pages twice, so smaller
  // prompts keep the single bound write. A file from before the column gets
  // it added (no row is rewritten); its rows keep their prompts where they are.
  static constexpr size_t kStreamedPromptBytes = size_t{16} << 20;
  virtual ~TraceStore();
  TraceStore(const TraceStore&) = delete;
  TraceStore& operator=(const TraceStore&) = delete;

  const std::filesystem::path& databaseURL() const noexcept { return databaseURL_; }

  // A record as its row keeps it: redacted, its texts as they are bound.
  struct PreparedRow {
    TraceRecord record;
    std::string idText;
    std::string headersText;
    // Absent: written from the record's prompt at the insert.
    std::optional<std::string> promptText;
    // The length of a prompt written in pieces into streamed_prompt_json.
    std::optional<size_t> streamedPromptBytes;
  };

  virtual std::string journalMode();
  virtual void insert(const TraceRecord& record);
  // Inserts or replaces one row per record, in list order; a batch of more than
  // one runs in one transaction and leaves no row behind when it fails.
  // Its rows are prepared as prepareRow does, each prompt's text written only
  // at its insert, so a large batch never holds them all.
  virtual void insertBatch(const std::vector<TraceRecord>& records);
  // Everything of a row that needs no database (the redaction, the stored
  // texts), so that it can be done on another thread than the insert.
  // Touches no store: thread-safe.
  static PreparedRow prepareRow(const TraceRecord& record);
  // Writes prepared rows as insertBatch writes their records.
  virtual void insertPrepared(const std::vector<PreparedRow>& rows);
  // In one transaction, deletes every row of the given sessions and inserts
  // `records` as insertBatch does; on failure the table is left as it was.
  void replaceSessions(const std::vector<std::string>& sessionKeys, const std::vector<TraceRecord>& records);
  // The prompt the next turn of that session is compared with: the newest
  // model turn of that model, or the session's newest while the model has none.
  virtual std::shared_ptr<const CanonicalPrompt> previousPrompt(ProviderKind provider, std::string_view model,
                                                                std::string_view sessionKey);
  // Ordered by timestamp. A database error throws; it never yields a partial list.
  virtual std::vector<TraceRecord> fetchTraces(std::optional<int64_t> limit, bool ascending);
  virtual int64_t count();
  virtual void deleteAll();
  // Writes the redacted bundle of all traces to `url` atomically and returns it.
  virtual DiagnosticBundle exportRedactedBundle(const std::filesystem::path& url);

  // Light queries for large databases: the same records without reading their
  // canonical prompt and headers (those fields are left empty).
  std::vector<TraceRecord> fetchTracesWithoutPrompts(std::optional<int64_t> limit, bool ascending);
  // Rows whose timestamp is strictly later than `after`, oldest first.
  std::vector<TraceRecord> fetchTracesNewerThan(Timestamp after, bool includePrompts);
  // One trace's prompt and headers; absent when no row has that id.
  std::optional<TraceDetail> fetchTraceDetail(const UUID& id);
  // Row count and newest row in one query.
  TraceStoreFingerprint fingerprint();
  // False for a database that has no table `traces` (only possible read-only).
  bool hasTraceTable();

private:
  struct SQLiteConnectionBox;
  class Checkpointer;

  sqlite3* connection();
  // Rows built before the lock is taken, so writers hold it for SQLite's work
  // only. Without the prompt texts: a large batch never holds them all at once.
  static PreparedRow rowToWrite(const TraceRecord& record, bool withPromptText);
  static std::vector<PreparedRow> rowsToWrite(const std::vector<TraceRecord>& records);
  void writeRowsLocked(sqlite3* db, const std::vector<PreparedRow>& rows);
  static void inTransactionLocked(sqlite3* db, const std::function<void()>& work);
  std::vector<TraceRecord> fetchLocked(const std::string& sql, const std::vector<double>& doubleBindings);
  static void executeSQL(sqlite3* db, const char* sql);
  static void runSchemaScript(sqlite3* db);
  void addStreamedPromptColumn(sqlite3* db);
  bool streamedPromptColumnLocked(sqlite3* db);
  static void writeStreamedPrompt(sqlite3* db, int64_t rowID, const CanonicalPrompt& prompt, size_t bytes);
  void startCheckpointer(sqlite3* db);

  std::filesystem::path databaseURL_;
  std::unique_ptr<SQLiteConnectionBox> connectionBox_;
  // After the connection, so it stops before the connection closes.
  std::unique_ptr<Checkpointer> checkpointer_;
  std::mutex mutex_;
  // The stored prompt text of the row being written, kept between batches
  // (under mutex_) so a large prompt does not fault in fresh pages each time.
  std::string promptText_;
  // Whether the table has streamed_prompt_json; known true once seen.
  bool streamedPromptColumn_ = false;
};

} // namespace quillbrook
