// Request bodies are outside input: parsing, the renderings, extraction for
// every provider shape and the prefix diff must never crash, and the
// invariants the stored format relies on must hold for whatever parses.

#include "analysis/CanonicalPromptExtractor.h"
#include "analysis/JSONValue.h"
#include "analysis/PrefixDiffEngine.h"
#include "support/Text.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace quillbrook;

namespace {

// Calls abort instead of using assert, so the checks still run in builds that define NDEBUG.
void check(bool condition) {
  if (!condition)
    std::abort();
}

// Takes any extracted prompt and checks that its totals, spans and path lookup agree with each
// other.
void checkPrompt(const CanonicalPrompt& p) {
  const int64_t n = static_cast<int64_t>(p.canonicalBytes.size());
  int64_t tokens = 0;
  for (const auto& s : p.segments)
    tokens += s.estimatedTokens;
  check(tokens == p.estimatedTokens);
  for (size_t i = 0; i < p.spans.size(); ++i) {
    const auto& a = p.spans[i];
    // Spans are half-open and never empty: with n = 10, {4, 10} passes while {4, 4} and {4, 11}
    // abort.
    check(0 <= a.startOffset && a.startOffset < a.endOffset && a.endOffset <= n);
    // Post-order: a later span either encloses an earlier one or lies after it.
    if (i > 0) {
      const auto& prev = p.spans[i - 1];
      // Touching spans are fine, so {0, 5} then {5, 9} passes, as does {0, 5} then {0, 9}. A
      // partial overlap such as {0, 5} then {3, 9} fails both halves.
      check(prev.endOffset <= a.startOffset || (a.startOffset <= prev.startOffset && prev.endOffset <= a.endOffset));
    }
  }
  // Includes offsets before the first byte and past the last, which jsonPath must survive too.
  for (int64_t offset : {int64_t(-1), int64_t(0), n / 2, n, n + 7})
    (void)p.jsonPath(offset);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<JSONValue> value = JSONValue::tryParse(bytes);
  if (value) {
    const std::string summary = value->plainTextSummary();
    // The byte count is estimated without rendering, yet has to equal the rendered size exactly.
    check(static_cast<int64_t>(summary.size()) == value->estimatedUTF8ByteCount());
    check(text::characterCount(value->plainTextPreview(140)) <= 140);
    check(value->depth() <= JSONValue::kMaxDepth);
    const JSONValue decoded = JSONValue::fromFoundation(value->toFoundation());
    check(decoded == *value);
    // Equal values must hash alike, or hashed lookups would miss the decoded copy.
    check(decoded.hashValue() == value->hashValue());
  }

  // The cut at 16 bytes can split a UTF-8 sequence, so the header value may be malformed even when
  // the body parses.
  const HeaderMap headers{{"X-Session-Id", std::string(bytes.substr(0, 16))}};
  // A fixed time keeps a failing input reproducible.
  const Timestamp now{std::chrono::seconds(1714566896)};
  std::optional<CanonicalPrompt> previous;
  for (ProviderKind provider : ProviderKind::allCases()) {
    auto prompt = CanonicalPromptExtractor::extract(provider, "/v1beta/models/m:generate", bytes, headers, now);
    // Extraction may refuse a body only when it isn't parseable JSON, whatever the provider.
    check(prompt.has_value() == value.has_value());
    if (!prompt)
      continue;
    checkPrompt(*prompt);
    const CanonicalPrompt rebuilt =
        CanonicalPromptExtractor::rebuildPrompt(*prompt, prompt->segments, prompt->cacheBreakpoints);
    check(rebuilt == *prompt);
    (void)PrefixDiffEngine::diagnose(nullptr, *prompt, std::nullopt);
    (void)PrefixDiffEngine::diagnose(&*prompt, *prompt, TokenUsage(provider, 2000, 0, 0, 1));
    if (previous) {
      // Gives the previous provider's prompt this one's model and provider, so the diff can't stop
      // at those two fields and has to compare prompts of different shapes.
      CanonicalPrompt sameModel = *previous;
      sameModel.model = prompt->model;
      sameModel.provider = prompt->provider;
      (void)PrefixDiffEngine::diagnose(&sameModel, *prompt, std::nullopt);
    }
    // Must stay last in the loop body, because it moves the prompt that the checks above still
    // read.
    previous = std::move(prompt);
  }
  return 0;
}
