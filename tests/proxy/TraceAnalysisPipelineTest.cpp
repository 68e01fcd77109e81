#include "proxy/TraceAnalysisPipeline.h"

#include "../AgentTurnsCorpus.h"
#include "store/TraceStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <unistd.h>

namespace quillbrook {
namespace {

// A real store whose calls can be counted or made to fail.
class ScriptedStore : public TraceStore {
public:
  using TraceStore::TraceStore;

  void insertPrepared(const std::vector<PreparedRow>& records) override {
    ++inserts;
    waitWhileHeld(holdInserts, heldInserts);
    {
      std::lock_guard guard(holdMutex);
      batchSizes.push_back(records.size());
    }
    if (failuresLeft > 0) {
      --failuresLeft;
      throw TraceStoreError::stepFailed(failureText);
    }
    if (skipWrites)
      return;
    bodyHeldAtInsert = !watchedBody.expired();
    TraceStore::insertPrepared(records);
  }
  std::shared_ptr<const CanonicalPrompt> previousPrompt(ProviderKind provider, std::string_view model,
                                                        std::string_view sessionKey) override {
    ++lookups;
    waitWhileHeld(holdLookups, heldLookups);
    return TraceStore::previousPrompt(provider, model, sessionKey);
  }

  // Holds every insert until release(): lets a test queue exchanges behind one.
  void hold() {
    std::lock_guard guard(holdMutex);
    holdInserts = true;
  }
  // Holds every baseline lookup until release(): stops the analysis itself.
  void holdLookupsToo() {
    std::lock_guard guard(holdMutex);
    holdLookups = true;
  }
  void release() {
    std::lock_guard guard(holdMutex);
    holdInserts = false;
    holdLookups = false;
    holdChanged.notify_all();
  }
  bool waitForHeldInsert() { return waitForHeld(heldInserts); }
  bool waitForHeldLookup() { return waitForHeld(heldLookups); }
  std::vector<std::size_t> batches() {
    std::lock_guard guard(holdMutex);
    return batchSizes;
  }

  std::atomic<int> inserts{0};
  std::atomic<int> lookups{0};
  std::mutex holdMutex;
  std::condition_variable holdChanged;
  bool holdInserts = false;
  bool holdLookups = false;
  int heldInserts = 0;
  int heldLookups = 0;
  std::vector<std::size_t> batchSizes;
  int failuresLeft = 0;
  std::string failureText;
  bool skipWrites = false;
  std::weak_ptr<const std::string> watchedBody;
  bool bodyHeldAtInsert = false;

private:
  void waitWhileHeld(const bool& holding, int& held) {
    std::unique_lock guard(holdMutex);
    if (!holding)
      return;
    ++held;
    holdChanged.notify_all();
    holdChanged.wait(guard, [&] { return !holding; });
  }
  bool waitForHeld(const int& held) {
    std::unique_lock guard(holdMutex);
    return holdChanged.wait_for(guard, std::chrono::seconds(20), [&] { return held > 0; });
  }
};

constexpr std::string_view kKey = "sk-ant-api03-Zq8xW2mV7nR4tY6uI1oP3aS5dF9gH0jK2lZ4xC6vB8nM";

// Turn N repeats turns 0..N-1 and adds one user message, so each turn extends the last.
std::string anthropicBody(std::string_view system, int turns) {
  std::string messages;
  for (int i = 0; i < turns; ++i) {
    messages += R"({"role":"user","content":"turn )" + std::to_string(i) + "\"},";
    messages += R"({"role":"assistant","content":"ok )" + std::to_string(i) + "\"},";
  }
  messages += R"({"role":"user","content":"turn )" + std::to_string(turns) + "\"}";
  return R"({"model":"claude-sonnet-4-5","system":")" + std::string(system) + R"(","messages":[)" + messages + "]}";
}

StreamOutcome okOutcome() {
  StreamOutcome outcome;
  outcome.statusCode = 200;
  outcome.headersSent = true;
  outcome.latencyMs = 12.5;
  outcome.ttftMs = 3.0;
  outcome.usage.usage = TokenUsage(ProviderKind::anthropic, 10, 0, 0, 2);
  return outcome;
}

class TraceAnalysisPipelineTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::random_device random;
    directory_ = std::filesystem::temp_directory_path() /
                 ("qb-pipeline-test-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(directory_);
    store_ = std::make_shared<ScriptedStore>(directory_ / "traces.sqlite");
    pipeline_ = std::make_unique<TraceAnalysisPipeline>(
        store_,
        [this](const TraceRecord& record) {
          live_.push_back(record);
          batchesStoredAtTrace_.push_back(store_->batches().size());
        },
        [this](const std::string& description) { failures_.push_back(description); });
  }
  void TearDown() override {
    pipeline_.reset();
    store_.reset();
    std::error_code ec;
    std::filesystem::remove_all(directory_, ec);
  }

  const TraceRecord& record(const std::string& body, const StreamOutcome& outcome = okOutcome(),
                            RawHTTPHeaders headers = RawHTTPHeaders(std::vector<HeaderPair>{
                                {"x-quillbrook-session", "s1"}, {"x-api-key", "secret"}})) {
    pipeline_->record(ProviderKind::anthropic, "POST", "/anthropic/v1/messages", headers, body, outcome,
                      timestamp::now(), false);
    return live_.back();
  }

  const TraceRecord& request(const std::string& method, const std::string& path, const std::string& body) {
    pipeline_->record(ProviderKind::anthropic, method, path,
                      RawHTTPHeaders(std::vector<HeaderPair>{{"x-quillbrook-session", "s1"}}), body, okOutcome(),
                      timestamp::now(), false);
    return live_.back();
  }

  // Queues one counted exchange of session "s1", as the connection does.
  bool submit(const std::string& body, std::string path = "/anthropic/v1/messages") {
    pipeline_->beginExchange();
    TraceAnalysisPipeline::FinishedExchange exchange;
    exchange.provider = ProviderKind::anthropic;
    exchange.method = "POST";
    exchange.sanitizedPath = std::move(path);
    exchange.requestHeaders = RawHTTPHeaders(std::vector<HeaderPair>{{"x-quillbrook-session", "s1"}});
    exchange.requestBody = std::make_shared<const std::string>(body);
    exchange.outcome = okOutcome();
    exchange.timestamp = timestamp::now();
    return pipeline_->submit(std::move(exchange));
  }

  std::filesystem::path directory_;
  std::shared_ptr<ScriptedStore> store_;
  std::unique_ptr<TraceAnalysisPipeline> pipeline_;
  std::vector<TraceRecord> live_;
  std::vector<std::size_t> batchesStoredAtTrace_; // inserts done when each onTrace ran
  std::vector<std::string> failures_;
};

TEST_F(TraceAnalysisPipelineTest, LaterTurnsUseMemoryThenTheRedactedStoreAfterAReset) {
  const std::string system = "Use key " + std::string(kKey) + " for tools.";
  const TraceRecord& first = record(anthropicBody(system, 0));
  EXPECT_EQ(first.diff.previousBytesCount, 0);
  EXPECT_EQ(first.sessionKey, "s1");
  EXPECT_FALSE(first.sanitizedHeaders.contains("x-api-key"));
  EXPECT_EQ(store_->lookups, 1);

  const int64_t firstBytes = first.diff.currentBytesCount;
  const TraceRecord& second = record(anthropicBody(system, 1));
  EXPECT_EQ(store_->lookups, 1); // from memory
  EXPECT_EQ(second.diff.previousBytesCount, firstBytes);
  EXPECT_FALSE(second.diff.firstDivergentByteOffset);

  pipeline_->resetSessionCaches();
  const TraceRecord& third = record(anthropicBody(system, 2));
  EXPECT_EQ(store_->lookups, 2);
  EXPECT_GT(third.diff.previousBytesCount, 0);
  // The stored baseline is redacted; comparing it with the raw prompt would
  // report the key as a cache break.
  EXPECT_FALSE(third.diff.firstDivergentByteOffset) << third.diff.beforeSnippet.value_or("");
  EXPECT_EQ(third.diff.rootCause, RootCause::cacheHit);
  ASSERT_TRUE(third.canonicalPrompt);
  EXPECT_NE(third.canonicalPrompt->canonicalBytes.find(kKey), std::string::npos); // the live record keeps it
  EXPECT_EQ(store_->count(), 3);
}

TEST_F(TraceAnalysisPipelineTest, StoredSnippetsHideASecretTheirEdgeCuts) {
  // The divergence sits right after the key, so the 48-byte window cuts it.
  record(anthropicBody("key " + std::string(kKey) + " mode A", 0));
  const TraceRecord& live = record(anthropicBody("key " + std::string(kKey) + " mode B", 0));
  ASSERT_TRUE(live.diff.firstDivergentByteOffset);
  ASSERT_TRUE(live.diff.beforeSnippet);
  const std::string keyTail(kKey.substr(kKey.size() - 16));
  EXPECT_NE(live.diff.beforeSnippet->find(keyTail), std::string::npos);

  const auto stored = store_->fetchTraces(std::nullopt, true);
  ASSERT_EQ(stored.size(), 2U);
  ASSERT_TRUE(stored[1].diff.beforeSnippet);
  ASSERT_TRUE(stored[1].diff.afterSnippet);
  EXPECT_EQ(stored[1].diff.beforeSnippet->find(keyTail), std::string::npos) << *stored[1].diff.beforeSnippet;
  EXPECT_EQ(stored[1].diff.afterSnippet->find(keyTail), std::string::npos) << *stored[1].diff.afterSnippet;
}

TEST_F(TraceAnalysisPipelineTest, StoreFailuresAreRetriedWhenBusyThenReportedWhileTracesStillFlow) {
  const struct {
    const char* name;
    int failures;
    std::string text;
    int expectedInserts;
    size_t expectedReports;
  } cases[] = {
      {"busy once", 1, "database is locked", 2, 0},
      {"busy twice", 2, "database is locked", 2, 1},
      {"other error", 1, "disk I/O error", 1, 1},
  };
  for (const auto& c : cases) {
    store_->inserts = 0;
    store_->failuresLeft = c.failures;
    store_->failureText = c.text;
    failures_.clear();
    const size_t liveBefore = live_.size();
    record(anthropicBody("static", 0));
    EXPECT_EQ(store_->inserts, c.expectedInserts) << c.name;
    EXPECT_EQ(failures_.size(), c.expectedReports) << c.name;
    EXPECT_EQ(live_.size(), liveBefore + 1) << c.name;
    if (!failures_.empty()) {
      EXPECT_NE(failures_[0].find(c.text), std::string::npos) << c.name;
    }
  }
}

TEST_F(TraceAnalysisPipelineTest, BodyWithoutPromptGetsTheHealthyDiffAndTheHeaderSession) {
  StreamOutcome failed;
  failed.statusCode = 200; // head relayed, then the transfer broke
  failed.headersSent = true;
  failed.transportErrorDescription = "Connection reset by peer";
  failed.usage.model = "claude-haiku-4-5";
  const TraceRecord& trace =
      record("not json", failed,
             RawHTTPHeaders(std::vector<HeaderPair>{{"X-Quillbrook-Session", ""}, {"x-session-id", " spaced "}}));
  EXPECT_FALSE(trace.canonicalPrompt);
  EXPECT_EQ(trace.sessionKey, " spaced ");
  EXPECT_EQ(trace.model, "claude-haiku-4-5");
  EXPECT_EQ(trace.statusCode, 502);
  EXPECT_EQ(trace.diff.rootCause, RootCause::cacheHit);
  EXPECT_EQ(trace.diff.fixSuggestion,
            "Prefix cache is healthy; keep static tools, system prompt, and prior turns byte-identical.");
  EXPECT_EQ(trace.diff.currentBytesCount, 0);
  EXPECT_EQ(store_->lookups, 0);

  const TraceRecord& fallback = record("", StreamOutcome{}, RawHTTPHeaders());
  EXPECT_EQ(fallback.sessionKey, "default");
  EXPECT_EQ(fallback.model, "unknown");
}

TEST_F(TraceAnalysisPipelineTest, AnOwnedBodyIsLetGoBeforeTheRecordIsStored) {
  // A large body must not be held next to its prompt and its stored row.
  for (const std::string& text : {anthropicBody("Be brief.", 0), std::string("--boundary\r\nnot json")}) {
    auto body = std::make_shared<const std::string>(text);
    store_->watchedBody = body;
    store_->bodyHeldAtInsert = true;
    pipeline_->record(ProviderKind::anthropic, "POST", "/anthropic/v1/messages",
                      RawHTTPHeaders(std::vector<HeaderPair>{{"x-quillbrook-session", "s1"}}), std::move(body),
                      okOutcome(), timestamp::now(), false);
    EXPECT_FALSE(store_->bodyHeldAtInsert) << text;
    EXPECT_TRUE(store_->watchedBody.expired()) << text;
    EXPECT_EQ(live_.back().canonicalPrompt != nullptr, text.starts_with("{")) << text;
  }
  EXPECT_EQ(store_->count(), 2);
}

TEST_F(TraceAnalysisPipelineTest, ReportedModelReplacesTheRequestedOne) {
  StreamOutcome outcome = okOutcome();
  outcome.usage.model = "claude-sonnet-4-5-20250929";
  const TraceRecord& trace = record(anthropicBody("static", 0), outcome);
  EXPECT_EQ(trace.model, "claude-sonnet-4-5-20250929");
  ASSERT_TRUE(trace.canonicalPrompt);
  EXPECT_EQ(trace.canonicalPrompt->model, "claude-sonnet-4-5-20250929");
  // The next turn under the same reported model is found in memory.
  record(anthropicBody("static", 1), outcome);
  EXPECT_EQ(store_->lookups, 1);
}

TEST_F(TraceAnalysisPipelineTest, BaselinesStayBoundedAndOldSessionsFallBackToTheStore) {
  store_->skipWrites = true;
  const size_t sessions = TraceAnalysisPipeline::kMaxSessionBaselines + 1;
  for (size_t i = 0; i < sessions; ++i) {
    record(anthropicBody("static", 0), okOutcome(),
           RawHTTPHeaders(std::vector<HeaderPair>{{"x-quillbrook-session", "s" + std::to_string(i)}}));
  }
  const int lookups = store_->lookups;
  record(anthropicBody("static", 1), okOutcome(),
         RawHTTPHeaders(std::vector<HeaderPair>{{"x-quillbrook-session", "s" + std::to_string(sessions - 1)}}));
  EXPECT_EQ(store_->lookups, lookups); // recent: in memory
  record(anthropicBody("static", 1), okOutcome(),
         RawHTTPHeaders(std::vector<HeaderPair>{{"x-quillbrook-session", "s0"}}));
  EXPECT_EQ(store_->lookups, lookups + 1); // evicted: asked the store
}

TEST_F(TraceAnalysisPipelineTest, RequestsThatAreNoModelTurnAreTracedButNeverABaseline) {
  const TraceRecord first = record(anthropicBody("static", 0));
  // A token count of a longer prompt, then a model list, between two turns.
  const TraceRecord counted = request("POST", "/anthropic/v1/messages/count_tokens", anthropicBody("static", 4));
  const TraceRecord listed = request("GET", "/anthropic/v1/models", "");
  for (const TraceRecord* trace : {&counted, &listed}) {
    EXPECT_FALSE(trace->canonicalPrompt) << trace->requestPath;
    EXPECT_EQ(trace->diff.rootCause, RootCause::cacheHit) << trace->requestPath;
    EXPECT_EQ(trace->diff.currentBytesCount, 0) << trace->requestPath;
    EXPECT_EQ(trace->usage.totalPromptTokens(), 0) << trace->requestPath;
    EXPECT_EQ(trace->usage.outputTokens, 0) << trace->requestPath;
    EXPECT_EQ(trace->cost.actualUSD, 0) << trace->requestPath;
    EXPECT_EQ(trace->cost.wastedUSD, 0) << trace->requestPath;
  }
  const TraceRecord second = record(anthropicBody("static", 1));
  EXPECT_EQ(second.diff.previousBytesCount, first.diff.currentBytesCount);
  EXPECT_EQ(second.diff.rootCause, RootCause::cacheHit);
  EXPECT_EQ(store_->count(), 4);

  // The store skips them too.
  pipeline_->resetSessionCaches();
  const TraceRecord third = record(anthropicBody("static", 2));
  EXPECT_EQ(third.diff.previousBytesCount, second.diff.currentBytesCount);
  EXPECT_EQ(third.diff.rootCause, RootCause::cacheHit);
}

TEST_F(TraceAnalysisPipelineTest, EachModelIsComparedWithItsOwnLastTurnInMemoryAndFromTheStore) {
  auto withModel = [](std::string body, const std::string& model) {
    return body.replace(body.find("claude-sonnet-4-5"), std::string_view("claude-sonnet-4-5").size(), model);
  };
  // A small routing call on another model before each main call, as agents do.
  const TraceRecord main1 = record(anthropicBody("main agent", 0));
  const TraceRecord route1 = record(withModel(anthropicBody("router", 0), "claude-haiku-4-5"));
  EXPECT_EQ(route1.diff.rootCause, RootCause::modelOrSystemSwitch); // new to the session
  const TraceRecord main2 = record(anthropicBody("main agent", 1));
  EXPECT_EQ(main2.diff.rootCause, RootCause::cacheHit);
  EXPECT_EQ(main2.diff.previousBytesCount, main1.diff.currentBytesCount);
  const TraceRecord route2 = record(withModel(anthropicBody("router", 1), "claude-haiku-4-5"));
  EXPECT_EQ(route2.diff.rootCause, RootCause::cacheHit);
  EXPECT_EQ(route2.diff.previousBytesCount, route1.diff.currentBytesCount);

  // After a restart the store picks the same baselines.
  pipeline_->resetSessionCaches();
  const TraceRecord main3 = record(anthropicBody("main agent", 2));
  EXPECT_EQ(main3.diff.rootCause, RootCause::cacheHit);
  EXPECT_EQ(main3.diff.previousBytesCount, main2.diff.currentBytesCount);
  pipeline_->resetSessionCaches();
  const TraceRecord other = record(withModel(anthropicBody("third", 0), "claude-opus-4-5"));
  EXPECT_EQ(other.diff.rootCause, RootCause::modelOrSystemSwitch);
  EXPECT_EQ(other.diff.previousBytesCount, main3.diff.currentBytesCount);
}

TEST_F(TraceAnalysisPipelineTest, ARoutingModelAndTokenCountsBetweenMainCallsBreakNoCache) {
  // An agent without a fixed model: a small routing call, then the main call,
  // each turn, with a token count in between; the main calls read from cache.
  auto gemini = [](const std::string& system, int turns) {
    std::string contents;
    for (int i = 0; i <= turns; ++i)
      contents +=
          std::string(i ? "," : "") + R"({"role":"user","parts":[{"text":"step )" + std::to_string(i) + R"("}]})";
    return R"({"systemInstruction":{"parts":[{"text":")" + system + R"("}]},"contents":[)" + contents + "]}";
  };
  auto send = [&](const std::string& path, const std::string& body, TokenUsage usage) -> const TraceRecord& {
    StreamOutcome outcome = okOutcome();
    outcome.usage.usage = usage;
    pipeline_->record(ProviderKind::gemini, "POST", path,
                      RawHTTPHeaders(std::vector<HeaderPair>{{"x-quillbrook-session", "cli"}}), body, outcome,
                      timestamp::now(), false);
    return live_.back();
  };
  const std::string router = "/gemini/v1beta/models/gemini-2.5-flash-lite:generateContent";
  const std::string main = "/gemini/v1beta/models/gemini-2.5-pro:streamGenerateContent?alt=sse";
  const std::string count = "/gemini/v1beta/models/gemini-2.5-pro:countTokens";
  std::vector<RootCause::Value> mainCauses;
  for (int turn = 0; turn < 4; ++turn) {
    send(router, gemini("Pick a model.", 0), TokenUsage(ProviderKind::gemini, 40, 0, 0, 2));
    const TraceRecord counted = send(count, gemini("You are the agent.", turn), TokenUsage());
    EXPECT_FALSE(counted.canonicalPrompt);
    const int64_t cached = turn == 0 ? 0 : 2000;
    const TraceRecord& trace =
        send(main, gemini("You are the agent.", turn), TokenUsage(ProviderKind::gemini, 2100, 0, cached, 30));
    EXPECT_EQ(trace.model, "gemini-2.5-pro");
    mainCauses.push_back(trace.diff.rootCause);
    if (turn > 0) {
      EXPECT_EQ(trace.cost.wastedUSD, 0) << turn;
    }
  }
  // The first main call is a model switch from the router; later ones extend their own.
  EXPECT_EQ(mainCauses, (std::vector<RootCause::Value>{RootCause::modelOrSystemSwitch, RootCause::cacheHit,
                                                       RootCause::cacheHit, RootCause::cacheHit}));
}

TEST_F(TraceAnalysisPipelineTest, RealClientTurnsReadFromCacheAreDiagnosedAsHits) {
  // The Anthropic and OpenAI SDKs (chat, Responses with and without a stored
  // conversation) and Claude Code, in the order they were sent, each with the
  // usage the provider reported. A turn the provider served from cache has
  // no miss cause and no waste.
  const std::vector<testing::AgentTurn> turns = testing::loadAgentTurns();
  ASSERT_EQ(turns.size(), 22U);
  const Timestamp start = timestamp::now();
  int hits = 0;
  for (size_t i = 0; i < turns.size(); ++i) {
    const testing::AgentTurn& turn = turns[i];
    StreamOutcome outcome = okOutcome();
    outcome.isSSE = turn.stream;
    outcome.usage.usage = turn.usage;
    pipeline_->record(turn.provider, turn.method, turn.routedPath(), RawHTTPHeaders(), turn.body, outcome,
                      start + std::chrono::seconds(2 * static_cast<int64_t>(i)), false);
    const TraceRecord& trace = live_.back();
    ASSERT_TRUE(trace.canonicalPrompt) << turn.file;
    EXPECT_EQ(trace.model, turn.model) << turn.file;
    if (!turn.readFromCache())
      continue;
    ++hits;
    EXPECT_EQ(trace.diff.rootCause, RootCause::cacheHit)
        << turn.file << " at " << trace.diff.divergentJsonPath.value_or("-") << ": "
        << trace.diff.beforeSnippet.value_or("") << " | " << trace.diff.afterSnippet.value_or("");
    EXPECT_EQ(trace.diff.firstDivergentByteOffset, std::nullopt) << turn.file;
    EXPECT_EQ(trace.cost.wastedUSD, 0) << turn.file;
  }
  EXPECT_EQ(hits, 18);
}

TEST_F(TraceAnalysisPipelineTest, SubmittedExchangesAreRecordedInOrderWithQueuedOnesInOneTransaction) {
  store_->hold();
  EXPECT_TRUE(submit(anthropicBody("static", 0)));
  ASSERT_TRUE(store_->waitForHeldInsert()); // the first batch is being written
  constexpr int kQueued = 10;
  for (int turn = 1; turn <= kQueued; ++turn)
    EXPECT_TRUE(submit(anthropicBody("static", turn)));
  store_->release();
  pipeline_->flush();

  EXPECT_EQ(store_->batches(), (std::vector<std::size_t>{1, kQueued}));
  ASSERT_EQ(live_.size(), static_cast<std::size_t>(kQueued + 1));
  // onTrace follows the batch's transaction; each turn was compared with the one before.
  EXPECT_EQ(batchesStoredAtTrace_.front(), 1U);
  EXPECT_EQ(batchesStoredAtTrace_.back(), 2U);
  for (std::size_t i = 1; i < live_.size(); ++i)
    EXPECT_EQ(live_[i].diff.previousBytesCount, live_[i - 1].diff.currentBytesCount) << i;
  EXPECT_EQ(store_->fetchTraces(std::nullopt, true).size(), live_.size());
}

TEST_F(TraceAnalysisPipelineTest, OnTraceFollowsHandOverOrderAcrossBatches) {
  // Bodies of one size, each marked with its place, so batches are bounded by count.
  auto marked = [](std::size_t place) {
    const std::string digits = std::to_string(place);
    return anthropicBody("step " + std::string(6 - digits.size(), '0') + digits, 0);
  };
  store_->hold();
  EXPECT_TRUE(submit(marked(0)));
  ASSERT_TRUE(store_->waitForHeldInsert());
  const std::size_t full = TraceAnalysisPipeline::kMaxBatchTraces;
  const std::size_t queued = 2 * full + 22;
  for (std::size_t place = 1; place <= queued; ++place)
    EXPECT_TRUE(submit(marked(place)));
  store_->release();
  pipeline_->flush();

  // Full batches while the store is busy, then the rest.
  EXPECT_EQ(store_->batches(), (std::vector<std::size_t>{1, full, full, 22}));
  ASSERT_EQ(live_.size(), queued + 1);
  // Every published trace is stored (submits quicker than the clock's step tie in the store's order).
  std::set<std::string> storedIDs, liveIDs;
  for (const TraceRecord& trace : store_->fetchTraces(std::nullopt, true))
    storedIDs.insert(trace.id.uuidString());
  for (const TraceRecord& trace : live_)
    liveIDs.insert(trace.id.uuidString());
  EXPECT_EQ(storedIDs, liveIDs);
  EXPECT_EQ(liveIDs.size(), live_.size());
  for (std::size_t i = 0; i < live_.size(); ++i) {
    const std::size_t batch = i == 0 ? 1 : 2 + (i - 1) / full;
    EXPECT_EQ(batchesStoredAtTrace_[i], batch) << i; // published after its own batch, before the next
    ASSERT_TRUE(live_[i].canonicalPrompt) << i;
    const std::string mark = marked(i);
    EXPECT_NE(live_[i].canonicalPrompt->canonicalBytes.find(mark.substr(mark.find("step "), 11)), std::string::npos)
        << i;
    if (i > 0) {
      EXPECT_EQ(live_[i].diff.previousBytesCount, live_[i - 1].diff.currentBytesCount) << i;
    }
  }
}

TEST_F(TraceAnalysisPipelineTest, ABaselineFromTheStoreWaitsForTheTurnsBeforeIt) {
  // The previous turn is still in its insert: the caches were reset meanwhile.
  store_->hold();
  EXPECT_TRUE(submit(anthropicBody("static", 0)));
  ASSERT_TRUE(store_->waitForHeldInsert());
  pipeline_->resetSessionCaches();
  EXPECT_TRUE(submit(anthropicBody("static", 1)));
  store_->release();
  pipeline_->flush();
  ASSERT_EQ(live_.size(), 2U);
  EXPECT_EQ(live_[1].diff.previousBytesCount, live_[0].diff.currentBytesCount);
  EXPECT_EQ(live_[1].diff.rootCause, RootCause::cacheHit);
  EXPECT_EQ(store_->lookups, 2);

  // The previous turn is analysed and still waits for the store behind another
  // insert; the next turn switches model, so its baseline comes from the store.
  std::string switched = anthropicBody("static", 3);
  switched.replace(switched.find("claude-sonnet-4-5"), std::string_view("claude-sonnet-4-5").size(),
                   "claude-haiku-4-5");
  store_->hold();
  EXPECT_TRUE(submit(""));
  ASSERT_TRUE(store_->waitForHeldInsert());
  EXPECT_TRUE(submit(anthropicBody("static", 2))); // from memory
  EXPECT_TRUE(submit(switched));
  store_->release();
  pipeline_->flush();
  ASSERT_EQ(live_.size(), 5U);
  EXPECT_EQ(live_[3].diff.previousBytesCount, live_[1].diff.currentBytesCount);
  EXPECT_EQ(live_[4].model, "claude-haiku-4-5");
  EXPECT_EQ(live_[4].diff.previousBytesCount, live_[3].diff.currentBytesCount);
  EXPECT_EQ(store_->lookups, 3);
}

TEST_F(TraceAnalysisPipelineTest, AQueuedBodyIsHeldOnlyUntilItsPromptIsOut) {
  // Bodies count against the process's body budget while anything holds them.
  struct Case {
    std::string method;
    std::string path;
    std::string body;
    bool heldWhileQueued;
  };
  const std::vector<Case> cases = {
      {"POST", "/anthropic/v1/messages", anthropicBody("Be brief.", 0), true},
      {"POST", "/anthropic/v1/messages", "--boundary\r\nnot json", false},
      {"POST", "/anthropic/v1/messages/count_tokens", anthropicBody("Be brief.", 0), false},
  };
  // The first turn's baseline lookup stops the analysis: everything below waits in the queue.
  store_->holdLookupsToo();
  EXPECT_TRUE(submit(anthropicBody("Be brief.", 0)));
  ASSERT_TRUE(store_->waitForHeldLookup());
  std::vector<std::weak_ptr<const std::string>> bodies;
  for (const Case& c : cases) {
    pipeline_->beginExchange();
    TraceAnalysisPipeline::FinishedExchange exchange;
    exchange.provider = ProviderKind::anthropic;
    exchange.method = c.method;
    exchange.sanitizedPath = c.path;
    exchange.requestHeaders = RawHTTPHeaders(std::vector<HeaderPair>{{"x-quillbrook-session", "s1"}});
    auto body = std::make_shared<const std::string>(c.body);
    bodies.push_back(body);
    exchange.requestBody = std::move(body);
    exchange.outcome = okOutcome();
    exchange.timestamp = timestamp::now();
    EXPECT_TRUE(pipeline_->submit(std::move(exchange)));
    EXPECT_EQ(!bodies.back().expired(), c.heldWhileQueued) << c.path << ' ' << c.body;
  }
  store_->watchedBody = bodies.front();
  store_->bodyHeldAtInsert = true;
  store_->release();
  pipeline_->flush();
  EXPECT_FALSE(store_->bodyHeldAtInsert) << "the batch's bodies go before its rows are written";
  for (const auto& body : bodies)
    EXPECT_TRUE(body.expired());
  ASSERT_EQ(live_.size(), cases.size() + 1);
  EXPECT_NE(live_[1].canonicalPrompt, nullptr);
  EXPECT_EQ(live_[2].canonicalPrompt, nullptr);
}

TEST_F(TraceAnalysisPipelineTest, AFullQueueAsksForAWaitAndDropsNothing) {
  store_->hold();
  EXPECT_TRUE(submit(""));
  ASSERT_TRUE(store_->waitForHeldInsert());
  std::size_t accepted = 1;
  while (submit("") && accepted < TraceAnalysisPipeline::kMaxQueuedExchanges + 1)
    ++accepted;
  ++accepted; // the one refused was still queued
  EXPECT_EQ(accepted, TraceAnalysisPipeline::kMaxQueuedExchanges + 1);

  std::mutex roomMutex;
  std::condition_variable roomChanged;
  bool room = false;
  pipeline_->whenRoom([&] {
    std::lock_guard guard(roomMutex);
    room = true;
    roomChanged.notify_all();
  });
  {
    std::lock_guard guard(roomMutex);
    EXPECT_FALSE(room);
  }
  store_->release();
  {
    std::unique_lock guard(roomMutex);
    EXPECT_TRUE(roomChanged.wait_for(guard, std::chrono::seconds(20), [&] { return room; }));
  }
  pipeline_->waitUntilIdle();
  EXPECT_EQ(live_.size(), accepted);
  EXPECT_EQ(store_->fetchTraces(std::nullopt, true).size(), accepted);
  for (std::size_t size : store_->batches())
    EXPECT_LE(size, TraceAnalysisPipeline::kMaxBatchTraces);
}

TEST_F(TraceAnalysisPipelineTest, DestroyingThePipelineRecordsEverythingQueued) {
  store_->hold();
  for (int turn = 0; turn < 5; ++turn)
    EXPECT_TRUE(submit(anthropicBody("static", turn)));
  ASSERT_TRUE(store_->waitForHeldInsert());
  store_->release();
  pipeline_.reset();
  EXPECT_EQ(live_.size(), 5U);
  EXPECT_EQ(store_->fetchTraces(std::nullopt, true).size(), 5U);
}

TEST_F(TraceAnalysisPipelineTest, WaitUntilIdleReturnsOnceEveryCountedExchangeIsRecorded) {
  pipeline_->waitUntilIdle(); // nothing pending
  pipeline_->beginExchange();
  pipeline_->beginExchange();
  pipeline_->beginExchange();
  pipeline_->abandonExchange();
  std::thread worker([&] {
    for (int i = 0; i < 2; ++i) {
      pipeline_->record(ProviderKind::anthropic, "POST", "/v1/messages", RawHTTPHeaders(), "", okOutcome(),
                        timestamp::now(), true);
    }
  });
  pipeline_->waitUntilIdle();
  EXPECT_EQ(live_.size(), 2U); // onTrace runs before the count ends
  worker.join();
}

} // namespace
} // namespace quillbrook
