/*
 * Builds four scripted sessions of provider requests and turns them into trace records for a demo.
 * Request bodies, token usage and timings are fixed, while the prompts, diagnoses and costs come
 * from the same extractor, diff engine and calculator classes the includes name. Each build
 * function lays out its turns and passes them to runSession, which needs them in order because a
 * turn is compared with a baseline remembered earlier. generate18TurnDemoTraces joins the sessions
 * on one time line, and populateDemoDatabase writes the result to a store.
 */
#include "store/DemoGenerator.h"

#include "analysis/CanonicalPromptExtractor.h"
#include "analysis/CostCalculator.h"
#include "analysis/HeaderMap.h"
#include "analysis/JSONValue.h"
#include "analysis/PrefixDiffEngine.h"
#include "analysis/SessionBaselines.h"
#include "store/TraceStore.h"
#include "support/StrictJSON.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace quillbrook::DemoGenerator {
namespace {

using Pairs = std::initializer_list<std::pair<const char*, JSONValue>>;

// Members keep the order in which they are listed, so the serialized prompt has the same layout on
// each run. Values are copied, since the elements of an initializer_list are const.
JSONValue object(Pairs pairs) {
  JSONValue::Object members;
  for (const auto& [key, value] : pairs)
    members.push_back({key, value});
  return JSONValue::object(std::move(members));
}

JSONValue text(std::string value) { return JSONValue::string(std::move(value)); }

JSONValue array(std::vector<JSONValue> values) { return JSONValue::array(std::move(values)); }

// times must not be negative: the cast would turn it into a huge size for reserve.
std::string repeated(std::string_view piece, int times) {
  std::string out;
  out.reserve(piece.size() * static_cast<size_t>(times));
  for (int i = 0; i < times; ++i)
    out += piece;
  return out;
}

// Rounds to whole microseconds, so 0.5 s becomes 500000. Negative seconds move back in time.
Timestamp offsetBy(Timestamp start, double seconds) {
  return start + std::chrono::microseconds(std::llround(seconds * 1e6));
}

JSONValue message(const char* role, std::string content) {
  return object({{"role", text(role)}, {"content", text(std::move(content))}});
}

// The tools share one schema and the same padding sentence, repeated eight times, so they differ
// only in name and in the start of the description.
JSONValue makeTool(std::string_view name, std::string_view description) {
  JSONValue stringType = object({{"type", text("string")}});
  return object({
      {"name", text(std::string(name))},
      {"description", text(std::string(description) + repeated(" Deterministic schema validation enforced.", 8))},
      {"input_schema",
       object({{"type", text("object")}, {"properties", object({{"path", stringType}, {"pattern", stringType}})}})},
  });
}

// extractionHeaders go to the prompt extractor, storedHeaders into the record. The sessions below
// put their session header only in the former.
struct SessionFields {
  ProviderKind provider;
  const char* sessionKey;
  const char* requestPath;
  HeaderMap extractionHeaders;
  std::map<std::string, std::string> storedHeaders;
};

struct Turn {
  Timestamp timestamp;
  JSONValue body;
  std::string model;
  TokenUsage usage;
  double ttftMs;
  double latencyMs;
};

// Chooses the token count that the cost calculation expects to be cacheable. previousPrompt takes
// the estimate of the baseline prompt; diagnosis takes the diff engine's figure if it is positive.
// Both fall back to the current prompt's own estimate, as on a first turn without a baseline.
enum class ExpectedTokens { previousPrompt, diagnosis };

// The turn recipe: serialize, extract, diagnose against the session's previous
// turn, price, build the record.
std::vector<TraceRecord> runSession(const SessionFields& session, const std::vector<Turn>& turns,
                                    ExpectedTokens expectedRule) {
  std::vector<TraceRecord> records;
  // Fresh for each session, so nothing carries over from one scripted session to the next.
  SessionBaselines baselines;
  for (const Turn& turn : turns) {
    // The body is turned into bytes first because the extractor works on a serialized request.
    const std::string bytes = strictjson::dumpCompact(turn.body.toFoundation());
    auto extracted = CanonicalPromptExtractor::extract(session.provider, session.requestPath, bytes,
                                                       session.extractionHeaders, turn.timestamp);
    if (!extracted) // the bodies are fixed; this cannot happen
      throw std::logic_error("demo request body yielded no prompt");
    // Shared and const, so the record and the baselines can hold the same prompt without a copy.
    auto prompt = std::make_shared<const CanonicalPrompt>(std::move(*extracted));
    // Must run before remember at the end of the loop, or the turn would be compared with itself.
    // The key is the extracted model and session, the same as remember uses. The result can be
    // null, which the fallback below handles.
    const auto previous = baselines.find(session.provider, prompt->model, prompt->sessionKey);
    PrefixDiffResult diff = PrefixDiffEngine::diagnose(previous.get(), *prompt, turn.usage);
    int64_t expected = 0;
    if (expectedRule == ExpectedTokens::previousPrompt)
      expected = previous ? previous->estimatedTokens : prompt->estimatedTokens;
    else
      expected = diff.expectedCacheableTokens > 0 ? diff.expectedCacheableTokens : prompt->estimatedTokens;
    // Needs the root cause, so it comes before diff is moved into the record.
    CostBreakdown cost = CostCalculator::calculate(turn.usage, turn.model, diff.rootCause, expected, false);

    TraceRecord record;
    // Ids are random, so two runs with the same base time still give records that differ.
    record.id = UUID::random();
    record.timestamp = turn.timestamp;
    record.provider = session.provider;
    record.model = turn.model;
    // The record takes the scripted key, while the baselines use the key extracted from the
    // request; the two are separate values.
    record.sessionKey = session.sessionKey;
    record.httpMethod = "POST";
    record.requestPath = session.requestPath;
    record.statusCode = 200;
    record.isStreaming = true;
    record.ttftMs = turn.ttftMs;
    record.latencyMs = turn.latencyMs;
    record.usage = turn.usage;
    record.cost = std::move(cost);
    record.diff = std::move(diff);
    record.canonicalPrompt = prompt;
    record.sanitizedHeaders = session.storedHeaders;
    records.push_back(std::move(record));
    // Makes this prompt available as the baseline for the turns after it.
    baselines.remember(session.provider, prompt->model, prompt->sessionKey, prompt);
  }
  return records;
}

// Eight turns that each add one message, with four cache breaks after the first write. Turn 3
// changes the system text, turn 5 the tool order and turn 7 an old message. Turn 8 changes nothing
// earlier but comes 440 s after turn 7, beyond the five minutes that Anthropic's ephemeral cache
// lasts by default.
std::vector<TraceRecord> buildClaudeCodeSession(Timestamp startTime) {
  const std::string opening =
      "You are Claude Code, an autonomous systems software engineering agent working inside a code repository. "
      "Follow these working rules: strict modularity, zero-allocation hot paths, deterministic builds, and no "
      "external dependencies.";
  const std::string body =
      opening +
      repeated(" Always verify unit tests, concurrency isolation, and SQLite WAL invariants before concluding.", 14) +
      "\nWorkspace: /Users/dev/quillbrook-mac\n";
  // The two system texts are equal up to the minutes of the closing clock time, so the change sits
  // at the very end of a long shared prefix. The times are plain text and do not follow startTime.
  const std::string systemEarly = body + "Current UTC: 2026-12-14T10:00:00Z";
  const std::string systemLate = body + "Current UTC: 2026-12-14T10:02:36Z";

  const std::vector<JSONValue> tools{
      makeTool("bash_exec", "Execute sandboxed zsh command inside workspace."),
      makeTool("edit_file", "Apply exact target-replacement patches to a source file."),
      makeTool("glob_files", "List project paths matching a glob pattern."),
      makeTool("grep_search", "Ripgrep regex search across repository sources."),
      makeTool("read_file", "Read line range from a workspace file."),
      makeTool("write_file", "Create or overwrite a workspace file safely."),
  };
  std::vector<JSONValue> drifted = tools;
  // Swaps grep_search and read_file. The set of tools stays the same, so only the order breaks the
  // prefix, from the fourth tool on.
  std::swap(drifted[3], drifted[4]);

  const std::vector<JSONValue> messages{
      message("user", "Audit QuillbrookCore HTTP chunked framing and add stress tests."),
      message("assistant", "Inspecting ReverseProxyServer.swift and HTTPTypes.swift first."),
      message("user", "Found chunked parser in HTTPTypes.swift; check trailer edge cases."),
      message("assistant", "Verified chunk trailer boundary handling."),
      message("user", "Now write 1000-trace SQLite WAL stress benchmark."),
      message("assistant", "Running swift test on QuillbrookCoreTests..."),
      message("user", "Report latency p99."),
      message("assistant", "Benchmark completed in 84ms."),
  };
  // Stands in for the first assistant reply and keeps its role, so only the content changes.
  const JSONValue truncated = message("assistant", "[TRUNCATED SUMMARY OF EARLIER TOOL OUTPUT]");

  struct TurnSpec {
    double offsetSeconds;
    std::string systemText;
    std::vector<JSONValue> tools;
    std::vector<JSONValue> messages;
    TokenUsage usage;
    double ttft;
  };
  // Copies the first n messages, at most the eight there are. Replacing the second one needs n of
  // at least 2; the calls that ask for it pass 7 and 8.
  auto first = [&](size_t n, bool truncateSecond) {
    std::vector<JSONValue> out(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(n));
    if (truncateSecond)
      out[1] = truncated;
    return out;
  };
  const ProviderKind a = ProviderKind::anthropic;
  // The usage arguments are input, cache write, cache read and output. The numbers chain: turn 1
  // has 180 input and 4800 written, and turn 2 reads 4980; turn 3 has 120 and 5250, and turn 4
  // reads 5370. Break turns read 0 and write the prompt again, so a changed row needs its
  // neighbours changed too.
  const std::vector<TurnSpec> scripts{
      {0, systemEarly, tools, first(1, false), TokenUsage(a, 180, 4800, 0, 210), 420},
      {18, systemEarly, tools, first(2, false), TokenUsage(a, 95, 0, 4980, 260), 190},
      {36, systemLate, tools, first(3, false), TokenUsage(a, 120, 5250, 0, 310), 510},
      {52, systemLate, tools, first(4, false), TokenUsage(a, 110, 0, 5370, 180), 185},
      {70, systemLate, drifted, first(5, false), TokenUsage(a, 140, 5480, 0, 390), 530},
      {95, systemLate, drifted, first(6, false), TokenUsage(a, 85, 0, 5620, 245), 175},
      {120, systemLate, drifted, first(7, true), TokenUsage(a, 150, 5705, 0, 270), 490},
      {560, systemLate, drifted, first(8, true), TokenUsage(a, 130, 5855, 0, 195), 470},
  };

  const std::string model = "claude-sonnet-4-20250514";
  std::vector<Turn> turns;
  for (const TurnSpec& script : scripts) {
    // The cache marker sits on the system block. Anthropic places tools before the system text, so
    // the marked prefix covers the tool list as well and a reordered tool breaks it.
    JSONValue systemBlock = object({{"type", text("text")},
                                    {"text", text(script.systemText)},
                                    {"cache_control", object({{"type", text("ephemeral")}})}});
    JSONValue requestBody = object({{"model", text(model)},
                                    {"max_tokens", JSONValue::integer(1024)},
                                    {"system", array({systemBlock})},
                                    {"tools", array(script.tools)},
                                    {"messages", array(script.messages)}});
    // Total latency is the time to first token plus a flat 620 ms, so 420 gives 1040.
    turns.push_back({offsetBy(startTime, script.offsetSeconds), std::move(requestBody), model, script.usage,
                     script.ttft, script.ttft + 620});
  }
  // The session key stands here twice, for the record and in the header given to the extractor.
  // Change both together.
  SessionFields session{ProviderKind::anthropic,
                        "claude-code-repo-refactor",
                        "/anthropic/v1/messages",
                        {{"x-quillbrook-session", "claude-code-repo-refactor"}, {"anthropic-version", "2023-06-01"}},
                        {{"anthropic-version", "2023-06-01"}}};
  return runSession(session, turns, ExpectedTokens::previousPrompt);
}

// Six turns with two breaks: turn 3 swaps two tools and turn 4 moves to another model. Both read
// nothing from the cache, and reads return on turn 5.
std::vector<TraceRecord> buildOpenAIAgentSession(Timestamp startTime) {
  const std::string systemText =
      "You are a senior SRE diagnosing multi-region Kubernetes packet drops and BGP flaps. " +
      repeated("Inspect pod DNS latency, conntrack table saturation, and NAT port exhaustion systematically.", 18);
  // OpenAI's chat format wraps each tool's name and description in a "function" object.
  auto tool = [](const char* name, const char* description) {
    return object(
        {{"type", text("function")}, {"function", object({{"name", text(name)}, {"description", text(description)}})}});
  };
  const JSONValue logs = tool("kubectl_logs", "Fetch pod logs");
  const JSONValue prom = tool("prom_query", "Execute PromQL range query");
  const JSONValue dns = tool("trace_dns", "Inspect CoreDNS upstream timeouts");
  const std::vector<JSONValue> firstOrder{logs, prom, dns};
  // The same three tools with the last two swapped.
  const std::vector<JSONValue> secondOrder{logs, dns, prom};
  const std::vector<JSONValue> msgs{
      message("system", systemText),
      message("user", "us-east-1 checkout pods show sporadic 504s."),
      message("assistant", "Querying CoreDNS p99 latency."),
      message("user", "Check conntrack utilization on worker nodes."),
      message("assistant", "Conntrack utilization is 94% on node-7."),
      message("user", "Draft sysctl nf_conntrack_max patch."),
      message("assistant", "Prepared DaemonSet patch with net.netfilter.nf_conntrack_max=524288."),
  };

  struct OAITurn {
    double offset;
    std::string model;
    std::vector<JSONValue> tools;
    std::vector<JSONValue> msgs;
    TokenUsage usage;
  };
  // n counts the system message too, so 2 means the system text and the first user message. It
  // must not exceed the seven messages in the list.
  auto firstMessages = [&](size_t n) {
    return std::vector<JSONValue>(msgs.begin(), msgs.begin() + static_cast<std::ptrdiff_t>(n));
  };
  const ProviderKind o = ProviderKind::openai;
  // OpenAI counts cached tokens within the input and in steps of 128. Turn 2 reads 3584, which is
  // 28 times 128, so 236 of its 3820 input tokens were not cached.
  const std::vector<OAITurn> scripts{
      {0, "gpt-4.1", firstOrder, firstMessages(2), TokenUsage(o, 3600, 0, 0, 190)},
      {12, "gpt-4.1", firstOrder, firstMessages(3), TokenUsage(o, 3820, 0, 3584, 210)},
      {24, "gpt-4.1", secondOrder, firstMessages(4), TokenUsage(o, 3950, 0, 0, 240)},
      {40, "gpt-5", secondOrder, firstMessages(5), TokenUsage(o, 4120, 0, 0, 280)},
      {55, "gpt-5", secondOrder, firstMessages(6), TokenUsage(o, 4340, 0, 4096, 320)},
      {70, "gpt-5", secondOrder, firstMessages(7), TokenUsage(o, 4600, 0, 4352, 175)},
  };
  std::vector<Turn> turns;
  for (const OAITurn& script : scripts) {
    JSONValue requestBody = object({{"model", text(script.model)},
                                    {"prompt_cache_key", text("openai-research-agent")},
                                    {"tools", array(script.tools)},
                                    {"messages", array(script.msgs)}});
    // A turn with cache reads gets the short time to first token; total latency is 850 either way.
    double ttft = script.usage.cacheReadTokens > 0 ? 160 : 380;
    turns.push_back(
        {offsetBy(startTime, script.offset), std::move(requestBody), script.model, script.usage, ttft, 850});
  }
  SessionFields session{ProviderKind::openai,
                        "openai-research-agent",
                        "/openai/v1/chat/completions",
                        {{"x-quillbrook-session", "openai-research-agent"}},
                        {}};
  return runSession(session, turns, ExpectedTokens::previousPrompt);
}

// Two turns with a long, unchanged system text but no cache_control marker, so the scripted usage
// has neither cache writes nor reads.
std::vector<TraceRecord> buildUnoptimizedAnthropicSession(Timestamp startTime) {
  const std::string systemText = repeated(
      "Company billing & refund policy handbook section: verify invoice ID, check seat count, confirm prorated "
      "credit rules. ",
      65);
  const std::vector<JSONValue> msgs{
      message("user", "Customer asks for prorated annual seat downgrade."),
      message("assistant", "Checking subscription renewal cycle."),
      message("user", "Confirm refund amount for 4 unused seats."),
  };
  const std::string model = "claude-3-7-sonnet-20250219";
  std::vector<Turn> turns;
  for (int index = 0; index < 2; ++index) {
    // The second request sends all three messages, so it extends the first without changing it.
    std::vector<JSONValue> sent(msgs.begin(), msgs.begin() + (index == 0 ? 1 : 3));
    JSONValue requestBody = object({{"model", text(model)},
                                    {"max_tokens", JSONValue::integer(512)},
                                    {"system", array({object({{"type", text("text")}, {"text", text(systemText)}})})},
                                    {"messages", array(std::move(sent))}});
    // Input grows by 140 for the longer conversation: 2450, then 2590.
    turns.push_back({offsetBy(startTime, index == 0 ? 0 : 15), std::move(requestBody), model,
                     TokenUsage(ProviderKind::anthropic, 2450 + 140 * index, 0, 0, 165), 410, 920});
  }
  SessionFields session{ProviderKind::anthropic,
                        "anthropic-unoptimized-support-bot",
                        "/anthropic/v1/messages",
                        {{"x-quillbrook-session", "anthropic-unoptimized-support-bot"}},
                        {}};
  // The one session that takes its expected tokens from the diagnosis.
  return runSession(session, turns, ExpectedTokens::diagnosis);
}

// Two turns without a break. The second only appends messages, and its usage shows 5120 of 5450
// input tokens read from the cache.
std::vector<TraceRecord> buildGeminiSession(Timestamp startTime) {
  const std::string systemText = repeated(
      "Verify strict concurrency sendability, actor isolation, and SQLite WAL safety invariants, always. ", 48);
  // Gemini's format puts text in "parts" and calls the assistant's role "model".
  auto content = [](const char* role, const char* textValue) {
    return object({{"role", text(role)}, {"parts", array({object({{"text", text(textValue)}})})}});
  };
  const std::vector<JSONValue> contents{
      content("user", "Review ReverseProxyServer.swift for actor reentrancy."),
      content("model", "Checked StreamTaskState lock scope; no blocking inside lock."),
      content("user", "Verify NWConnection disconnect cleanup as well."),
  };
  const ProviderKind g = ProviderKind::gemini;
  std::vector<Turn> turns;
  for (int index = 0; index < 2; ++index) {
    std::vector<JSONValue> sent(contents.begin(), contents.begin() + (index == 0 ? 1 : 3));
    // The body names no model; the request path below does. That path and the model given to the
    // turn have to agree.
    JSONValue requestBody =
        object({{"systemInstruction", object({{"parts", array({object({{"text", text(systemText)}})})}})},
                {"contents", array(std::move(sent))}});
    TokenUsage usage = index == 0 ? TokenUsage(g, 5200, 0, 0, 210) : TokenUsage(g, 5450, 0, 5120, 195);
    turns.push_back({offsetBy(startTime, index == 0 ? 0 : 20), std::move(requestBody), "gemini-2.5-pro", usage,
                     index == 0 ? 390.0 : 145.0, 780});
  }
  SessionFields session{ProviderKind::gemini,
                        "gemini-code-reviewer",
                        "/gemini/v1beta/models/gemini-2.5-pro:streamGenerateContent?alt=sse",
                        {{"x-quillbrook-session", "gemini-code-reviewer"}},
                        {}};
  return runSession(session, turns, ExpectedTokens::previousPrompt);
}

} // namespace

std::vector<TraceRecord> generate18TurnDemoTraces(Timestamp baseTime) {
  std::vector<TraceRecord> out;
  auto append = [&out](std::vector<TraceRecord> session) {
    for (TraceRecord& record : session)
      out.push_back(std::move(record));
  };
  // The sessions have 8, 6, 2 and 2 turns. Their last turns fall at 560, 970, 1515 and 1820 s,
  // each before the next session starts, so the joined list is in time order without a sort.
  append(buildClaudeCodeSession(baseTime));
  append(buildOpenAIAgentSession(offsetBy(baseTime, 900)));
  append(buildUnoptimizedAnthropicSession(offsetBy(baseTime, 1500)));
  append(buildGeminiSession(offsetBy(baseTime, 1800)));
  return out;
}

std::vector<TraceRecord> populateDemoDatabase(const std::filesystem::path& url, bool reset) {
  TraceStore store(url);
  // Without reset the new records are added beside what the store holds. Their ids are new on each
  // call, so a second call brings 18 more traces.
  if (reset)
    store.deleteAll();
  // Starts an hour back. The last turn lies 1820 s after the start, about half an hour ago, so no
  // trace is dated in the future.
  std::vector<TraceRecord> traces = generate18TurnDemoTraces(offsetBy(timestamp::now(), -3600));
  store.insertBatch(traces);
  return traces;
}

} // namespace quillbrook::DemoGenerator
