#pragma once

// Turns every finished proxied exchange into a diagnosed, priced TraceRecord,
// stores it and hands it to the live-trace callback. Keeps the latest prompt
// of each session in memory (bounded, least recently used out) so consecutive
// turns are compared without a database query.
//
// The proxy hands finished exchanges over with submit() and goes on at once.
// Two stages take them strictly in hand-over order: the recording thread
// analyses each (so a session's next turn is compared with this one) and
// prepares its row; the store thread writes what was prepared meanwhile in
// one transaction (up to a bound) and then calls onTrace for each. A turn
// whose baseline must come from the store waits until everything before it
// is written. The queue is bounded: past it submit() says so and the caller
// waits for room before it takes more work, so memory stays bounded and
// nothing is dropped.
//
// Thread-safe. No lock is held across a store call: a slow insert never
// delays beginExchange() or submit(). The callbacks are never called
// concurrently.

#include "analysis/CanonicalPrompt.h"
#include "analysis/ProviderKind.h"
#include "analysis/TraceRecord.h"
#include "proxy/RawHTTPHeaders.h"
#include "proxy/StreamOutcome.h"
#include "store/TraceStore.h"
#include "support/Timestamp.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quillbrook {

class TraceAnalysisPipeline {
public:
  using OnTrace = std::function<void(const TraceRecord&)>;
  // Called with the error's description when a trace could not be stored
  // (after one retry of a busy database).
  using OnStoreFailure = std::function<void(const std::string& description)>;

  // Per map; older sessions fall back to the store.
  static constexpr std::size_t kMaxSessionBaselines = 512;
  // One store transaction takes at most this much of the queue. A trace's
  // random id lands on its own page of the id index, which a commit writes
  // whole: under load, large batches share those pages.
  static constexpr std::size_t kMaxBatchTraces = 512;
  static constexpr std::size_t kMaxBatchBytes = std::size_t{8} << 20;
  // The queue counts as full past either bound.
  static constexpr std::size_t kMaxQueuedExchanges = 8192;
  static constexpr std::size_t kMaxQueuedBytes = std::size_t{64} << 20;

  // One finished exchange as the connection hands it over.
  struct FinishedExchange {
    ProviderKind provider = ProviderKind::anthropic;
    std::string method;
    std::string sanitizedPath;
    RawHTTPHeaders requestHeaders;
    std::shared_ptr<const std::string> requestBody; // shared with the relay, never copied
    StreamOutcome outcome;
    Timestamp timestamp;
  };

  TraceAnalysisPipeline(std::shared_ptr<TraceStore> store, OnTrace onTrace, OnStoreFailure onStoreFailure = {});
  // Records everything still queued, then ends both threads.
  ~TraceAnalysisPipeline();
  TraceAnalysisPipeline(const TraceAnalysisPipeline&) = delete;
  TraceAnalysisPipeline& operator=(const TraceAnalysisPipeline&) = delete;

  // Queues an exchange counted with beginExchange() for recording, after
  // every exchange submitted before it. Never blocks. false: the queue is
  // full now; the caller should wait with whenRoom() before it submits more.
  [[nodiscard]] bool submit(FinishedExchange exchange);
  // Calls `wake` once the queue has room: at once when it has, otherwise
  // from the store thread.
  void whenRoom(std::function<void()> wake);
  // Returns once every exchange submitted before the call is stored and
  // published.
  void flush();

  // Builds, stores and publishes the exchange's record at once, on the
  // caller's thread (in turn with both stages). Never fails: store
  // and callback errors are contained. `alreadyTracked`: the caller counted
  // the exchange with beginExchange().
  void record(ProviderKind provider, const std::string& method, const std::string& sanitizedPath,
              const RawHTTPHeaders& requestHeaders, const std::string& requestBody, const StreamOutcome& outcome,
              Timestamp timestamp, bool alreadyTracked) noexcept;
  // The same, dropping its share of the body once the prompt is extracted,
  // so a large body is not held while the record is stored.
  void record(ProviderKind provider, const std::string& method, const std::string& sanitizedPath,
              const RawHTTPHeaders& requestHeaders, std::shared_ptr<const std::string> requestBody,
              const StreamOutcome& outcome, Timestamp timestamp, bool alreadyTracked) noexcept;

  // Counts an exchange as started; record(..., true) ends the count.
  void beginExchange();
  // Ends the count of an exchange that could not be started after all.
  void abandonExchange();
  // Returns once no counted exchange is waiting for its record.
  void waitUntilIdle();
  // Forgets every in-memory baseline: the next turn of each session is
  // compared with the store's newest prompt.
  void resetSessionCaches();

  // The session key used when the body gives no prompt.
  static std::optional<std::string> resolveSessionFromHeaders(const RawHTTPHeaders& headers);

private:
  using PromptPtr = std::shared_ptr<const CanonicalPrompt>;

  class BaselineCache {
  public:
    explicit BaselineCache(std::size_t capacity) : capacity_(capacity) {}
    PromptPtr find(const std::string& key);
    void put(const std::string& key, PromptPtr prompt);
    void clear();

  private:
    using Entry = std::pair<std::string, PromptPtr>;
    std::size_t capacity_;
    std::list<Entry> order_; // most recent first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
  };

  // A built record and, when it differs, the form the store keeps.
  struct Analysed {
    TraceRecord record;
    std::optional<TraceRecord> stored;
  };

  // Analysed exchanges in hand-over order, their rows prepared: what one
  // store transaction writes before onTrace is called for each.
  struct StoreBatch {
    std::vector<TraceRecord> records;
    std::vector<TraceStore::PreparedRow> rows;
    std::vector<std::string> prepareFailures;
    std::size_t exchanges = 0; // with those the analysis dropped
    std::size_t bytes = 0;     // their weight as they were queued
  };

  // Builds the record; updates the baselines. Callers hold recordMutex_.
  // Lets go of its share of the body once the prompt is extracted.
  std::optional<Analysed> analyse(ProviderKind provider, const std::string& method, const std::string& sanitizedPath,
                                  const RawHTTPHeaders& requestHeaders, std::shared_ptr<const std::string> requestBody,
                                  StreamOutcome outcome, Timestamp timestamp) noexcept;
  // Adds the analysed exchange, its row prepared, to the batch.
  void prepare(std::optional<Analysed> analysed, StoreBatch& batch) noexcept;
  // Stores and publishes, in order.
  void storeAndPublish(StoreBatch& batch) noexcept;
  void recordingLoop();
  void storingLoop();
  static std::size_t weight(const FinishedExchange& exchange);

  // Callers hold queueMutex_.
  bool hasRoomLocked() const;
  bool waitingIsFullLocked(std::size_t next) const;
  bool storeMayTakeLocked() const;
  // Returns once everything handed over to the store stage is written and
  // published. Callers hold recordMutex_, so nothing joins meanwhile.
  void waitForStoreStage();

  // Absent: memory cannot tell, ask the store.
  std::optional<PromptPtr> lookupInMemory(const std::string& model, const std::string& exactKey,
                                          const std::string& sessionKey);
  void storeRows(std::vector<TraceStore::PreparedRow>& rows);
  void reportStoreFailure(const std::string& description);
  void endExchange(int64_t count = 1);

  std::shared_ptr<TraceStore> store_;
  OnTrace onTrace_;
  OnStoreFailure onStoreFailure_;

  std::mutex cachesMutex_;
  BaselineCache latestByExactKey_{kMaxSessionBaselines};
  BaselineCache latestBySessionKey_{kMaxSessionBaselines};

  // Callbacks run one at a time, as from one serial context; nothing else
  // is ever taken while it is held.
  std::mutex callbackMutex_;

  std::mutex countMutex_;
  std::condition_variable idle_;
  int64_t pendingCount_ = 0;

  // Analyses run one at a time, in hand-over order.
  std::mutex recordMutex_;

  std::mutex queueMutex_;
  std::condition_variable recorderWake_; // an exchange queued, room in the waiting batch, stopping
  std::condition_variable storerWake_;   // the waiting batch may be taken, the recorder is done
  std::condition_variable progress_;     // a batch written and published
  // Guarded by queueMutex_:
  std::deque<FinishedExchange> queue_;
  StoreBatch waiting_;           // analysed, not yet taken by the store stage
  std::size_t pendingBytes_ = 0; // of everything submitted and not yet taken by the store stage
  uint64_t submitted_ = 0;
  uint64_t handedToStore_ = 0;
  uint64_t recorded_ = 0;
  bool analysing_ = false;       // the recorder holds an exchange taken from the queue
  bool recorderBlocked_ = false; // ... that does not fit into the waiting batch
  bool storing_ = false;         // the store stage holds a batch
  int drainsWanted_ = 0;         // callers of waitForStoreStage()
  bool stopping_ = false;
  bool recorderDone_ = false;
  std::vector<std::function<void()>> roomWaiters_;

  std::thread recorder_;
  std::thread storer_;
};

} // namespace quillbrook
