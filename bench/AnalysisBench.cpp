// Extract and diagnose on agent-sized Anthropic bodies (long system text,
// 20 tools with schemas, 200 messages with content blocks, or 2,400 short
// messages in 2 MB) and on the recorded Claude Code turns, against a bare
// simdjson DOM parse of the same bytes. "allocs" counts the heap allocations
// of one iteration.
//
//   cmake --preset bench && cmake --build --preset bench -j 6 --target quillbrook_bench
//   build-bench/bench/quillbrook_bench --benchmark_filter=Analysis

#include "analysis/CanonicalPromptExtractor.h"
#include "analysis/PrefixDiffEngine.h"

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace {
std::atomic<int64_t> allocationCount{0};
} // namespace

// Counts every allocation of the process; the benchmarks read the difference
// across their loop. GCC takes the free() of a pointer from this operator new
// for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size))
    return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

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

// An Anthropic body of roughly `targetBytes` with `messageCount` messages;
// the first `sentCount` of them make the body of an earlier turn.
std::string anthropicBody(size_t targetBytes, int messageCount, int sentCount) {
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
  const size_t perMessage = targetBytes > fixed ? (targetBytes - fixed) / static_cast<size_t>(messageCount) : 64;

  std::string body = R"({"model":"claude-sonnet-4-5","max_tokens":8192,"system":[{"type":"text","text":")" + system +
                     R"(","cache_control":{"type":"ephemeral"}}],"tools":)" + tools + R"(,"messages":[)";
  for (int m = 0; m < sentCount; ++m) {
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

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The recorded Claude Code session: turn 3 against turn 4.
Turns recordedTurns() {
  const char* dir = std::getenv("QB_AGENT_TURNS");
  const std::filesystem::path base = dir != nullptr ? dir : QB_AGENT_TURNS_DIR;
  Turns t;
  t.previousBody = readFile(base / "claude-cli-turn3.json");
  t.currentBody = readFile(base / "claude-cli-turn4.json");
  return t;
}

// Arg 0 is the recorded Claude Code turn; any other is a body size, with
// 200 messages, or 2,400 short ones for kShortMessages.
constexpr int64_t kRecorded = 0;
constexpr int64_t k200KB = 200 * 1024;
constexpr int64_t k2MB = 2 * 1024 * 1024;
constexpr int64_t kShortMessages = k2MB + 1;

const Turns& turns(int64_t arg) {
  static std::map<int64_t, Turns> cache;
  auto it = cache.find(arg);
  if (it == cache.end()) {
    Turns t;
    if (arg == kRecorded) {
      t = recordedTurns();
    } else {
      const int messages = arg == kShortMessages ? 2400 : 200;
      // The same messages and one more: the previous turn is a prefix of this one.
      const auto bytes = static_cast<size_t>(arg == kShortMessages ? k2MB : arg);
      t.previousBody = anthropicBody(bytes, messages, messages - 1);
      t.currentBody = anthropicBody(bytes, messages, messages);
    }
    const Timestamp now = timestamp::now();
    t.previous = *CanonicalPromptExtractor::extract(ProviderKind::anthropic, "/v1/messages", t.previousBody, {}, now);
    t.current = *CanonicalPromptExtractor::extract(ProviderKind::anthropic, "/v1/messages", t.currentBody, {},
                                                   now + std::chrono::seconds(20));
    it = cache.emplace(arg, std::move(t)).first;
  }
  return it->second;
}

// Measures the allocations of the loop it wraps.
class AllocationCounter {
public:
  explicit AllocationCounter(benchmark::State& state) : state_(state), start_(allocationCount.load()) {}
  ~AllocationCounter() {
    const auto iterations = static_cast<double>(state_.iterations());
    if (iterations > 0)
      state_.counters["allocs"] = static_cast<double>(allocationCount.load() - start_) / iterations;
  }
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

private:
  benchmark::State& state_;
  int64_t start_;
};

void setLabel(benchmark::State& state, const Turns& t) {
  const std::string& body = t.currentBody;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
  const std::string shape = state.range(0) == kRecorded        ? "Claude Code turn, "
                            : state.range(0) == kShortMessages ? "short messages, "
                                                               : "";
  state.SetLabel(shape + std::to_string(t.current.segments.size()) + " segments, " +
                 std::to_string(body.size() / 1024) + " KB body");
}

void AnalysisBareSimdjsonParse(benchmark::State& state) {
  const Turns& t = turns(state.range(0));
  simdjson::dom::parser parser;
  AllocationCounter allocations(state);
  for (auto _ : state) {
    // The same call the extractor makes: the body is copied into the parser's padded buffer.
    simdjson::dom::element root;
    auto error = parser.parse(t.currentBody.data(), t.currentBody.size(), true).get(root);
    benchmark::DoNotOptimize(error);
    benchmark::DoNotOptimize(root);
  }
  setLabel(state, t);
}

void AnalysisExtract(benchmark::State& state) {
  const Turns& t = turns(state.range(0));
  const Timestamp now = timestamp::now();
  AllocationCounter allocations(state);
  for (auto _ : state) {
    auto prompt = CanonicalPromptExtractor::extract(ProviderKind::anthropic, "/v1/messages", t.currentBody, {}, now);
    benchmark::DoNotOptimize(prompt);
  }
  setLabel(state, t);
}

// The extract's two halves: the body into a tree, and the tree into a prompt.
void AnalysisParseTree(benchmark::State& state) {
  const Turns& t = turns(state.range(0));
  AllocationCounter allocations(state);
  for (auto _ : state) {
    auto root = JSONValue::tryParse(t.currentBody);
    benchmark::DoNotOptimize(root);
  }
  setLabel(state, t);
}

void AnalysisExtractFromTree(benchmark::State& state) {
  const Turns& t = turns(state.range(0));
  const Timestamp now = timestamp::now();
  auto root = JSONValue::tryParse(t.currentBody);
  AllocationCounter allocations(state);
  for (auto _ : state) {
    auto prompt = CanonicalPromptExtractor::extract(ProviderKind::anthropic, "/v1/messages", *root, {}, now);
    benchmark::DoNotOptimize(prompt);
  }
  setLabel(state, t);
}

void AnalysisDiagnoseAppendedTurn(benchmark::State& state) {
  const Turns& t = turns(state.range(0));
  const std::optional<TokenUsage> usage = TokenUsage(ProviderKind::anthropic, 40, 300, 50000, 200);
  AllocationCounter allocations(state);
  for (auto _ : state) {
    PrefixDiffResult r = PrefixDiffEngine::diagnose(&t.previous, t.current, usage);
    benchmark::DoNotOptimize(r);
  }
  setLabel(state, t);
}

void AnalysisExtractAndDiagnose(benchmark::State& state) {
  const Turns& t = turns(state.range(0));
  // The turn's own time, 20 s after the previous one: a clock read here would
  // lie minutes later once earlier benchmarks have run, and diagnose a lapsed cache.
  const Timestamp now = t.current.timestamp;
  const std::optional<TokenUsage> usage = TokenUsage(ProviderKind::anthropic, 40, 300, 50000, 200);
  AllocationCounter allocations(state);
  for (auto _ : state) {
    auto prompt = CanonicalPromptExtractor::extract(ProviderKind::anthropic, "/v1/messages", t.currentBody, {}, now);
    PrefixDiffResult r = PrefixDiffEngine::diagnose(&t.previous, *prompt, usage);
    benchmark::DoNotOptimize(r);
  }
  setLabel(state, t);
}

void bodies(benchmark::internal::Benchmark* b) {
  b->Arg(kRecorded)->Arg(k200KB)->Arg(k2MB)->Arg(kShortMessages)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(AnalysisBareSimdjsonParse)->Apply(bodies);
BENCHMARK(AnalysisExtract)->Apply(bodies);
BENCHMARK(AnalysisParseTree)->Apply(bodies);
BENCHMARK(AnalysisExtractFromTree)->Apply(bodies);
BENCHMARK(AnalysisDiagnoseAppendedTurn)->Apply(bodies);
BENCHMARK(AnalysisExtractAndDiagnose)->Apply(bodies);

} // namespace
