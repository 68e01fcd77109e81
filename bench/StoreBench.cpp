// Trace store figures: storing one trace whose prompt comes from a 1 MB
// agent-shaped body (and its parts: redaction, JSON encoding), listing 10,000
// stored traces with and without their prompts, and the secret redaction of
// 1 MB of prompt text.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQB_BUILD_APP=OFF
//   cmake --build build-bench --target quillbrook_bench
//   ./build-bench/bench/quillbrook_bench --benchmark_filter=Store

#include "analysis/CanonicalPromptExtractor.h"
#include "analysis/CostCalculator.h"
#include "analysis/PrefixDiffEngine.h"
#include "analysis/StoredJSONText.h"
#include "store/PIIRedactor.h"
#include "store/TraceStore.h"
#include "support/StrictJSON.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

using namespace quillbrook;

// Code-like agent text: assignments, URLs with queries and paths, so the
// redactor's hints ("=", "sk-", "@") fire the way they do on real traffic.
std::string agentText(size_t bytes, size_t seed) {
  static const char* kPieces[] = {"let offset = header.len();\n",
                                  "fn parse_chunk(buf: &[u8]) -> Result<usize> {\n",
                                  "    if size == 0 { return Ok(0); }\n",
                                  "see https://docs.example.org/api?page=2&sort=asc\n",
                                  "cargo test --package core -- --nocapture\n",
                                  "// the trailer follows the last chunk\n",
                                  "assert_eq!(parsed.status, 200);\n",
                                  "config.timeout_ms = 5000;\n",
                                  "ask-the-user before deleting files\n",
                                  "src/http/chunked.rs:120: warning: unused variable\n"};
  std::string out;
  out.reserve(bytes + 64);
  size_t i = seed;
  while (out.size() < bytes)
    out += kPieces[(i++ * 7) % 10];
  return out;
}

// An Anthropic messages body of about `targetBytes`: long system text, 20
// tools with schemas, 200 messages with content blocks.
std::string agentBody(size_t targetBytes) {
  nlohmann::json tools = nlohmann::json::array();
  for (int t = 0; t < 20; ++t)
    tools.push_back({{"name", "tool_" + std::to_string(t)},
                     {"description", agentText(300, static_cast<size_t>(t))},
                     {"input_schema",
                      {{"type", "object"},
                       {"properties", {{"path", {{"type", "string"}}}, {"limit", {{"type", "integer"}}}}},
                       {"required", {"path"}}}}});
  nlohmann::json body = {
      {"model", "claude-sonnet-4-5"},
      {"max_tokens", 8192},
      {"system",
       {{{"type", "text"}, {"text", agentText(targetBytes / 10, 1)}, {"cache_control", {{"type", "ephemeral"}}}}}},
      {"tools", tools},
  };
  const size_t perMessage = (targetBytes - targetBytes / 10 - 12000) / 200;
  nlohmann::json messages = nlohmann::json::array();
  for (int m = 0; m < 200; ++m) {
    std::string text = agentText(perMessage, static_cast<size_t>(m));
    if (m % 2 == 0)
      messages.push_back(
          {{"role", "user"},
           {"content", {{{"type", "tool_result"}, {"tool_use_id", "toolu_" + std::to_string(m)}, {"content", text}}}}});
    else
      messages.push_back({{"role", "assistant"}, {"content", {{{"type", "text"}, {"text", text}}}}});
  }
  body["messages"] = messages;
  return body.dump();
}

struct Sample {
  std::string body;
  std::shared_ptr<const CanonicalPrompt> prompt;
};

const Sample& megabyteSample() {
  static const Sample sample = [] {
    Sample s;
    s.body = agentBody(1 << 20);
    s.prompt = std::make_shared<const CanonicalPrompt>(
        *CanonicalPromptExtractor::extract(ProviderKind::anthropic, "/anthropic/v1/messages", s.body,
                                           {{"x-quillbrook-session", "bench"}}, timestamp::now()));
    return s;
  }();
  return sample;
}

TraceRecord recordFor(std::shared_ptr<const CanonicalPrompt> prompt, Timestamp when) {
  TraceRecord r;
  r.id = UUID::random();
  r.timestamp = when;
  r.provider = ProviderKind::anthropic;
  r.model = "claude-sonnet-4-5";
  r.sessionKey = "bench";
  r.httpMethod = "POST";
  r.requestPath = "/anthropic/v1/messages";
  r.statusCode = 200;
  r.isStreaming = true;
  r.ttftMs = 210;
  r.latencyMs = 900;
  r.usage = TokenUsage(ProviderKind::anthropic, 120, 0, 4000, 300);
  r.diff = PrefixDiffEngine::diagnose(nullptr, *prompt, r.usage);
  r.cost = CostCalculator::calculate(r.usage, r.model, r.diff.rootCause, r.diff.expectedCacheableTokens, false);
  r.canonicalPrompt = std::move(prompt);
  r.sanitizedHeaders = {{"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}};
  return r;
}

// A folder of this process under the temporary directory, removed at exit.
std::filesystem::path benchFolder(const char* name) {
  struct Root {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("qb-store-bench-" + std::to_string(::getpid()));
    ~Root() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static Root root;
  auto folder = root.path / name;
  std::filesystem::remove_all(folder);
  return folder;
}

void StoreInsertBatchOf1MBTrace(benchmark::State& state) {
  const Sample& sample = megabyteSample();
  auto folder = benchFolder("insert");
  TraceStore store(folder / "traces.sqlite");
  for (auto _ : state) {
    store.insertBatch({recordFor(sample.prompt, timestamp::now())});
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sample.body.size()));
  state.counters["stored_bytes"] = static_cast<double>(strictjson::dumpCompact(toJSON(*sample.prompt)).size());
  std::filesystem::remove_all(folder);
}
BENCHMARK(StoreInsertBatchOf1MBTrace)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// 64 small traces: one insertBatch (one transaction) against 64 single inserts.
// Reported per trace; the argument is the batch size (1 = one call per trace).
void StoreInsertSmallTraces(benchmark::State& state) {
  static const auto prompt = std::make_shared<const CanonicalPrompt>(
      *CanonicalPromptExtractor::extract(ProviderKind::anthropic, "/anthropic/v1/messages", agentBody(16 << 10),
                                         {{"x-quillbrook-session", "bench"}}, timestamp::now()));
  const auto batch = static_cast<size_t>(state.range(0));
  auto folder = benchFolder("small");
  TraceStore store(folder / "traces.sqlite");
  std::vector<TraceRecord> records(64, recordFor(prompt, timestamp::now()));
  for (auto _ : state) {
    state.PauseTiming();
    for (TraceRecord& record : records)
      record.id = UUID::random();
    state.ResumeTiming();
    if (batch == 1) {
      for (const TraceRecord& record : records)
        store.insertBatch({record});
    } else {
      store.insertBatch(records);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 64));
  std::filesystem::remove_all(folder);
}
BENCHMARK(StoreInsertSmallTraces)
    ->Arg(1)
    ->Arg(64)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The parts of the insert, to see where the time goes.
void StoreRedactSecretsInTrace1MB(benchmark::State& state) {
  const Sample& sample = megabyteSample();
  TraceRecord record = recordFor(sample.prompt, timestamp::now());
  for (auto _ : state)
    benchmark::DoNotOptimize(PIIRedactor::redactSecretsInTrace(record));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sample.body.size()));
}
BENCHMARK(StoreRedactSecretsInTrace1MB)->Unit(benchmark::kMillisecond);

void StoreEncodePromptJSON1MB(benchmark::State& state) {
  const Sample& sample = megabyteSample();
  for (auto _ : state)
    benchmark::DoNotOptimize(strictjson::dumpCompact(toJSON(*sample.prompt)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sample.body.size()));
}
BENCHMARK(StoreEncodePromptJSON1MB)->Unit(benchmark::kMillisecond);

// The writer the store uses: the same bytes, without the nlohmann tree.
void StoreWritePromptJSONDirect1MB(benchmark::State& state) {
  const Sample& sample = megabyteSample();
  for (auto _ : state)
    benchmark::DoNotOptimize(storedJSONText(*sample.prompt));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sample.body.size()));
}
BENCHMARK(StoreWritePromptJSONDirect1MB)->Unit(benchmark::kMillisecond);

void StoreDecodePromptJSON1MB(benchmark::State& state) {
  const Sample& sample = megabyteSample();
  const std::string json = strictjson::dumpCompact(toJSON(*sample.prompt));
  for (auto _ : state)
    benchmark::DoNotOptimize(canonicalPromptFromJSON(strictjson::parseText(json)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sample.body.size()));
}
BENCHMARK(StoreDecodePromptJSON1MB)->Unit(benchmark::kMillisecond);

// 10,000 stored traces, each with the prompt of a 4 KB body.
const std::filesystem::path& tenThousandTraces() {
  static const std::filesystem::path path = [] {
    auto folder = benchFolder("list");
    auto file = folder / "traces.sqlite";
    TraceStore store(file);
    const std::string body = agentBody(40000);
    std::vector<TraceRecord> batch;
    for (int i = 0; i < 10000; ++i) {
      nlohmann::json small = {
          {"model", "claude-sonnet-4-5"},
          {"system", agentText(2000, static_cast<size_t>(i))},
          {"messages", {{{"role", "user"}, {"content", agentText(2000, static_cast<size_t>(i) + 3)}}}}};
      auto prompt = std::make_shared<const CanonicalPrompt>(*CanonicalPromptExtractor::extract(
          ProviderKind::anthropic, "/anthropic/v1/messages", small.dump(),
          {{"x-quillbrook-session", "s" + std::to_string(i % 50)}}, timestamp::now()));
      batch.push_back(recordFor(prompt, *timestamp::fromUnixSeconds(1700000000 + i)));
      if (batch.size() == 500) {
        store.insertBatch(batch);
        batch.clear();
      }
    }
    return file;
  }();
  return path;
}

void StoreListTenThousandWithoutPrompts(benchmark::State& state) {
  TraceStore store(tenThousandTraces());
  for (auto _ : state)
    benchmark::DoNotOptimize(store.fetchTracesWithoutPrompts(std::nullopt, true));
}
BENCHMARK(StoreListTenThousandWithoutPrompts)->Unit(benchmark::kMillisecond);

void StoreFetchTenThousandFull(benchmark::State& state) {
  TraceStore store(tenThousandTraces());
  for (auto _ : state)
    benchmark::DoNotOptimize(store.fetchTraces(std::nullopt, true));
}
BENCHMARK(StoreFetchTenThousandFull)->Unit(benchmark::kMillisecond);

void StoreFingerprintTenThousand(benchmark::State& state) {
  TraceStore store(tenThousandTraces());
  for (auto _ : state)
    benchmark::DoNotOptimize(store.fingerprint());
}
BENCHMARK(StoreFingerprintTenThousand)->Unit(benchmark::kMicrosecond);

// 1 MB of prompt text: none, then a few secrets spread through it.
void StoreRedactSecretsOnly1MB(benchmark::State& state) {
  std::string text = agentText(1 << 20, 5);
  if (state.range(0)) {
    for (size_t at : {size_t{1000}, text.size() / 3, text.size() / 2, text.size() - 5000})
      text.insert(at, " sk-ant-api03-AbCdEfGh12345678 Bearer abcdefghijklmnop x-api-key: qwertyuiop ");
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(PIIRedactor::redactSecretsOnly(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel(state.range(0) ? "a few secrets" : "no secrets");
}
BENCHMARK(StoreRedactSecretsOnly1MB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
