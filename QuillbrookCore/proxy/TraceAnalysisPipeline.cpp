#include "proxy/TraceAnalysisPipeline.h"

#include "analysis/CanonicalPromptExtractor.h"
#include "analysis/CostCalculator.h"
#include "analysis/JSONValue.h"
#include "analysis/ModelTurn.h"
#include "analysis/PrefixDiffEngine.h"
#include "analysis/SessionBaselines.h"
#include "store/PIIRedactor.h"
#include "support/UUID.h"

#include <algorithm>
#include <pthread.h>
#include <string_view>
#include <utility>
#include <vector>

namespace quillbrook {
namespace {

// False when the body cannot be JSON text, so its parse (which copies the
// whole body first) is not even tried: binary uploads, multipart forms.
bool mayBeJSON(std::string_view body) noexcept {
  if (body.starts_with("\xEF\xBB\xBF"))
    body.remove_prefix(3);
  const std::size_t first = body.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos)
    return false;
  const char c = body[first];
  if (c == '-')
    return first + 1 < body.size() && body[first + 1] >= '0' && body[first + 1] <= '9';
  return c == '{' || c == '[' || c == '"' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n';
}

bool isBusy(const Error& error) {
  const std::string& detail = error.detail();
  return detail.find("database is locked") != std::string::npos || detail.find("busy") != std::string::npos;
}

// The diff and, for a byte divergence, snippets safe to store: a snippet cut
// from prompt bytes can hold a secret its edge cuts in half, which the store's
// text redaction no longer recognises.
struct Diagnosis {
  PrefixDiffResult diff = PrefixDiffEngine::withoutPrompt();
  std::optional<std::string> storedBeforeSnippet;
  std::optional<std::string> storedAfterSnippet;
};

Diagnosis diagnoseAgainst(const CanonicalPrompt* previous, const CanonicalPrompt& current, const TokenUsage& usage) {
  Diagnosis diagnosis;
  diagnosis.diff = PrefixDiffEngine::diagnose(previous, current, usage);
  const auto& diff = diagnosis.diff;
  if (previous == nullptr || !diff.firstDivergentByteOffset)
    return diagnosis;
  const int64_t at = *diff.firstDivergentByteOffset;
  const int64_t radius = PrefixDiffEngine::kSnippetRadius;
  if (diff.beforeSnippet &&
      *diff.beforeSnippet == PrefixDiffEngine::extractUTF8Snippet(previous->canonicalBytes, at, radius)) {
    diagnosis.storedBeforeSnippet = PIIRedactor::redactSecretsInSnippet(previous->canonicalBytes, at, radius);
  }
  if (diff.afterSnippet &&
      *diff.afterSnippet == PrefixDiffEngine::extractUTF8Snippet(current.canonicalBytes, at, radius)) {
    diagnosis.storedAfterSnippet = PIIRedactor::redactSecretsInSnippet(current.canonicalBytes, at, radius);
  }
  return diagnosis;
}

} // namespace

TraceAnalysisPipeline::PromptPtr TraceAnalysisPipeline::BaselineCache::find(const std::string& key) {
  auto found = index_.find(key);
  if (found == index_.end())
    return nullptr;
  order_.splice(order_.begin(), order_, found->second);
  return found->second->second;
}

void TraceAnalysisPipeline::BaselineCache::put(const std::string& key, PromptPtr prompt) {
  if (auto found = index_.find(key); found != index_.end()) {
    found->second->second = std::move(prompt);
    order_.splice(order_.begin(), order_, found->second);
    return;
  }
  order_.emplace_front(key, std::move(prompt));
  index_.emplace(key, order_.begin());
  while (order_.size() > capacity_) {
    index_.erase(order_.back().first);
    order_.pop_back();
  }
}

void TraceAnalysisPipeline::BaselineCache::clear() {
  index_.clear();
  order_.clear();
}

TraceAnalysisPipeline::TraceAnalysisPipeline(std::shared_ptr<TraceStore> store, OnTrace onTrace,
                                             OnStoreFailure onStoreFailure)
    : store_(std::move(store)), onTrace_(std::move(onTrace)), onStoreFailure_(std::move(onStoreFailure)) {
  storer_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "qb-proxy-store");
    storingLoop();
  });
  try {
    recorder_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "qb-proxy-record");
      recordingLoop();
    });
  } catch (...) {
    {
      std::lock_guard guard(queueMutex_);
      recorderDone_ = true;
    }
    storerWake_.notify_one();
    storer_.join();
    throw;
  }
}

TraceAnalysisPipeline::~TraceAnalysisPipeline() {
  {
    std::lock_guard guard(queueMutex_);
    stopping_ = true;
  }
  recorderWake_.notify_all();
  recorder_.join(); // it hands everything queued to the store stage, which then ends
  storer_.join();
}

std::size_t TraceAnalysisPipeline::weight(const FinishedExchange& exchange) {
  std::size_t bytes = sizeof(FinishedExchange) + exchange.method.size() + exchange.sanitizedPath.size();
  if (exchange.requestBody)
    bytes += exchange.requestBody->size();
  if (exchange.outcome.unreadUsage)
    bytes += exchange.outcome.unreadUsage->rawBuffer.size();
  for (const auto& header : exchange.requestHeaders.pairs)
    bytes += header.name.size() + header.value.size() + sizeof(HeaderPair);
  return bytes;
}

bool TraceAnalysisPipeline::hasRoomLocked() const {
  return submitted_ - handedToStore_ < kMaxQueuedExchanges && pendingBytes_ < kMaxQueuedBytes;
}

bool TraceAnalysisPipeline::waitingIsFullLocked(std::size_t next) const {
  return waiting_.exchanges >= kMaxBatchTraces || (waiting_.exchanges > 0 && waiting_.bytes + next > kMaxBatchBytes);
}

// The waiting batch is taken once nothing more is about to join it, so
// what queued during an insert is written in one transaction.
bool TraceAnalysisPipeline::storeMayTakeLocked() const {
  if (waiting_.exchanges == 0)
    return false;
  return waiting_.exchanges >= kMaxBatchTraces || recorderBlocked_ || drainsWanted_ > 0 || recorderDone_ ||
         (queue_.empty() && !analysing_);
}

bool TraceAnalysisPipeline::submit(FinishedExchange exchange) {
  // A body no prompt is read from is not kept waiting in the queue.
  if (exchange.requestBody &&
      (!isModelTurn(exchange.provider, exchange.method, exchange.sanitizedPath) || !mayBeJSON(*exchange.requestBody)))
    exchange.requestBody.reset();
  bool room = false;
  {
    std::lock_guard guard(queueMutex_);
    pendingBytes_ += weight(exchange);
    queue_.push_back(std::move(exchange));
    ++submitted_;
    room = hasRoomLocked();
  }
  recorderWake_.notify_one();
  return room;
}

void TraceAnalysisPipeline::whenRoom(std::function<void()> wake) {
  {
    std::lock_guard guard(queueMutex_);
    if (!hasRoomLocked()) {
      roomWaiters_.push_back(std::move(wake));
      return;
    }
  }
  wake();
}

void TraceAnalysisPipeline::flush() {
  std::unique_lock guard(queueMutex_);
  const uint64_t target = submitted_;
  progress_.wait(guard, [&] { return recorded_ >= target; });
}

void TraceAnalysisPipeline::waitForStoreStage() {
  std::unique_lock guard(queueMutex_);
  if (waiting_.exchanges == 0 && !storing_)
    return;
  ++drainsWanted_;
  storerWake_.notify_one();
  progress_.wait(guard, [this] { return waiting_.exchanges == 0 && !storing_; });
  --drainsWanted_;
}

void TraceAnalysisPipeline::recordingLoop() {
  for (;;) {
    {
      std::unique_lock guard(queueMutex_);
      recorderWake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) {
        recorderDone_ = true; // stopping, and everything is handed over
        break;
      }
    }
    std::lock_guard recording(recordMutex_);
    FinishedExchange exchange;
    {
      std::lock_guard guard(queueMutex_);
      exchange = std::move(queue_.front()); // only this thread takes from the queue
      queue_.pop_front();
      analysing_ = true;
    }
    const std::size_t bytes = weight(exchange);
    StoreBatch prepared;
    // Each body goes as soon as its prompt is out.
    prepare(analyse(exchange.provider, exchange.method, exchange.sanitizedPath, exchange.requestHeaders,
                    std::move(exchange.requestBody), std::move(exchange.outcome), exchange.timestamp),
            prepared);
    exchange = FinishedExchange();
    bool wakeStorer = false;
    {
      std::unique_lock guard(queueMutex_);
      if (waitingIsFullLocked(bytes)) {
        recorderBlocked_ = true;
        storerWake_.notify_one();
        recorderWake_.wait(guard, [&] { return !waitingIsFullLocked(bytes); });
        recorderBlocked_ = false;
      }
      for (auto& record : prepared.records)
        waiting_.records.push_back(std::move(record));
      for (auto& row : prepared.rows)
        waiting_.rows.push_back(std::move(row));
      for (auto& failure : prepared.prepareFailures)
        waiting_.prepareFailures.push_back(std::move(failure));
      ++waiting_.exchanges;
      waiting_.bytes += bytes;
      analysing_ = false;
      wakeStorer = storeMayTakeLocked();
    }
    if (wakeStorer)
      storerWake_.notify_one();
  }
  storerWake_.notify_one();
}

void TraceAnalysisPipeline::storingLoop() {
  for (;;) {
    StoreBatch batch;
    std::vector<std::function<void()>> woken;
    {
      std::unique_lock guard(queueMutex_);
      storerWake_.wait(guard, [this] { return storeMayTakeLocked() || (recorderDone_ && waiting_.exchanges == 0); });
      if (waiting_.exchanges == 0)
        return; // the recorder is done, and everything is recorded
      batch = std::move(waiting_);
      waiting_ = StoreBatch();
      handedToStore_ += batch.exchanges;
      pendingBytes_ -= batch.bytes;
      storing_ = true;
      if (hasRoomLocked())
        woken.swap(roomWaiters_);
    }
    recorderWake_.notify_one();
    for (auto& wake : woken)
      wake();

    storeAndPublish(batch);
    const auto count = static_cast<int64_t>(batch.exchanges);
    batch = StoreBatch(); // everything of the batch goes before the count says idle
    endExchange(count);
    {
      std::lock_guard guard(queueMutex_);
      recorded_ += static_cast<uint64_t>(count);
      storing_ = false;
    }
    progress_.notify_all();
  }
}

void TraceAnalysisPipeline::beginExchange() {
  std::lock_guard guard(countMutex_);
  ++pendingCount_;
}

void TraceAnalysisPipeline::abandonExchange() { endExchange(); }

void TraceAnalysisPipeline::endExchange(int64_t count) {
  bool nowIdle = false;
  {
    std::lock_guard guard(countMutex_);
    pendingCount_ = std::max<int64_t>(0, pendingCount_ - count);
    nowIdle = pendingCount_ == 0;
  }
  if (nowIdle)
    idle_.notify_all();
}

void TraceAnalysisPipeline::waitUntilIdle() {
  std::unique_lock guard(countMutex_);
  idle_.wait(guard, [this] { return pendingCount_ == 0; });
}

void TraceAnalysisPipeline::resetSessionCaches() {
  std::lock_guard recording(recordMutex_);
  std::lock_guard guard(cachesMutex_);
  latestByExactKey_.clear();
  latestBySessionKey_.clear();
}

std::optional<std::string> TraceAnalysisPipeline::resolveSessionFromHeaders(const RawHTTPHeaders& headers) {
  for (std::string_view name : {"x-quillbrook-session", "x-session-id", "x-conversation-id"}) {
    if (auto value = headers.firstValue(name); value && !value->empty())
      return value;
  }
  return std::nullopt;
}

std::optional<TraceAnalysisPipeline::PromptPtr> TraceAnalysisPipeline::lookupInMemory(const std::string& model,
                                                                                      const std::string& exactKey,
                                                                                      const std::string& sessionKey) {
  PromptPtr exact = latestByExactKey_.find(exactKey);
  PromptPtr sessionWide = latestBySessionKey_.find(sessionKey);
  if (exact || (sessionWide && sessionWide->model == model))
    return SessionBaselines::choose(std::move(exact), std::move(sessionWide));
  // Another model's prompt is the baseline only when this model has none in
  // the session; its own may have been evicted here, which the store knows.
  if (sessionWide && !store_)
    return sessionWide;
  return std::nullopt;
}

void TraceAnalysisPipeline::storeRows(std::vector<TraceStore::PreparedRow>& rows) {
  if (!store_ || rows.empty())
    return;
  std::string failure;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      store_->insertPrepared(rows);
      return;
    } catch (const Error& error) {
      failure = error.errorDescription();
      if (!isBusy(error))
        break;
    } catch (const std::exception& error) {
      failure = error.what();
      break;
    }
  }
  if (rows.size() > 1) {
    // One record the store refuses must not cost the others of its batch.
    for (auto& row : rows) {
      std::vector<TraceStore::PreparedRow> one;
      one.push_back(std::move(row));
      storeRows(one);
    }
    return;
  }
  reportStoreFailure(failure);
}

void TraceAnalysisPipeline::reportStoreFailure(const std::string& description) {
  if (!onStoreFailure_)
    return;
  std::lock_guard guard(callbackMutex_);
  try {
    onStoreFailure_(description);
  } catch (...) {
  }
}

void TraceAnalysisPipeline::prepare(std::optional<Analysed> analysed, StoreBatch& batch) noexcept {
  if (!analysed)
    return; // dropped by the analysis: only counted
  try {
    if (store_) {
      // Reported as the store reports a record it refuses, in turn with the others.
      try {
        batch.rows.push_back(TraceStore::prepareRow(analysed->stored ? *analysed->stored : analysed->record));
      } catch (const Error& error) {
        batch.prepareFailures.push_back(error.errorDescription());
      } catch (const std::exception& error) {
        batch.prepareFailures.emplace_back(error.what());
      }
    }
    batch.records.push_back(std::move(analysed->record));
  } catch (...) {
    // Out of memory: the exchange is dropped, the count still ends.
  }
}

void TraceAnalysisPipeline::storeAndPublish(StoreBatch& batch) noexcept {
  try {
    storeRows(batch.rows);
  } catch (...) {
    // Out of memory: the batch is published unstored.
  }
  batch.rows.clear(); // the stored form goes before the live one is handed on
  for (const std::string& failure : batch.prepareFailures)
    reportStoreFailure(failure);
  if (!onTrace_)
    return;
  std::lock_guard guard(callbackMutex_);
  for (const auto& record : batch.records) {
    try {
      onTrace_(record);
    } catch (...) {
    }
  }
}

void TraceAnalysisPipeline::record(ProviderKind provider, const std::string& method, const std::string& sanitizedPath,
                                   const RawHTTPHeaders& requestHeaders, const std::string& requestBody,
                                   const StreamOutcome& outcome, Timestamp timestamp, bool alreadyTracked) noexcept {
  // Borrowed: the caller keeps the body alive for the call.
  record(provider, method, sanitizedPath, requestHeaders,
         std::shared_ptr<const std::string>(std::shared_ptr<const void>(), &requestBody), outcome, timestamp,
         alreadyTracked);
}

void TraceAnalysisPipeline::record(ProviderKind provider, const std::string& method, const std::string& sanitizedPath,
                                   const RawHTTPHeaders& requestHeaders, std::shared_ptr<const std::string> requestBody,
                                   const StreamOutcome& outcome, Timestamp timestamp, bool alreadyTracked) noexcept {
  if (!alreadyTracked)
    beginExchange();
  {
    // Neither stage runs meanwhile: the recorder waits for recordMutex_, the
    // store stage has nothing to take.
    std::lock_guard guard(recordMutex_);
    waitForStoreStage();
    StoreBatch batch;
    try {
      prepare(analyse(provider, method, sanitizedPath, requestHeaders, std::move(requestBody), outcome, timestamp),
              batch);
    } catch (...) {
      // Out of memory copying the outcome: the exchange is dropped, the count still ends.
    }
    storeAndPublish(batch);
  }
  endExchange();
}

std::optional<TraceAnalysisPipeline::Analysed>
TraceAnalysisPipeline::analyse(ProviderKind provider, const std::string& method, const std::string& sanitizedPath,
                               const RawHTTPHeaders& requestHeaders, std::shared_ptr<const std::string> requestBody,
                               StreamOutcome outcome, Timestamp timestamp) noexcept {
  try {
    outcome.readUsage();
    const HeaderMap headerMap = requestHeaders.dictionaryLastWins();
    // Token counts, model lists and the like are traced without a prompt,
    // usage or cost, so they never become a session's baseline.
    const bool modelTurn = isModelTurn(provider, method, sanitizedPath);
    std::optional<CanonicalPrompt> prompt;
    if (modelTurn && requestBody && mayBeJSON(*requestBody)) {
      try {
        // The tree copies every value it keeps, so the body goes before the
        // prompt is built; its spare capacity spares the parser a copy.
        std::optional<JSONValue> root =
            JSONValue::tryParse(*requestBody, requestBody->capacity() - requestBody->size());
        requestBody.reset();
        if (root)
          prompt = CanonicalPromptExtractor::extract(provider, sanitizedPath, *root, headerMap, timestamp);
      } catch (const std::exception&) {
        prompt.reset(); // an unreadable body is recorded without a prompt
      }
    }
    requestBody.reset();

    std::string model = "unknown";
    if (outcome.usage.model && !outcome.usage.model->empty()) {
      model = *outcome.usage.model;
    } else if (prompt && !prompt->model.empty()) {
      model = prompt->model;
    }

    std::string sessionKey;
    if (prompt) {
      sessionKey = prompt->sessionKey;
    } else {
      sessionKey = resolveSessionFromHeaders(requestHeaders).value_or("default");
    }

    PromptPtr effective;
    if (prompt) {
      if (prompt->model != model && !model.empty() && model != "unknown")
        prompt->model = model;
      effective = std::make_shared<const CanonicalPrompt>(std::move(*prompt));
    }

    TokenUsage usage = outcome.usage.usage;
    if (!modelTurn)
      usage = TokenUsage(usage.provider, 0, 0, 0, 0);
    Diagnosis diagnosis;
    if (effective) {
      const std::string exactKey = SessionBaselines::exactKey(provider, effective->model, effective->sessionKey);
      const std::string sessionWideKey = SessionBaselines::sessionWideKey(provider, effective->sessionKey);
      bool diagnosed = false;
      {
        std::lock_guard guard(cachesMutex_);
        if (auto previous = lookupInMemory(effective->model, exactKey, sessionWideKey)) {
          diagnosis = diagnoseAgainst(previous->get(), *effective, usage);
          latestByExactKey_.put(exactKey, effective);
          latestBySessionKey_.put(sessionWideKey, effective);
          diagnosed = true;
        }
      }
      if (!diagnosed) {
        PromptPtr previous;
        if (store_) {
          waitForStoreStage(); // the session's last turn may still be on its way into the store
          try {
            // The store keeps session keys and prompts secret-redacted.
            previous = store_->previousPrompt(provider, effective->model,
                                              PIIRedactor::redactSecretsOnly(effective->sessionKey));
          } catch (const std::exception&) {
            previous.reset(); // a failed lookup counts as a first turn
          }
        }
        if (previous) {
          // Compare like with like, so a key in the prompt is no cache break.
          PromptPtr redactedCurrent = PIIRedactor::redactSecretsInPrompt(effective);
          diagnosis = diagnoseAgainst(previous.get(), *redactedCurrent, usage);
        } else {
          diagnosis = diagnoseAgainst(nullptr, *effective, usage);
        }
        std::lock_guard guard(cachesMutex_);
        latestByExactKey_.put(exactKey, effective);
        latestBySessionKey_.put(sessionWideKey, effective);
      }
    }
    const PrefixDiffResult& diff = diagnosis.diff;

    int64_t expectedCacheable = 0;
    if (diff.expectedCacheableTokens > 0) {
      expectedCacheable = diff.expectedCacheableTokens;
    } else if (effective) {
      expectedCacheable = effective->estimatedTokens;
    } else {
      expectedCacheable = usage.totalPromptTokens();
    }

    TraceRecord record;
    record.id = UUID::random();
    record.timestamp = timestamp;
    record.provider = provider;
    record.model = model;
    record.sessionKey = sessionKey;
    record.httpMethod = method;
    record.requestPath = sanitizedPath;
    // A failed transfer is never recorded as the upstream's success.
    record.statusCode = outcome.transportErrorDescription ? 502 : outcome.statusCode;
    record.isStreaming = outcome.isSSE;
    record.ttftMs = outcome.ttftMs;
    record.latencyMs = outcome.latencyMs;
    record.usage = usage;
    record.cost = CostCalculator::calculate(usage, model, diff.rootCause, expectedCacheable,
                                            effective ? effective->usesOneHourCacheTTL() : false);
    record.diff = diff;
    record.canonicalPrompt = effective;
    record.sanitizedHeaders = PIIRedactor::sanitizeHeaders(headerMap);

    Analysed analysed;
    if (diagnosis.storedBeforeSnippet || diagnosis.storedAfterSnippet) {
      TraceRecord stored = record;
      if (diagnosis.storedBeforeSnippet)
        stored.diff.beforeSnippet = diagnosis.storedBeforeSnippet;
      if (diagnosis.storedAfterSnippet)
        stored.diff.afterSnippet = diagnosis.storedAfterSnippet;
      analysed.stored = std::move(stored);
    }
    analysed.record = std::move(record);
    return analysed;
  } catch (...) {
    // Out of memory or a fault in an engine: the exchange is dropped, the count still ends.
    return std::nullopt;
  }
}

} // namespace quillbrook
