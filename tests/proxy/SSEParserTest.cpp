/*
 * Checks an incremental Server-Sent Events parser by comparing the events it returns with
 * hand-written expectations. One table of inputs drives two tests: the first feeds the chunks as
 * listed, the second joins them and cuts them again at other places. Both use a helper that makes
 * a new parser per run, so no state passes between cases. The other tests hold a parser
 * themselves, to check which call releases an event and how the size cap acts across calls.
 */
#include "proxy/SSEParser.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace quillbrook {

// GoogleTest finds this by argument-dependent lookup, which would not see it inside the anonymous
// namespace below. An absent name or id prints as (none), so it can be told from an empty one.
static void PrintTo(const SSEEvent& e, std::ostream* os) {
  *os << "{event:" << e.event.value_or("(none)") << " data:\"" << e.data << "\" id:" << e.id.value_or("(none)") << "}";
}

namespace {

using namespace std::string_literals;

// Data comes first here, unlike the event, data, id order of the aggregate, so that most rows can
// leave the rest absent.
SSEEvent ev(std::string data, std::optional<std::string> event = std::nullopt,
            std::optional<std::string> id = std::nullopt) {
  return SSEEvent{std::move(event), std::move(data), std::move(id)};
}

std::vector<SSEEvent> feedAll(const std::vector<std::string>& chunks) {
  SSEParser parser;
  std::vector<SSEEvent> events;
  for (const std::string& chunk : chunks) {
    for (SSEEvent& e : parser.feed(chunk))
      events.push_back(std::move(e));
  }
  // Events from finish() join the same list, so a table row cannot show which call released an
  // event.
  for (SSEEvent& e : parser.finish())
    events.push_back(std::move(e));
  return events;
}

struct StreamCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<SSEEvent> expected; // from every feed and the final finish()
};

const std::vector<StreamCase>& streamCases() {
  // LF then CR counts as two terminators, so "data: a\n\r" already ends a block, while CR LF
  // counts as one. The s suffix keeps the bytes after the embedded NUL. Literals are broken after
  // some hex escapes because a following "da" or "a" would be read as more hex digits. In the
  // invalid UTF-8 row, FF gives one U+FFFD and the truncated pair E2 82 gives one more, not two.
  static const std::vector<StreamCase> cases = {
      {"cr lf pair split across chunks", {"data: a\r", "\ndata: b\n\n"}, {ev("a\nb")}},
      {"lone cr terminates lines", {"data: x\r\r"}, {ev("x")}},
      {"cr-only stream with several events",
       {"data: a\rdata: b\r\rid: 1\rdata: c\r\r"},
       {ev("a\nb"), ev("c", std::nullopt, "1")}},
      {"mixed terminators", {"data: a\n\rdata: b\r\n\n"}, {ev("a"), ev("b")}},
      {"crlf terminators", {"event: e\r\ndata: 1\r\n\r\n"}, {ev("1", "e")}},
      {"no space after colon", {"data:x\n\n"}, {ev("x")}},
      {"only one leading space removed", {"data:  x\n\n"}, {ev(" x")}},
      {"field without colon adds empty data", {"data\n\n"}, {ev("")}},
      {"data lines joined by lf", {"data: a\ndata:\ndata: b\n\n"}, {ev("a\n\nb")}},
      {"blank line without data clears name and id", {"event: ping\nid: 4\n\ndata: a\n\n"}, {ev("a")}},
      {"id belongs to its block only", {"id: 7\ndata: a\n\ndata: b\n\n"}, {ev("a", std::nullopt, "7"), ev("b")}},
      {"id with nul ignored", {"id: 1\nid: 2\0x\ndata: a\n\n"s}, {ev("a", std::nullopt, "1")}},
      {"comment and retry ignored", {": keep-alive\nretry: 100\ndata: a\n\n"}, {ev("a")}},
      {"names are case-sensitive", {"Data: a\nEVENT: x\ndata: b\n\n"}, {ev("b")}},
      {"byte-order mark dropped on every line",
       {"\xEF\xBB\xBF"
        "data: a\n\n\xEF\xBB\xBF"
        "data: b\n\xEF\xBB\xBF\n"},
       {ev("a"), ev("b")}},
      {"multi-byte characters split anywhere",
       {"data: \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n\n"},
       {ev("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")}},
      {"invalid utf-8 replaced per maximal subpart",
       {"data: \xFF"
        "a\xE2\x82\n\n"},
       {ev("\xEF\xBF\xBD"
           "a\xEF\xBF\xBD")}},
      {"finish flushes an unterminated line", {"data: tail"}, {ev("tail")}},
      {"finish flushes a pending event name", {"event: done\n"}, {ev("", "done")}},
      {"finish with only an id gives nothing", {"id: 3\n"}, {}},
      {"finish ends a line at a trailing cr", {"data: a\r"}, {ev("a")}},
      {"event name and id of a block", {"event: message_delta\nid: 9\ndata: {}\n\n"}, {ev("{}", "message_delta", "9")}},
      {"empty stream", {}, {}},
  };
  return cases;
}

TEST(SSEParserTest, FramesEventsAsTheFieldRulesSay) {
  for (const StreamCase& c : streamCases()) {
    EXPECT_EQ(feedAll(c.chunks), c.expected) << c.name;
  }
}

// The same bytes must give the same events however they are split.
TEST(SSEParserTest, ResultsDoNotDependOnChunkBoundaries) {
  for (const StreamCase& c : streamCases()) {
    std::string whole;
    for (const std::string& chunk : c.chunks)
      whole += chunk;
    // Both ends are included, so an empty first or last chunk is tried too, as are cuts inside CR
    // LF and inside multi-byte characters.
    for (std::size_t split = 0; split <= whole.size(); ++split) {
      EXPECT_EQ(feedAll({whole.substr(0, split), whole.substr(split)}), c.expected) << c.name << " split " << split;
    }
    std::vector<std::string> bytes;
    for (char b : whole)
      bytes.emplace_back(1, b);
    EXPECT_EQ(feedAll(bytes), c.expected) << c.name << " byte by byte";
  }
}

TEST(SSEParserTest, DispatchesAtTheBlankLineAndKeepsPartialLines) {
  SSEParser parser;
  EXPECT_EQ(parser.feed("data: a\n\ndata: b"), std::vector<SSEEvent>{ev("a")});
  EXPECT_TRUE(parser.feed("").empty());
  // The 7 bytes are "data: b"; the block already returned no longer counts.
  EXPECT_EQ(parser.pendingBytes(), 7u);
  EXPECT_TRUE(parser.feed("c\n").empty());
  EXPECT_EQ(parser.feed("\n"), std::vector<SSEEvent>{ev("bc")});
  EXPECT_TRUE(parser.finish().empty());
}

TEST(SSEParserTest, GivesUpOnAPendingLineOrBlockPastTheCap) {
  {
    SSEParser parser(16);
    EXPECT_EQ(parser.feed("data: a\n\n"), std::vector<SSEEvent>{ev("a")});
    // This is 22 bytes with no line end, past the cap of 16. The overflow is lasting: the complete
    // block fed afterwards yields nothing.
    EXPECT_TRUE(parser.feed("data: 0123456789abcdef").empty());
    EXPECT_TRUE(parser.hasOverflowed());
    EXPECT_EQ(parser.pendingBytes(), 0u);
    EXPECT_TRUE(parser.feed("\n\ndata: b\n\n").empty());
    EXPECT_TRUE(parser.finish().empty());
  }
  {
    // Many short lines are fine; only what is held between calls counts.
    SSEParser parser(16);
    std::vector<SSEEvent> events;
    for (int i = 0; i < 100; ++i) {
      for (SSEEvent& e : parser.feed("data: x\n\n"))
        events.push_back(e);
    }
    EXPECT_EQ(events.size(), 100u);
    EXPECT_FALSE(parser.hasOverflowed());
  }
  {
    SSEParser parser(16);
    // Each line fits under 16 bytes and is complete, so only the data gathered for the open block
    // can pass the cap: four values of 5 bytes make 20.
    for (int i = 0; i < 4; ++i)
      (void)parser.feed("data: 12345\n");
    EXPECT_TRUE(parser.hasOverflowed()) << "data lines of one block without a blank line";
  }
}

} // namespace
} // namespace quillbrook
