// Throughput of the proxy's byte parsers. Both must grow linearly with the
// input: the request parser on a chunked body arriving in 1 KiB receives, the
// event-stream parser (and the usage accumulator on top of it) on a stream
// arriving in 16 KiB pieces, the size curl hands over.

#include "proxy/HTTPRequestParser.h"
#include "proxy/SSEParser.h"
#include "proxy/UsageExtractor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

namespace {

using namespace quillbrook;

std::string chunkedRequest(std::size_t bodyBytes) {
  std::string framed = "POST /anthropic/v1/messages HTTP/1.1\r\nHost: 127.0.0.1:4141\r\n"
                       "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  constexpr std::size_t kChunk = 4096;
  for (std::size_t sent = 0; sent < bodyBytes; sent += kChunk) {
    const std::size_t size = std::min(kChunk, bodyBytes - sent);
    char hex[16];
    // to_chars writes no terminating null, so the append ends at the pointer it returns.
    framed.append(hex, std::to_chars(hex, hex + sizeof hex, size, 16).ptr);
    framed += "\r\n";
    framed.append(size, 'x');
    framed += "\r\n";
  }
  // The zero-size chunk and the empty line end the body; without them the request is never
  // complete.
  framed += "0\r\n\r\n";
  return framed;
}

// Polls the parser after every receive, as a reader of a socket would, so work repeated over bytes
// already buffered shows up as faster than linear growth.
void BM_ChunkedRequestIn1KiBReceives(benchmark::State& state) {
  const std::string framed = chunkedRequest(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    HTTPRequestParser parser;
    std::size_t completed = 0;
    for (std::size_t at = 0; at < framed.size(); at += 1024) {
      parser.append(std::string_view(framed).substr(at, 1024));
      HTTPRequestParser::ParseState event = parser.nextEvent();
      if (event.isComplete())
        ++completed;
    }
    // Guards the figure: a parser that rejects the request or stops early would otherwise look
    // fast.
    if (completed != 1)
      state.SkipWithError("request not completed");
    benchmark::DoNotOptimize(completed);
  }
  // Throughput counts the framed bytes, while the complexity fit uses the body size. Framing adds
  // only 8 bytes to each full chunk, so both grow in step.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * framed.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ChunkedRequestIn1KiBReceives)->RangeMultiplier(2)->Range(256 << 10, 8 << 20)->Complexity(benchmark::oN);

// Deltas are added only while the stream stays below `bytes`, then the closing event follows,
// which may carry it slightly past. A very small target gives no deltas at all.
std::string anthropicStream(std::size_t bytes) {
  std::string stream =
      "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"model\":\"claude-sonnet-4-5\","
      "\"usage\":{\"input_tokens\":1200,\"cache_read_input_tokens\":1000,\"output_tokens\":1}}}\n\n";
  const std::string delta =
      "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
      "\"delta\":{\"type\":\"text_delta\",\"text\":\"Hello there, streaming text goes here.\"}}\n\n";
  while (stream.size() + delta.size() < bytes)
    stream += delta;
  stream += "event: message_delta\ndata: {\"type\":\"message_delta\",\"usage\":{\"output_tokens\":350}}\n\n";
  return stream;
}

// The pieces are cut without regard to event boundaries, so the parser has to carry an unfinished
// event from one feed to the next. finish() is counted too, to include whatever it still returns
// at the end of input.
void BM_SSEParserStream(benchmark::State& state) {
  const std::string stream = anthropicStream(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    SSEParser parser;
    std::size_t events = 0;
    for (std::size_t at = 0; at < stream.size(); at += 16384) {
      events += parser.feed(std::string_view(stream).substr(at, 16384)).size();
    }
    events += parser.finish().size();
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SSEParserStream)
    ->Arg(1250 << 10)
    ->Arg(2500 << 10)
    ->Arg(5 << 20)
    ->Arg(10 << 20)
    ->Arg(20 << 20)
    ->Complexity(benchmark::oN);

// Runs the same stream through the usage accumulator, with a new one for each iteration so that no
// totals carry over.
void BM_UsageAccumulatorStream(benchmark::State& state) {
  const std::string stream = anthropicStream(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    UsageExtractor::StreamAccumulator accumulator(ProviderKind::anthropic);
    for (std::size_t at = 0; at < stream.size(); at += 16384) {
      accumulator.feed(std::string_view(stream).substr(at, 16384), true);
    }
    const ExtractedUsage usage = accumulator.finalize(true);
    // The opening event reports 1 output token and only the closing one reports 350, so this check
    // fails unless the stream was read to its last event.
    if (usage.usage.outputTokens != 350)
      state.SkipWithError("usage not read");
    benchmark::DoNotOptimize(usage);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_UsageAccumulatorStream)
    ->Arg(1250 << 10)
    ->Arg(2500 << 10)
    ->Arg(5 << 20)
    ->Arg(10 << 20)
    ->Complexity(benchmark::oN);

} // namespace
