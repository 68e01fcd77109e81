/*
 * Checks how token counts and a model name are pulled out of provider response bodies, whether
 * streamed as server-sent events or sent as plain JSON. A shared table of bodies goes down two
 * paths, the one-shot extract call and a StreamAccumulator fed one byte at a time, and both must
 * give the same result. Further tests drive the accumulator directly, feeding chunks first and
 * calling finalize once at the end, to pin down when counts appear and what is left once a size
 * cap is passed. A last table fixes which JSON values are accepted as counts.
 */
#include "proxy/UsageExtractor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace quillbrook {

// GoogleTest finds PrintTo by argument-dependent lookup, which ignores using-directives, so it
// stands in quillbrook itself and not in the unnamed namespace below. Printing "(none)" keeps a
// missing model apart from an empty string in failure output.
static void PrintTo(const ExtractedUsage& u, std::ostream* os) {
  *os << "{" << u.usage.provider.rawValue() << " in:" << u.usage.rawInputTokens
      << " create:" << u.usage.cacheCreationTokens << " read:" << u.usage.cacheReadTokens
      << " out:" << u.usage.outputTokens << " model:" << u.model.value_or("(none)") << "}";
}

namespace {

// One response body with the result it must give. A model of std::nullopt means that no model may
// be reported, which is not the same as an empty name.
struct UsageCase {
  const char* name;
  ProviderKind provider;
  bool isSSE;
  std::string body;
  TokenUsage expected;
  std::optional<std::string> model;
};

ExtractedUsage feedByteByByte(const UsageCase& c) {
  UsageExtractor::StreamAccumulator accumulator(c.provider);
  // The view points at the loop variable, so it is valid only during that one feed call. An empty
  // body skips the loop and goes straight to finalize.
  for (char b : c.body)
    accumulator.feed(std::string_view(&b, 1), c.isSSE);
  // finalize also reads an event that no blank line has closed: the body holding only
  // output_tokens 8 without a terminator must still give 8.
  return accumulator.finalize(c.isSSE);
}

// The order is input, cache creation, cache read, output. All four are int64_t, so swapped
// arguments would still compile.
TokenUsage counts(ProviderKind p, int64_t input, int64_t creation, int64_t read, int64_t output) {
  return TokenUsage(p, input, creation, read, output);
}

// Rows with several events or array elements show how counts combine. In the anthropic stream
// output_tokens goes from 1 to 350 and the result is 350, not 351, while the input of 1200
// survives a delta that does not mention it. Gemini chunks reporting 5 and then 20 give 20. For
// the model, the last usable name wins: "first", then "m1", then "r", which the final empty array
// does not replace.
const std::vector<UsageCase>& usageCases() {
  using P = ProviderKind;
  // Within one object, an unusable value passes the search on to the next member: prompt_tokens
  // "7" is a string, so input_tokens 11 is taken, and completion_tokens 1e300 gives way to
  // output_tokens 44. A usage object is chosen by presence instead, so a null one still blocks the
  // fallback and leaves zeros. In the 64-bit edge row 9.3e18 is above the int64_t maximum and -5
  // does not pull the count below 0, so only the output count is set.
  static const std::vector<UsageCase> cases = {
      {"anthropic stream: start event, then the last delta", P::anthropic, true,
       "event: message_start\n"
       "data: {\"type\":\"message_start\",\"message\":{\"model\":\"claude-sonnet-4-5\",\"usage\":"
       "{\"input_tokens\":1200,\"cache_read_input_tokens\":1000,\"output_tokens\":1}}}\n\n"
       "event: content_block_delta\n"
       "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"hi\"}}\n\n"
       "event: message_delta\n"
       "data: {\"type\":\"message_delta\",\"usage\":{\"output_tokens\":350}}\n\n"
       "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n",
       counts(P::anthropic, 1200, 0, 1000, 350), "claude-sonnet-4-5"},
      {"openai chat stream with stream_options usage", P::openai, true,
       "data: {\"model\":\"gpt-4o\",\"choices\":[{\"delta\":{\"content\":\"a\"}}],\"usage\":null}\n\n"
       "data: {\"model\":\"gpt-4o\",\"choices\":[],\"usage\":{\"prompt_tokens\":900,"
       "\"prompt_tokens_details\":{\"cached_tokens\":512},\"completion_tokens\":40}}\n\n"
       "data: [DONE]\n\n",
       counts(P::openai, 900, 0, 512, 40), "gpt-4o"},
      {"openai responses stream: response.completed", P::openai, true,
       "event: response.created\n"
       "data: {\"type\":\"response.created\",\"response\":{\"model\":\"gpt-5\",\"usage\":null}}\n\n"
       "event: response.completed\n"
       "data: {\"type\":\"response.completed\",\"response\":{\"model\":\"gpt-5-2025\",\"usage\":"
       "{\"input_tokens\":1500,\"input_tokens_details\":{\"cached_tokens\":1024},\"output_tokens\":200}}}\n\n",
       counts(P::openai, 1500, 0, 1024, 200), "gpt-5-2025"},
      {"gemini stream: cumulative usageMetadata in every chunk", P::gemini, true,
       "data: {\"modelVersion\":\"gemini-2.5-pro\",\"usageMetadata\":{\"promptTokenCount\":100,"
       "\"cachedContentTokenCount\":64,\"candidatesTokenCount\":5}}\r\n\r\n"
       "data: {\"modelVersion\":\"gemini-2.5-pro\",\"usageMetadata\":{\"promptTokenCount\":100,"
       "\"cachedContentTokenCount\":64,\"candidatesTokenCount\":20}}\r\n\r\n",
       counts(P::gemini, 100, 0, 64, 20), "gemini-2.5-pro"},
      {"gemini plain array: largest counts, last modelVersion", P::gemini, false,
       "[{\"modelVersion\":\"a\",\"usageMetadata\":{\"promptTokenCount\":10,\"candidatesTokenCount\":1}},"
       "{\"modelVersion\":\"b\",\"usageMetadata\":{\"promptTokenCount\":10,\"candidatesTokenCount\":7,"
       "\"cacheCreationTokenCount\":99}}]",
       counts(P::gemini, 10, 0, 0, 7), "b"},
      {"anthropic plain message", P::anthropic, false,
       "{\"model\":\"claude-haiku\",\"usage\":{\"input_tokens\":5,\"cache_creation_input_tokens\":7,"
       "\"cache_read_input_tokens\":3,\"output_tokens\":9}}",
       counts(P::anthropic, 5, 7, 3, 9), "claude-haiku"},
      {"openrouter: message.usage takes the anthropic rule", P::openrouter, false,
       "{\"message\":{\"usage\":{\"input_tokens\":4,\"output_tokens\":2,\"prompt_tokens\":99}}}",
       counts(P::openrouter, 4, 0, 0, 2), std::nullopt},
      {"openrouter: cache_creation_input_tokens takes the anthropic rule", P::openrouter, false,
       "{\"usage\":{\"input_tokens\":4,\"prompt_tokens\":99,\"cache_creation_input_tokens\":6}}",
       counts(P::openrouter, 4, 6, 0, 0), std::nullopt},
      {"openrouter: usageMetadata takes the gemini rule", P::openrouter, false,
       "{\"usageMetadata\":{\"promptTokenCount\":8,\"cachedContentTokenCount\":3,\"candidatesTokenCount\":1}}",
       counts(P::openrouter, 8, 0, 3, 1), std::nullopt},
      {"custom: openai rule, first usable member of each list", P::custom, false,
       "{\"usage\":{\"prompt_tokens\":\"7\",\"input_tokens\":11,\"input_tokens_details\":{\"cached_tokens\":2},"
       "\"cached_tokens\":9,\"output_tokens\":3}}",
       counts(P::custom, 11, 0, 2, 3), std::nullopt},
      {"numbers: truncated, unusable ones skipped for the next member", P::openai, false,
       "{\"usage\":{\"prompt_tokens\":12.9,\"completion_tokens\":1e300,\"output_tokens\":44,"
       "\"cache_read_input_tokens\":9223372036854775808}}",
       counts(P::openai, 12, 0, 0, 44), std::nullopt},
      {"numbers: near the 64-bit edge", P::anthropic, false,
       "[{\"usage\":{\"input_tokens\":9.3e18,\"output_tokens\":9223372036854775807}},"
       "{\"usage\":{\"input_tokens\":-5,\"cache_read_input_tokens\":-9.2e18,\"cache_creation_input_tokens\":true}}]",
       counts(P::anthropic, 0, 0, 0, 9223372036854775807), std::nullopt},
      {"model: non-string and empty sources are passed over", P::openai, false,
       "[{\"model\":\"first\"},{\"model\":5,\"modelVersion\":\"\",\"message\":{\"model\":\"m1\"}},"
       "{\"model\":\"\",\"response\":{\"model\":\"r\"}},{\"model\":[],\"usage\":{}}]",
       counts(P::openai, 0, 0, 0, 0), "r"},
      {"openai: a null usage member is present and blocks response.usage", P::openai, false,
       "{\"usage\":null,\"response\":{\"usage\":{\"input_tokens\":5}}}", counts(P::openai, 0, 0, 0, 0), std::nullopt},
      {"anthropic: a null message.usage blocks the top-level usage", P::anthropic, false,
       "{\"message\":{\"usage\":null},\"usage\":{\"input_tokens\":5}}", counts(P::anthropic, 0, 0, 0, 0), std::nullopt},
      {"anthropic: message without usage falls back to the top level", P::anthropic, false,
       "{\"message\":{\"id\":\"x\"},\"usage\":{\"input_tokens\":5}}", counts(P::anthropic, 5, 0, 0, 0), std::nullopt},
      {"plain body that is not json", P::anthropic, false, "<html>bad gateway</html>", counts(P::anthropic, 0, 0, 0, 0),
       std::nullopt},
      {"empty plain body", P::gemini, false, "", counts(P::gemini, 0, 0, 0, 0), std::nullopt},
      {"stream: blank, non-json and [DONE] events skipped; unicode blanks trimmed", P::openai, true,
       "data:   \n\ndata: not json\n\ndata: [DONE]\n\n"
       "data: \xC2\xA0{\"usage\":{\"prompt_tokens\":3}}\xE2\x80\xA8\n\n",
       counts(P::openai, 3, 0, 0, 0), std::nullopt},
      {"stream without terminator: the last event is read at the end", P::anthropic, true,
       "data: {\"usage\":{\"output_tokens\":8}}", counts(P::anthropic, 0, 0, 0, 8), std::nullopt},
  };
  return cases;
}

TEST(UsageExtractorTest, ReadsEachProvidersUsageShape) {
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row name in
  // the message tells which one failed.
  for (const UsageCase& c : usageCases()) {
    const ExtractedUsage expected{c.expected, c.model};
    EXPECT_EQ(UsageExtractor::extract(c.body, c.provider, c.isSSE), expected) << c.name;
    // Single-byte chunks split the "data:" prefix, the \r\n\r\n terminators and the multi-byte
    // blanks around one payload, so the result may not depend on where a chunk ends.
    EXPECT_EQ(feedByteByByte(c), expected) << c.name << " (fed byte by byte)";
  }
}

TEST(UsageExtractorTest, StructuredEventFlagFollowsParsedData) {
  // The flag is read after finalize, so an event still pending at the end of the stream would be
  // counted too.
  const auto sawStructured = [](std::string_view stream) {
    UsageExtractor::StreamAccumulator accumulator(ProviderKind::openai);
    accumulator.feed(stream, true);
    (void)accumulator.finalize(true);
    return accumulator.sawStructuredEvent;
  };
  // Three events that must leave the flag unset: blank data, malformed JSON and the [DONE] marker.
  // The scalar 5 below sets it although it carries no usage.
  EXPECT_FALSE(sawStructured("data: \t \n\ndata: {oops\n\ndata: [DONE]\n\n"));
  EXPECT_TRUE(sawStructured("data: 5\n\n")) << "a top-level scalar is structured";
}

TEST(UsageExtractorTest, PlainModeCountsOnlyAtFinalize) {
  UsageExtractor::StreamAccumulator accumulator(ProviderKind::anthropic);
  accumulator.feed("{\"usage\":{\"input_tokens\":5}}", false);
  // A plain body can be parsed only when it is complete, so the count stays 0 after feed even
  // though this chunk already holds the whole document.
  EXPECT_EQ(accumulator.rawInputTokens, 0);
  EXPECT_EQ(accumulator.finalize(false).usage.rawInputTokens, 5);
}

TEST(UsageExtractorTest, GivesUpUsagePastTheCapsButNotBefore) {
  const std::string body = "{\"model\":\"m\",\"usage\":{\"input_tokens\":5}}"; // 41 bytes
  {
    // A body exactly as long as the first cap is still read. Feeding it as 10 bytes and then the
    // rest shows that the limit applies to the sum of the chunks.
    UsageExtractor::StreamAccumulator atCap(ProviderKind::anthropic, body.size(), 1024);
    atCap.feed(body.substr(0, 10), false);
    atCap.feed(body.substr(10), false);
    EXPECT_EQ(atCap.finalize(false), (ExtractedUsage{counts(ProviderKind::anthropic, 5, 0, 0, 0), "m"}));
  }
  {
    // One byte less of room is enough to give up. The buffered bytes are then released, and the
    // model is dropped along with the counts.
    UsageExtractor::StreamAccumulator overCap(ProviderKind::anthropic, body.size() - 1, 1024);
    overCap.feed(body, false);
    EXPECT_TRUE(overCap.hasGivenUp());
    EXPECT_TRUE(overCap.rawBuffer.empty());
    EXPECT_EQ(overCap.finalize(false), (ExtractedUsage{counts(ProviderKind::anthropic, 0, 0, 0, 0), std::nullopt}));
  }
  {
    // Here the second cap, 32, is the one passed. The first event's JSON is 28 bytes, but the
    // second event's is already 35 when its first chunk ends. After giving up, finalize reports
    // zeros, although a complete event with input_tokens 5 came first, so a partial total is not
    // passed off as the real one.
    UsageExtractor::StreamAccumulator stream(ProviderKind::anthropic, 1024, 32);
    stream.feed("data: {\"usage\":{\"input_tokens\":5}}\n\n", true);
    stream.feed("data: {\"usage\":{\"output_tokens\":7,\"pad\":\"", true);
    stream.feed("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"}}\n\n", true);
    EXPECT_TRUE(stream.hasGivenUp());
    EXPECT_EQ(stream.finalize(true), (ExtractedUsage{counts(ProviderKind::anthropic, 0, 0, 0, 0), std::nullopt}));
  }
}

TEST(UsageExtractorTest, UsableCountGuardsTheIntegerRange) {
  // Fractions are cut toward zero, so -12.9 gives -12, not -13. The range is lopsided: -2^63 is
  // exactly INT64_MIN and is accepted, while 2^63 is one above the int64_t maximum and must be
  // refused before any cast, because converting an out-of-range double is undefined behaviour in
  // C++.
  const struct {
    JSONValue value;
    std::optional<int64_t> expected;
  } rows[] = {
      {JSONValue::integer(-3), -3},
      {JSONValue::number(12.9), 12},
      {JSONValue::number(-12.9), -12},
      {JSONValue::number(-0x1p63), INT64_MIN},
      {JSONValue::number(0x1p63), std::nullopt},
      {JSONValue::number(1e300), std::nullopt},
      {JSONValue::number(std::numeric_limits<double>::infinity()), std::nullopt},
      {JSONValue::number(std::numeric_limits<double>::quiet_NaN()), std::nullopt},
      {JSONValue::string("5"), std::nullopt},
      {JSONValue::boolean(true), std::nullopt},
      {JSONValue::null(), std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(UsageExtractor::usableCount(&row.value), row.expected) << row.value.plainTextSummary();
  }
  // A null pointer gives no count, just like a JSON null, and must not be dereferenced.
  EXPECT_EQ(UsageExtractor::usableCount(nullptr), std::nullopt);
}

} // namespace
} // namespace quillbrook
