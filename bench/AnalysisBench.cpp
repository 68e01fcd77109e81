// Extract and diagnose on agent-sized Anthropic bodies (long system text,
// 20 tools with schemas, 200 messages with content blocks) against a bare
// simdjson DOM parse of the same bytes.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQB_BUILD_APP=OFF
//   cmake --build build-bench --target quillbrook_bench
//   ./build-bench/bench/quillbrook_bench --benchmark_filter=Analysis

#include "analysis/CanonicalPromptExtractor.h"
#include "analysis/PrefixDiffEngine.h"

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <string>

namespace {

using namespace quillbrook;

std::string filler(size_t bytes, size_t seed) {
  static const char* kWords[] = {"the ",     "agent ", "reads ",    "file ",  "src/lib.rs ",   "and ",
                                 "patches ", "a ",     "function ", "named ", "parse_header ", "then ",
                                 "runs ",    "cargo ", "test ",     "\\n"};
  std::string out;
  out.reserve(bytes + 16);
  size_t i = seed;
  while (out.size() < bytes)
    out += kWords[(i++ * 7) % 16];
  return out;
}

// An Anthropic body of roughly `targetBytes` with `messageCount` messages.
std::string anthropicBody(size_t targetBytes, int messageCount) {
  std::string tools = "[";
  for (int t = 0; t < 20; ++t) {
    if (t)
      tools += ',';
    tools +=
        R"({"name":"tool_)" + std::to_string(t) + R"(","description":")" + filler(300, t) +
        R"(","input_schema":{"type":"object","properties":{"path":{"type":"string","description":"File path"},)"
        R"("limit":{"type":"integer","minimum":1,"maximum":10000},"flags":{"type":"array","items":{"type":"string"}}},)"
        R"("required":["path"]}})";
  }
  tools += ']';
  const std::string system = filler(targetBytes / 10, 1);
  const size_t fixed = system.size() + tools.size() + 200;
  const size_t perMessage = targetBytes > fixed ? (targetBytes - fixed) / 200 : 64;

  std::string body = R"({"model":"claude-sonnet-4-5","max_tokens":8192,"system":[{"type":"text","text":")" + system +
                     R"(","cache_control":{"type":"ephemeral"}}],"tools":)" + tools + R"(,"messages":[)";
  for (int m = 0; m < messageCount; ++m) {
    if (m)
      body += ',';
    const std::string text = filler(perMessage > 120 ? perMessage - 120 : 16, static_cast<size_t>(m));
    if (m % 2 == 0)
      body += R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_)" + std::to_string(m) +
              R"(","content":")" + text + R"("}]})";
    else
      body += R"({"role":"assistant","content":[{"type":"text","text":")" + text +
              R"("},{"type":"tool_use","id":"toolu_)" + std::to_string(m) +
              R"(","name":"tool_3","input":{"path":"src/lib.rs","limit":200}}]})";
  }
  body += "]}";
  return body;
}

struct Turns {
  std::string previousBody;
  std::string currentBody;
  CanonicalPrompt previous;
  CanonicalPrompt current;
};

const Turns& turns(size_t targetBytes) {
  static std::map<size_t, Turns> cache;
  auto it = cache.find(targetBytes);
  if (it == cache.end()) {
    Turns t;
    t.previousBody = anthropicBody(targetBytes, 199);
    t.currentBody = anthropicBody(targetBytes, 200); // one message appended
    const Timestamp now = timestamp::now();
    t.previous = *CanonicalPromptExtractor::extract(ProviderKind::anthropic, "/v1/messages", t.previousBody, {}, now);
    t.current = *CanonicalPromptExtractor::extract(ProviderKind::anthropic, "/v1/messages", t.currentBody, {},
                                                   now + std::chrono::seconds(20));
    it = cache.emplace(targetBytes, std::move(t)).first;
  }
  return it->second;
}

void setLabel(benchmark::State& state, const std::string& body) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
  state.SetLabel(std::to_string(body.size() / 1024) + " KB body");
}

void AnalysisBareSimdjsonParse(benchmark::State& state) {
  const Turns& t = turns(static_cast<size_t>(state.range(0)));
  simdjson::dom::parser parser;
  for (auto _ : state) {
    // The same call the extractor makes: the body is copied into the parser's padded buffer.
    simdjson::dom::element root;
    auto error = parser.parse(t.currentBody.data(), t.currentBody.size(), true).get(root);
    benchmark::DoNotOptimize(error);
    benchmark::DoNotOptimize(root);
  }
  setLabel(state, t.currentBody);
}

void AnalysisExtract(benchmark::State& state) {
  const Turns& t = turns(static_cast<size_t>(state.range(0)));
  const Timestamp now = timestamp::now();
  for (auto _ : state) {
    auto prompt = CanonicalPromptExtractor::extract(ProviderKind::anthropic, "/v1/messages", t.currentBody, {}, now);
    benchmark::DoNotOptimize(prompt);
  }
  setLabel(state, t.currentBody);
}

void AnalysisDiagnoseAppendedTurn(benchmark::State& state) {
  const Turns& t = turns(static_cast<size_t>(state.range(0)));
  const std::optional<TokenUsage> usage = TokenUsage(ProviderKind::anthropic, 40, 300, 50000, 200);
  for (auto _ : state) {
    PrefixDiffResult r = PrefixDiffEngine::diagnose(&t.previous, t.current, usage);
    benchmark::DoNotOptimize(r);
  }
  setLabel(state, t.currentBody);
}

void AnalysisExtractAndDiagnose(benchmark::State& state) {
  const Turns& t = turns(static_cast<size_t>(state.range(0)));
  const Timestamp now = timestamp::now() + std::chrono::seconds(20);
  const std::optional<TokenUsage> usage = TokenUsage(ProviderKind::anthropic, 40, 300, 50000, 200);
  for (auto _ : state) {
    auto prompt = CanonicalPromptExtractor::extract(ProviderKind::anthropic, "/v1/messages", t.currentBody, {}, now);
    PrefixDiffResult r = PrefixDiffEngine::diagnose(&t.previous, *prompt, usage);
    benchmark::DoNotOptimize(r);
  }
  setLabel(state, t.currentBody);
}

constexpr int64_t k200KB = 200 * 1024;
constexpr int64_t k2MB = 2 * 1024 * 1024;

BENCHMARK(AnalysisBareSimdjsonParse)->Arg(k200KB)->Arg(k2MB)->Unit(benchmark::kMicrosecond);
BENCHMARK(AnalysisExtract)->Arg(k200KB)->Arg(k2MB)->Unit(benchmark::kMicrosecond);
BENCHMARK(AnalysisDiagnoseAppendedTurn)->Arg(k200KB)->Arg(k2MB)->Unit(benchmark::kMicrosecond);
BENCHMARK(AnalysisExtractAndDiagnose)->Arg(k200KB)->Arg(k2MB)->Unit(benchmark::kMicrosecond);

} // namespace
