/*
 * Pins down, byte for byte, the text CanonicalByteWriter produces for segments and the spans it
 * records over that text. Tests build values with the shared helpers, pass them to writeSegment,
 * then compare data() and spans() with literals. A writer accumulates: each segment is appended to
 * the same buffer, so its offsets begin where the previous segment ended. Tests that care only
 * about a value's text go through bytesOf, while those that check positions use tuples.
 */
#include "analysis/CanonicalByteWriter.h"

#include "AnalysisTestSupport.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace quillbrook {
namespace {

using testing::arr;
using testing::obj;
using testing::segment;
using testing::str;

using SpanTuple = std::tuple<int64_t, int64_t, std::string, SegmentRole::Value>;

// Keeps the recorded order, since the order of spans is part of what is tested. Paths become
// std::string here, so they are compared byte by byte, more strictly than BytePathSpan's own
// equality.
std::vector<SpanTuple> tuples(const std::vector<BytePathSpan>& spans) {
  std::vector<SpanTuple> out;
  for (const auto& s : spans)
    out.emplace_back(s.startOffset, s.endOffset, s.jsonPath, s.role.value());
  return out;
}

// Works only with the message role, whose header is 9 bytes long. For 1.0 the writer holds
// "[message]1.0" and a line feed, 13 bytes, and substr(9, 3) leaves "1.0". No shorthand is passed,
// so text blocks keep their pairs.
std::string bytesOf(const JSONValue& value) {
  CanonicalByteWriter writer;
  writer.writeSegment(segment(SegmentRole::message, "p", value));
  const std::string& d = writer.data();
  return d.substr(9, d.size() - 10); // strip "[message]" and the line feed
}

TEST(CanonicalByteWriterTest, WorkedExampleBytesAndSpans) {
  // Anthropic's sole system block is written as its text, as a system string is.
  CanonicalByteWriter writer;
  // The block's cache_control leaves neither bytes nor a span. The text starts after the 8-byte
  // header and ends at 22; the line feed brings the segment to 23, where the tools segment begins.
  writer.writeSegment(segment(SegmentRole::system, "system[0]",
                              obj({{"type", str("text")},
                                   {"text", str("You are terse.")},
                                   {"cache_control", obj({{"type", str("ephemeral")}})}})),
                      CanonicalByteWriter::Shorthand::textBlocks);
  // Members are given out of order on purpose: the output still has name, description,
  // input_schema.
  writer.writeSegment(segment(SegmentRole::tools, "tools[0]",
                              obj({{"input_schema", obj({{"type", str("object")}})},
                                   {"name", str("get_time")},
                                   {"description", str("Current time")}})));
  writer.writeSegment(
      segment(SegmentRole::message, "messages[0]", obj({{"content", str("Hi")}, {"role", str("user")}})),
      CanonicalByteWriter::Shorthand::textBlocks);

  EXPECT_EQ(writer.data(), "[system]You are terse.\n"
                           "[tools]name=get_time|description=Current time|input_schema=type=object\n"
                           "[message]role=user|content=Hi\n");
  EXPECT_EQ(writer.data().size(), 124u);
  // Children come before the value that holds them, and the segment's own span comes last. That
  // last span shares its path with the value's span but also covers the header and the line feed,
  // as with {30, 93} and {23, 94} for tools[0]. Member spans cover the value without its key:
  // "name=" fills 30 to 35, so the name's span starts at 35.
  const std::vector<SpanTuple> expected{
      {8, 22, "system[0].text", SegmentRole::system},
      {8, 22, "system[0]", SegmentRole::system},
      {0, 23, "system[0]", SegmentRole::system},
      {35, 43, "tools[0].name", SegmentRole::tools},
      {56, 68, "tools[0].description", SegmentRole::tools},
      {87, 93, "tools[0].input_schema.type", SegmentRole::tools},
      {82, 93, "tools[0].input_schema", SegmentRole::tools},
      {30, 93, "tools[0]", SegmentRole::tools},
      {23, 94, "tools[0]", SegmentRole::tools},
      {108, 112, "messages[0].role", SegmentRole::message},
      {121, 123, "messages[0].content", SegmentRole::message},
      {103, 123, "messages[0]", SegmentRole::message},
      {94, 124, "messages[0]", SegmentRole::message},
  };
  EXPECT_EQ(tuples(writer.spans()), expected);
}

// Writes the same three segments as the worked example but leaves out the shorthand argument. The
// system block then gains "type=text|text=", 15 bytes, so the total grows from 124 to 139 and the
// offsets of the later segments move by 15.
TEST(CanonicalByteWriterTest, WithoutShorthandEveryBlockKeepsItsPairs) {
  CanonicalByteWriter writer;
  writer.writeSegment(segment(SegmentRole::system, "system[0]",
                              obj({{"type", str("text")},
                                   {"text", str("You are terse.")},
                                   {"cache_control", obj({{"type", str("ephemeral")}})}})));
  writer.writeSegment(segment(SegmentRole::tools, "tools[0]",
                              obj({{"input_schema", obj({{"type", str("object")}})},
                                   {"name", str("get_time")},
                                   {"description", str("Current time")}})));
  writer.writeSegment(
      segment(SegmentRole::message, "messages[0]", obj({{"content", str("Hi")}, {"role", str("user")}})));

  EXPECT_EQ(writer.data(), "[system]type=text|text=You are terse.\n"
                           "[tools]name=get_time|description=Current time|input_schema=type=object\n"
                           "[message]role=user|content=Hi\n");
  // Only the system segment differs in length; the string content of the message reads the same
  // with or without the shorthand.
  EXPECT_EQ(writer.data().size(), 139u);
  const std::vector<SpanTuple> expected{
      {13, 17, "system[0].type", SegmentRole::system},
      {23, 37, "system[0].text", SegmentRole::system},
      {8, 37, "system[0]", SegmentRole::system},
      {0, 38, "system[0]", SegmentRole::system},
      {50, 58, "tools[0].name", SegmentRole::tools},
      {71, 83, "tools[0].description", SegmentRole::tools},
      {102, 108, "tools[0].input_schema.type", SegmentRole::tools},
      {97, 108, "tools[0].input_schema", SegmentRole::tools},
      {45, 108, "tools[0]", SegmentRole::tools},
      {38, 109, "tools[0]", SegmentRole::tools},
      {123, 127, "messages[0].role", SegmentRole::message},
      {136, 138, "messages[0].content", SegmentRole::message},
      {118, 138, "messages[0]", SegmentRole::message},
      {109, 139, "messages[0]", SegmentRole::message},
  };
  EXPECT_EQ(tuples(writer.spans()), expected);
}

// The shorthand applies when the content is one block whose type is text, whose text is a string
// and which has no other key except cache_control. Each case from "extra key" on breaks one of
// these conditions and must keep its pairs. A body that sends a string and one that sends a single
// text block then give the same bytes, so changing between these forms doesn't look like a change
// of prompt.
TEST(CanonicalByteWriterTest, OnlyAPlainOneTextBlockIsWrittenAsItsText) {
  const JSONValue cache = obj({{"type", str("ephemeral")}});
  const JSONValue block = obj({{"type", str("text")}, {"text", str("Hi")}, {"cache_control", cache}});
  const struct {
    const char* name;
    JSONValue content;
    std::string bytes;
  } cases[] = {
      {"string", str("Hi"), "role=user|content=Hi"},
      {"one block", arr({block}), "role=user|content=Hi"},
      {"one block, no marker", arr({obj({{"text", str("Hi")}, {"type", str("text")}})}), "role=user|content=Hi"},
      {"extra key", arr({obj({{"type", str("text")}, {"text", str("Hi")}, {"citations", arr({})}})}),
       "role=user|content=type=text|text=Hi|citations="},
      {"two blocks", arr({block, block}), "role=user|content=type=text|text=Hi\ntype=text|text=Hi"},
      {"other type", arr({obj({{"type", str("image")}, {"text", str("Hi")}})}), "role=user|content=type=image|text=Hi"},
      {"text not a string", arr({obj({{"type", str("text")}, {"text", JSONValue::integer(7)}})}),
       "role=user|content=type=text|text=7"},
      {"no type", arr({obj({{"text", str("Hi")}})}), "role=user|content=text=Hi"},
      {"nested result content stays", arr({obj({{"type", str("tool_result")}, {"content", arr({block})}})}),
       "role=user|content=type=tool_result|content=type=text|text=Hi"},
  };
  for (const auto& c : cases) {
    CanonicalByteWriter writer;
    writer.writeSegment(
        segment(SegmentRole::message, "messages[2]", obj({{"role", str("user")}, {"content", c.content}})),
        CanonicalByteWriter::Shorthand::textBlocks);
    EXPECT_EQ(writer.data(), "[message]" + c.bytes + "\n") << c.name;
    // Every path the bytes report exists in that body.
    for (const auto& span : writer.spans()) {
      // Bytes alone can't tell the two forms apart, so the paths must: a string body has no
      // content[0] to point at.
      if (c.content.isString()) {
        EXPECT_EQ(span.jsonPath.find("content["), std::string::npos) << c.name << ' ' << span.jsonPath;
      }
    }
  }

  // The same bytes as the string form, but with paths that follow the block's real structure.
  CanonicalByteWriter blockForm;
  blockForm.writeSegment(
      segment(SegmentRole::message, "messages[2]", obj({{"role", str("user")}, {"content", arr({block})}})),
      CanonicalByteWriter::Shorthand::textBlocks);
  // Three spans share 27 to 29, innermost first: the text, its block, then the content array. The
  // block's type is not written, so it gets no span.
  const std::vector<SpanTuple> expected{
      {14, 18, "messages[2].role", SegmentRole::message},
      {27, 29, "messages[2].content[0].text", SegmentRole::message},
      {27, 29, "messages[2].content[0]", SegmentRole::message},
      {27, 29, "messages[2].content", SegmentRole::message},
      {9, 29, "messages[2]", SegmentRole::message},
      {0, 30, "messages[2]", SegmentRole::message},
  };
  EXPECT_EQ(tuples(blockForm.spans()), expected);
}

// A value that writes no bytes gets no span, which leaves just the segment's 9 bytes: the 8-byte
// header and its line feed. An object whose sole member is cache_control counts as empty as well.
TEST(CanonicalByteWriterTest, EmptyValuesWriteOnlyTheHeader) {
  for (const JSONValue& empty : {obj({}), arr({}), str(""), obj({{"cache_control", obj({{"type", str("x")}})}})}) {
    CanonicalByteWriter writer;
    writer.writeSegment(segment(SegmentRole::system, "system", empty));
    EXPECT_EQ(writer.data(), "[system]\n");
    EXPECT_EQ(tuples(writer.spans()), (std::vector<SpanTuple>{{0, 9, "system", SegmentRole::system}}));
  }
}

// A separator is written between neighbours even when one or both are empty, so two empty strings
// still give one line feed. Nested arrays use the same line feed at each level, and strings go out
// unescaped, so the bytes alone don't reveal the structure; the spans do.
TEST(CanonicalByteWriterTest, SeparatorsDoNotDependOnNeighbours) {
  const struct {
    JSONValue value;
    std::string bytes;
  } cases[] = {
      {arr({str(""), str("")}), "\n"},
      {arr({str(""), str("x")}), "\nx"},
      {obj({{"a", str("")}, {"b", str("x")}}), "a=|b=x"},
      {arr({arr({JSONValue::integer(1), JSONValue::integer(2)}), arr({JSONValue::integer(3)})}), "1\n2\n3"},
      {str("line\nwith|and=raw"), "line\nwith|and=raw"},
      {str("caf\xC3\xA9"), "caf\xC3\xA9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bytesOf(c.value), c.bytes);

  CanonicalByteWriter writer;
  writer.writeSegment(segment(SegmentRole::message, "p", arr({str(""), str("")})));
  // Each empty string has zero length and so no span, but the array does cover its one separator,
  // from 9 to 10. The header, that separator and the closing line feed add up to 11.
  EXPECT_EQ(tuples(writer.spans()),
            (std::vector<SpanTuple>{{9, 10, "p", SegmentRole::message}, {0, 11, "p", SegmentRole::message}}));
}

// Each inner array is closed right after its own elements, so p[0] is recorded before p[1][0]. The
// one-element array p[1] and its element share 11 to 12 and are still both listed.
TEST(CanonicalByteWriterTest, NestedArraysRecordPostOrderSpans) {
  CanonicalByteWriter writer;
  writer.writeSegment(
      segment(SegmentRole::tools, "p",
              arr({arr({JSONValue::integer(1), JSONValue::integer(2)}), arr({JSONValue::integer(3)})})));
  const std::vector<SpanTuple> expected{
      {7, 8, "p[0][0]", SegmentRole::tools}, {9, 10, "p[0][1]", SegmentRole::tools},
      {7, 10, "p[0]", SegmentRole::tools},   {11, 12, "p[1][0]", SegmentRole::tools},
      {11, 12, "p[1]", SegmentRole::tools},  {7, 12, "p", SegmentRole::tools},
      {0, 13, "p", SegmentRole::tools},
  };
  EXPECT_EQ(tuples(writer.spans()), expected);
}

// Well-known keys come first in a fixed rank, from name to parameters, and the rest follow in byte
// order. Removing cache_control works at any depth, even for a schema property's own member, but
// needs the exact spelling.
TEST(CanonicalByteWriterTest, KeyOrderAndCacheControlRemoval) {
  // The pair of non-ASCII keys tells byte order from UTF-16 order: EF sorts before F0 in UTF-8,
  // whereas the second key's surrogates would put it first in UTF-16. In the last case the
  // repeated key b keeps both values in input order, so neither is lost.
  const struct {
    JSONValue value;
    std::string bytes;
  } cases[] = {
      {obj({{"zeta", JSONValue::integer(1)}, {"alpha", JSONValue::integer(2)}, {"type", str("t")}}),
       "type=t|alpha=2|zeta=1"},
      {obj({{"content", str("c")}, {"role", str("r")}}), "role=r|content=c"},
      {obj({{"b", str("1")}, {"Name", str("2")}}), "Name=2|b=1"},
      {obj({{"parameters", str("p")},
            {"input_schema", str("i")},
            {"description", str("d")},
            {"function", str("f")},
            {"content", str("c")},
            {"text", str("t")},
            {"type", str("y")},
            {"role", str("r")},
            {"name", str("n")}}),
       "name=n|role=r|type=y|text=t|content=c|function=f|description=d|input_schema=i|parameters=p"},
      {obj({{"\xEF\xBC\x81", str("a")}, {"\xF0\x9F\x98\x80", str("b")}}), "\xEF\xBC\x81=a|\xF0\x9F\x98\x80=b"},
      {obj({{"input_schema",
             obj({{"properties", obj({{"q", obj({{"cache_control", str("x")}, {"type", str("string")}})}})}})}}),
       "input_schema=properties=q=type=string"},
      {obj({{"Cache_Control", str("a")}, {"cache-control", str("b")}, {"cache_control", str("c")}}),
       "Cache_Control=a|cache-control=b"},
      {obj({{"b", JSONValue::integer(1)}, {"a", JSONValue::integer(2)}, {"b", JSONValue::integer(3)}}), "a=2|b=1|b=3"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bytesOf(c.value), c.bytes);
}

// Sorts 42 members, far more than the other cases do, to catch a sort that behaves differently
// once an object is large.
TEST(CanonicalByteWriterTest, LargeObjectsKeepTheKeyOrder) {
  JSONValue::Object pairs;
  std::string expected = "name=n";
  // Inserted from k139 down to k100, the reverse of the expected order. Adding 100 gives every key
  // three digits, so byte order agrees with numeric order; with bare numbers k10 would sort before
  // k9.
  for (int i = 39; i >= 0; --i)
    pairs.push_back({"k" + std::to_string(100 + i), JSONValue::integer(i)});
  // Must vanish without leaving a stray separator among so many members.
  pairs.push_back({"cache_control", str("x")});
  pairs.push_back({"name", str("n")});
  for (int i = 0; i < 40; ++i)
    expected += "|k" + std::to_string(100 + i) + "=" + std::to_string(i);
  EXPECT_EQ(bytesOf(JSONValue::object(std::move(pairs))), expected);
}

// A double built directly keeps its decimal point, so 1.0 is written "1.0", while the parsed texts
// 7.0 and 7e0 both come out as "7". Negative zero keeps its sign, and exponents survive only where
// the shortest form needs them: 1e-7 does, 1.5e-3 becomes 0.0015.
TEST(CanonicalByteWriterTest, ScalarTexts) {
  const struct {
    JSONValue value;
    std::string bytes;
  } cases[] = {
      {JSONValue::integer(-42), "-42"},       {JSONValue::number(1.0), "1.0"},
      {JSONValue::number(1e-7), "1e-07"},     {JSONValue::number(0.5), "0.5"},
      {JSONValue::number(-0.0), "-0.0"},      {JSONValue::boolean(true), "true"},
      {JSONValue::boolean(false), "false"},   {JSONValue::null(), "null"},
      {JSONValue::parse("7.0"), "7"},         {JSONValue::parse("7e0"), "7"},
      {JSONValue::parse("1.5e-3"), "0.0015"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bytesOf(c.value), c.bytes);
}

// Fields derived from a segment or describing its caching must not reach the bytes; otherwise a
// moved cache marker or a new token estimate would look like a changed prompt.
TEST(CanonicalByteWriterTest, OnlyRolePathAndValueMatter) {
  // Returns copies, because the writer and its buffer are gone once the lambda ends.
  auto write = [](CanonicalSegment s) {
    CanonicalByteWriter writer;
    writer.writeSegment(s);
    return std::make_pair(writer.data(), tuples(writer.spans()));
  };
  CanonicalSegment base = segment(SegmentRole::message, "messages[2]", obj({{"role", str("user")}}));
  CanonicalSegment decorated = base;
  decorated.subRole = "assistant";
  decorated.hasCacheControl = true;
  decorated.cacheTTL = "1h";
  decorated.estimatedTokens = 999;
  EXPECT_EQ(write(base), write(decorated));
  // Two fresh writers given the same segment must agree, so nothing may carry over from one writer
  // to the next.
  EXPECT_EQ(write(base), write(base));
}

// Checks that the writer can handle a value as deep as JSONValue permits.
TEST(CanonicalByteWriterTest, DeepestValuesAreWritten) {
  JSONValue v = str("leaf");
  // Starts at 1 because the leaf already counts as one level: kMaxDepth - 1 objects around it
  // reach the limit exactly.
  for (int i = 1; i < JSONValue::kMaxDepth; ++i)
    v = obj({{"k", v}});
  CanonicalByteWriter writer;
  writer.writeSegment(segment(SegmentRole::system, "s", v));
  // One span for the leaf, one for each enclosing object and one for the segment. If the limit
  // were 3, the value would be two objects around the leaf and the writer would record 4 spans.
  EXPECT_EQ(writer.spans().size(), static_cast<size_t>(JSONValue::kMaxDepth) + 1);
}

} // namespace
} // namespace quillbrook
