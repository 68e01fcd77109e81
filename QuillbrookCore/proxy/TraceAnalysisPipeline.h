#pragma once

// Turns every finished proxied exchange into a diagnosed, priced TraceRecord,
// stores it and hands it to the live-trace callback. Keeps the latest prompt
// of each session in memory (bounded, least recently used out) so consecutive
// turns are compared without a database query.
//
// Thread-safe. No lock is held across a store call: a slow insert delays only
// the caller, never beginExchange() on the forwarding path. The callbacks are
// never called concurrently.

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
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace quillbrook {

class TraceAnalysisPipeline {
public:
  using OnTrace = std::function<void(const TraceRecord&)>;
  // Called with the error's description when a trace could not be stored
  // (after one retry of a busy database).
  using OnStoreFailure = std::function<void(const std::string& description)>;

  // Per map; older sessions fall back to the store.
  static constexpr std::size_t kMaxSessionBaselines = 512;

  TraceAnalysisPipeline(std::shared_ptr<TraceStore> store, OnTrace onTrace, OnStoreFailure onStoreFailure = {});

  // Builds, stores and publishes the exchange's record. Never fails: store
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

  // Absent: memory cannot tell, ask the store.
  std::optional<PromptPtr> lookupInMemory(const std::string& model, const std::string& exactKey,
                                          const std::string& sessionKey);
  void storeRecord(const TraceRecord& stored);
  void endExchange();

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
};

} // namespace quillbrook
