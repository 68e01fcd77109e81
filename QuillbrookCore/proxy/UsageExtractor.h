#pragma once

// Reads the token usage and model name a provider reports in its response
// body: one JSON document (or a top-level array of them) or an event stream
// whose events carry JSON.

#include "analysis/JSONValue.h"
#include "analysis/ProviderKind.h"
#include "analysis/TokenUsage.h"
#include "proxy/SSEParser.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillbrook {

struct ExtractedUsage {
  TokenUsage usage;
  std::optional<std::string> model;

  friend bool operator==(const ExtractedUsage&, const ExtractedUsage&) = default;
};

namespace UsageExtractor {

// One per upstream response. The caller passes the same isSSE to every feed
// and to finalize.
class StreamAccumulator {
public:
  // A plain body larger than this is not kept; usage is then given up for
  // the response (forwarding is not affected).
  static constexpr std::size_t kMaxBufferedBodyBytes = std::size_t{64} << 20;

  explicit StreamAccumulator(ProviderKind kind);
  // Limits for tests: the plain-body cap and the event-stream line cap.
  StreamAccumulator(ProviderKind kind, std::size_t maxBufferedBodyBytes, std::size_t maxPendingLineBytes);

  void feed(std::string_view chunk, bool isSSE);
  // Ends the accumulator's use.
  [[nodiscard]] ExtractedUsage finalize(bool isSSE);

  // True once a cap was passed: the result is then zero usage without a model.
  bool hasGivenUp() const noexcept { return gaveUp; }

  ProviderKind provider;
  SSEParser sseParser;
  std::string rawBuffer;
  std::optional<std::string> observedModel;
  int64_t rawInputTokens = 0;
  int64_t cacheCreationTokens = 0;
  int64_t cacheReadTokens = 0;
  int64_t outputTokens = 0;
  bool sawStructuredEvent = false;

private:
  void handleEvent(const SSEEvent& event);
  void merge(const JSONValue& json);
  void mergeAnthropic(const JSONValue& json);
  void mergeGemini(const JSONValue& json);
  void mergeOpenAI(const JSONValue& json);

  std::size_t maxBufferedBodyBytes_ = kMaxBufferedBodyBytes;
  bool gaveUp = false;
};

// A JSON integer, or a finite number inside the signed 64-bit range truncated
// toward zero; anything else (or nullptr) is missing.
std::optional<int64_t> usableCount(const JSONValue* value) noexcept;

// One-shot form: a fresh accumulator, one feed of the whole body, finalize.
[[nodiscard]] ExtractedUsage extract(std::string_view from, ProviderKind provider, bool isSSE);

} // namespace UsageExtractor
} // namespace quillbrook
