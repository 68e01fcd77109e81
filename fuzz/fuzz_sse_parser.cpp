// Feeds arbitrary bytes to the event-stream parser and the usage extractor
// whole and in pieces; the results must match, and nothing may crash or leak.

#include "proxy/SSEParser.h"
#include "proxy/UsageExtractor.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

using namespace quillbrook;

std::vector<SSEEvent> parse(std::string_view input, std::size_t step) {
  SSEParser parser;
  std::vector<SSEEvent> events;
  for (std::size_t at = 0; at < input.size(); at += step) {
    for (SSEEvent& e : parser.feed(input.substr(at, step)))
      events.push_back(std::move(e));
  }
  for (SSEEvent& e : parser.finish())
    events.push_back(std::move(e));
  return events;
}

ExtractedUsage accumulate(std::string_view input, std::size_t step, ProviderKind provider, bool isSSE) {
  UsageExtractor::StreamAccumulator accumulator(provider);
  for (std::size_t at = 0; at < input.size(); at += step)
    accumulator.feed(input.substr(at, step), isSSE);
  return accumulator.finalize(isSSE);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  // The first byte chooses the chunk size and the provider.
  const std::size_t step = data[0] % 13 + 1;
  const ProviderKind provider = ProviderKind::allCases()[(data[0] >> 4) % ProviderKind::allCases().size()];
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  if (parse(input, step) != parse(input, input.size() + 1))
    __builtin_trap();
  for (bool isSSE : {true, false}) {
    const ExtractedUsage whole = UsageExtractor::extract(input, provider, isSSE);
    if (accumulate(input, step, provider, isSSE) != whole)
      __builtin_trap();
    const TokenUsage& u = whole.usage;
    if (u.rawInputTokens < 0 || u.cacheCreationTokens < 0 || u.cacheReadTokens < 0 || u.outputTokens < 0) {
      __builtin_trap();
    }
  }
  return 0;
}
