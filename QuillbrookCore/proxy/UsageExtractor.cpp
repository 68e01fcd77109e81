/*
 * Gathers token counts and a model name from a provider's response as its chunks arrive. An event
 * stream goes through the SSE parser and each event's JSON is merged at once; a plain body is
 * buffered until finalize parses it whole. Both paths meet in merge, which picks the model name
 * and then a reader for the provider's JSON shape. Counters only move up to the largest value
 * seen. Once a size cap is passed, gaveUp stays set and finalize ignores whatever was counted.
 */
#include "proxy/UsageExtractor.h"

#include "support/Text.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace quillbrook::UsageExtractor {

namespace {

// Passes a null value through as null, so a nested lookup needs no check in between.
const JSONValue* member(const JSONValue* value, std::string_view key) { return value ? (*value)[key] : nullptr; }

// Takes the maximum, not the sum, as streams repeat running totals: output counts of 1 and then
// 250 leave 250. A negative count can't lower a counter that starts at 0.
void raise(int64_t& counter, const JSONValue* value) {
  if (const std::optional<int64_t> count = usableCount(value))
    counter = std::max(counter, *count);
}

// The first usable count of the candidates raises the counter.
void raiseFirst(int64_t& counter, std::initializer_list<const JSONValue*> candidates) {
  for (const JSONValue* candidate : candidates) {
    if (const std::optional<int64_t> count = usableCount(candidate)) {
      // Stops at the first usable candidate even if a later one is larger, so two names for one
      // count are not mixed.
      counter = std::max(counter, *count);
      return;
    }
  }
}

} // namespace

std::optional<int64_t> usableCount(const JSONValue* value) noexcept {
  if (!value)
    return std::nullopt;
  // Integers are tried first because a double can't hold each one above 2^53 exactly.
  if (const std::optional<int64_t> integer = value->integerValue())
    return integer;
  // The bounds below are uneven because -2^63 fits an int64_t while 2^63 does not.
  const std::optional<double> number = value->numberValue();
  // The range test comes first: casting an out-of-range double is undefined.
  if (!number || !std::isfinite(*number) || *number < -0x1p63 || *number >= 0x1p63)
    return std::nullopt;
  return static_cast<int64_t>(std::trunc(*number));
}

StreamAccumulator::StreamAccumulator(ProviderKind kind) : provider(kind) {}

StreamAccumulator::StreamAccumulator(ProviderKind kind, std::size_t maxBufferedBodyBytes,
                                     std::size_t maxPendingLineBytes)
    : provider(kind), sseParser(maxPendingLineBytes), maxBufferedBodyBytes_(maxBufferedBodyBytes) {}

void StreamAccumulator::feed(std::string_view chunk, bool isSSE) {
  if (gaveUp)
    return;
  if (isSSE) {
    for (const SSEEvent& event : sseParser.feed(chunk))
      handleEvent(event);
    // Events completed before the overflow have already raised counters; finalize discards them.
    if (sseParser.hasOverflowed())
      gaveUp = true;
    return;
  }
  // Compares with the room left instead of adding sizes, and min keeps the subtraction from
  // wrapping. With a cap of 100 and 90 bytes held, 10 more fit and 11 give up.
  if (chunk.size() > maxBufferedBodyBytes_ - std::min(rawBuffer.size(), maxBufferedBodyBytes_)) {
    gaveUp = true;
    rawBuffer = std::string();
    return;
  }
  rawBuffer.append(chunk);
}

ExtractedUsage StreamAccumulator::finalize(bool isSSE) {
  if (gaveUp)
    return ExtractedUsage{TokenUsage(provider, 0, 0, 0, 0), std::nullopt};
  if (isSSE) {
    // finish may hand over events that feed has not returned, so they are merged before the
    // counters are read.
    for (const SSEEvent& event : sseParser.finish())
      handleEvent(event);
  } else if (!sawStructuredEvent && !rawBuffer.empty()) {
    if (const std::optional<JSONValue> json = JSONValue::tryParse(rawBuffer)) {
      if (const JSONValue::Array* elements = json->arrayValue()) {
        for (const JSONValue& element : *elements)
          merge(element);
      } else {
        merge(*json);
      }
    }
  }
  return ExtractedUsage{TokenUsage(provider, rawInputTokens, cacheCreationTokens, cacheReadTokens, outputTokens),
                        observedModel};
}

void StreamAccumulator::handleEvent(const SSEEvent& event) {
  const std::string_view data = text::trimWhitespaceAndNewlines(event.data);
  // "[DONE]" is the end marker of OpenAI streams and is not JSON.
  if (data.empty() || data == "[DONE]")
    return;
  const std::optional<JSONValue> json = JSONValue::tryParse(data);
  if (!json)
    return;
  sawStructuredEvent = true;
  merge(*json);
}

void StreamAccumulator::merge(const JSONValue& json) {
  const JSONValue* message = json["message"];
  const JSONValue* response = json["response"];
  // The first non-empty name wins within one JSON value, but a later event's name replaces an
  // earlier one.
  for (const JSONValue* candidate :
       {json["model"], json["modelVersion"], member(message, "model"), member(response, "model")}) {
    const std::string_view* name = candidate ? candidate->stringValue() : nullptr;
    if (name && !name->empty()) {
      observedModel = *name;
      break;
    }
  }

  switch (provider) {
  case ProviderKind::anthropic:
    mergeAnthropic(json);
    return;
  case ProviderKind::gemini:
    mergeGemini(json);
    return;
  default:
    break;
  }
  // Other providers are told apart by the JSON's shape. Anthropic-style usage without the cache
  // creation key falls to mergeOpenAI, which knows those field names too.
  const JSONValue* usage = json["usage"];
  if ((message && message->hasKey("usage")) || (usage && usage->hasKey("cache_creation_input_tokens"))) {
    mergeAnthropic(json);
  } else if (json.hasKey("usageMetadata")) {
    mergeGemini(json);
  } else {
    mergeOpenAI(json);
  }
}

void StreamAccumulator::mergeAnthropic(const JSONValue& json) {
  if (!json.isObject())
    return;
  const JSONValue* message = json["message"];
  // Anthropic streams nest usage in "message" at the start and put it at the top level later.
  const JSONValue* usage = message && message->hasKey("usage") ? (*message)["usage"] : json["usage"];
  if (!usage)
    return;
  raise(rawInputTokens, (*usage)["input_tokens"]);
  raise(cacheCreationTokens, (*usage)["cache_creation_input_tokens"]);
  raise(cacheReadTokens, (*usage)["cache_read_input_tokens"]);
  raise(outputTokens, (*usage)["output_tokens"]);
}

void StreamAccumulator::mergeGemini(const JSONValue& json) {
  const JSONValue* metadata = json["usageMetadata"];
  if (!metadata)
    return;
  raise(rawInputTokens, (*metadata)["promptTokenCount"]);
  raise(cacheReadTokens, (*metadata)["cachedContentTokenCount"]);
  raise(outputTokens, (*metadata)["candidatesTokenCount"]);
}

void StreamAccumulator::mergeOpenAI(const JSONValue& json) {
  const JSONValue::Object* pairs = json.objectPairs();
  if (!pairs || pairs->empty())
    return;
  const JSONValue* usage = json["usage"];
  // Responses API stream events carry usage inside "response".
  if (!usage) {
    const JSONValue* response = json["response"];
    if (response && response->isObject())
      usage = (*response)["usage"];
  }
  if (!usage)
    return;
  const JSONValue& u = *usage;
  raiseFirst(rawInputTokens, {u["prompt_tokens"], u["input_tokens"]});
  raiseFirst(cacheReadTokens,
             {member(u["prompt_tokens_details"], "cached_tokens"), member(u["input_tokens_details"], "cached_tokens"),
              u["cache_read_input_tokens"], u["cached_tokens"]});
  raise(cacheCreationTokens, u["cache_creation_input_tokens"]);
  raiseFirst(outputTokens, {u["completion_tokens"], u["output_tokens"]});
}

ExtractedUsage extract(std::string_view from, ProviderKind provider, bool isSSE) {
  // The default caps apply here too, so a plain body over 64 MiB yields zero usage.
  StreamAccumulator accumulator(provider);
  accumulator.feed(from, isSSE);
  return accumulator.finalize(isSSE);
}

} // namespace quillbrook::UsageExtractor
