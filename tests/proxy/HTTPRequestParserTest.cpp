#include "proxy/HTTPRequestParser.h"

#include <gtest/gtest.h>

#include <charconv>
#include <ostream>
#include <string>
#include <vector>

namespace quillbrook {

static void PrintTo(const HTTPRequestParser::ParseState& state, std::ostream* os) {
  if (const ParsedHTTPRequest* r = state.completeRequest()) {
    *os << "complete(" << r->method << " " << r->target << " [" << r->httpVersion << "] headers:";
    for (const HeaderPair& p : r->headers.pairs)
      *os << " {" << p.name << ": " << p.value << "}";
    *os << " body:" << r->body.size() << "B close:" << r->shouldCloseAfterResponse << ")";
  } else if (const std::string* message = state.invalidMessage()) {
    *os << "invalid(" << state.invalidResult()->statusCode << " " << *message << ")";
  } else {
    *os << (state.isNeedMoreData() ? "needMoreData" : "expect100Continue");
  }
}

namespace {

using namespace std::string_literals;
using State = HTTPRequestParser::ParseState;
using Pairs = std::vector<HeaderPair>;

// Every event except needMoreData, after appending each piece and draining
// the parser; stops at the first invalid.
std::vector<State> drive(const std::vector<std::string>& pieces) {
  HTTPRequestParser parser;
  std::vector<State> events;
  for (const std::string& piece : pieces) {
    parser.append(piece);
    while (true) {
      State state = parser.nextEvent();
      if (state.isNeedMoreData())
        break;
      const bool invalid = state.isInvalid();
      events.push_back(std::move(state));
      if (invalid)
        return events;
    }
  }
  return events;
}

State request(std::string method, std::string target, std::string version, Pairs headers, std::string body,
              bool close) {
  return State::complete(ParsedHTTPRequest{std::move(method), std::move(target), std::move(version),
                                           RawHTTPHeaders(std::move(headers)), std::move(body), close});
}

struct FramingCase {
  const char* name;
  std::string bytes;
  std::vector<State> expected;
};

const std::vector<FramingCase>& framingCases() {
  static const std::vector<FramingCase> cases = {
      {"simple request",
       "GET /v1/models HTTP/1.1\r\nHost: a\r\n\r\n",
       {request("GET", "/v1/models", "HTTP/1.1", {{"Host", "a"}}, "", false)}},
      {"a body longer than the pipelined request after it",
       "PUT /big HTTP/1.1\r\nContent-Length: 40\r\n\r\n0123456789012345678901234567890123456789GET /b HTTP/1.1\r\n\r\n",
       {request("PUT", "/big", "HTTP/1.1", {{"Content-Length", "40"}}, "0123456789012345678901234567890123456789",
                false),
        request("GET", "/b", "HTTP/1.1", {}, "", false)}},
      {"pipelined requests, Content-Length body then none",
       "POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhelloGET /b?x=1 HTTP/1.1\r\n\r\n",
       {request("POST", "/a", "HTTP/1.1", {{"Content-Length", "5"}}, "hello", false),
        request("GET", "/b?x=1", "HTTP/1.1", {}, "", false)}},
      {"no length: bytes after the head are the next request",
       "POST /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n",
       {request("POST", "/a", "HTTP/1.1", {}, "", false), request("GET", "/b", "HTTP/1.1", {}, "", false)}},
      {"method upper-cased, version defaults", "post /x\r\n\r\n", {request("POST", "/x", "HTTP/1.1", {}, "", false)}},
      {"one trailing space after the target", "GET /x \r\n\r\n", {request("GET", "/x", "HTTP/1.1", {}, "", false)}},
      {"two spaces keep one in the version, which is then not HTTP/1.0",
       "GET /x  HTTP/1.0\r\n\r\n",
       {request("GET", "/x", " HTTP/1.0", {}, "", false)}},
      {"one-word request line", "GET\r\n\r\n", {State::invalid("Malformed HTTP request line: GET")}},
      {"empty head", "\r\n\r\n", {State::invalid("Malformed HTTP request line: ")}},
      {"header trimming, lines without colon skipped, empty names kept",
       "GET / HTTP/1.1\r\n \tX-A \t:  b  c \t\r\nno colon here\r\n: v\r\nX-E:\r\n\r\n",
       {request("GET", "/", "HTTP/1.1", {{"X-A", "b  c"}, {"", "v"}, {"X-E", ""}}, "", false)}},
      {"unicode space separators are trimmed, line separators kept",
       "GET / HTTP/1.1\r\nX-U:\xC2\xA0v w\xE3\x80\x80\xE2\x80\xAF\r\nX-L: \xE2\x80\xA8v\r\n\r\n",
       {request("GET", "/", "HTTP/1.1", {{"X-U", "v w"}, {"X-L", "\xE2\x80\xA8v"}}, "", false)}},
      {"head that is not utf-8 is read as latin-1",
       "GET / HTTP/1.1\r\nX-N: caf\xE9\r\n\r\n",
       {request("GET", "/", "HTTP/1.1", {{"X-N", "caf\xC3\xA9"}}, "", false)}},
      {"chunked with extensions wins over Content-Length, and the connection closes after it",
       "POST /c HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\nContent-Length: 5\r\n\r\n"
       "4;name=v\r\nWiki\r\n0\r\n\r\n",
       {request("POST", "/c", "HTTP/1.1", {{"Transfer-Encoding", "gzip, chunked"}, {"Content-Length", "5"}}, "Wiki",
                true)}},
      {"codings of every Transfer-Encoding header, chunked last",
       "POST /c HTTP/1.1\r\nTransfer-Encoding: gzip\r\ntransfer-encoding: , CHUNKED \r\n\r\n1\r\nz\r\n0\r\n\r\n",
       {request("POST", "/c", "HTTP/1.1", {{"Transfer-Encoding", "gzip"}, {"transfer-encoding", ", CHUNKED"}}, "z",
                false)}},
      {"chunked trailers are consumed and discarded, then the next request",
       "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5\r\npedia\r\n0\r\nX-T: 1\r\n\r\n"
       "GET /n HTTP/1.1\r\n\r\n",
       {request("POST", "/c", "HTTP/1.1", {{"Transfer-Encoding", "chunked"}}, "Wikipedia", false),
        request("GET", "/n", "HTTP/1.1", {}, "", false)}},
      {"chunk size tokens: leading ';', blanks, sign, upper-case hex",
       "POST / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n;4;x\r\nabcd\r\n 2 "
       "\r\nef\r\n+A\r\n0123456789\r\n0\r\n\r\n",
       {request("POST", "/", "HTTP/1.1", {{"Transfer-Encoding", "Chunked"}}, "abcdef0123456789", false)}},
      {"chunked body with a payload holding CRLF",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n\r\n\r\n\r\n0\r\n\r\n",
       {request("POST", "/", "HTTP/1.1", {{"Transfer-Encoding", "chunked"}}, "\r\n\r\n", false)}},
      {"equal Content-Length values are one value",
       "POST / HTTP/1.1\r\nContent-Length: 3, 3\r\ncontent-length: 003\r\n\r\nabc",
       {request("POST", "/", "HTTP/1.1", {{"Content-Length", "3, 3"}, {"content-length", "003"}}, "abc", false)}},
      {"Expect 100-continue first, once, even with the body buffered",
       "POST / HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 2\r\n\r\nokPOST / HTTP/1.1\r\nExpect: "
       "100-continue\r\n\r\n",
       {State::expect100Continue(),
        request("POST", "/", "HTTP/1.1", {{"Expect", "100-Continue"}, {"Content-Length", "2"}}, "ok", false),
        State::expect100Continue(), request("POST", "/", "HTTP/1.1", {{"Expect", "100-continue"}}, "", false)}},
  };
  return cases;
}

TEST(HTTPRequestParserTest, FramesRequests) {
  for (const FramingCase& c : framingCases()) {
    EXPECT_EQ(drive({c.bytes}), c.expected) << c.name;
  }
}

// The parser must give the same requests however the bytes arrive.
TEST(HTTPRequestParserTest, ResultsDoNotDependOnReceiveBoundaries) {
  for (const FramingCase& c : framingCases()) {
    for (std::size_t split = 0; split <= c.bytes.size(); ++split) {
      ASSERT_EQ(drive({c.bytes.substr(0, split), c.bytes.substr(split)}), c.expected) << c.name << " split " << split;
    }
    std::vector<std::string> bytes;
    for (char b : c.bytes)
      bytes.emplace_back(1, b);
    EXPECT_EQ(drive(bytes), c.expected) << c.name << " byte by byte";
  }
}

TEST(HTTPRequestParserTest, RefusesMalformedAndAmbiguousFraming) {
  const std::string chunked = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  const struct {
    const char* name;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"negative Content-Length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "Invalid Content-Length header: -1"},
      {"signed Content-Length", "POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\n", "Invalid Content-Length header: +5"},
      {"letters", "POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", "Invalid Content-Length header: abc"},
      {"two numbers in one value", "POST / HTTP/1.1\r\nContent-Length: 5 5\r\n\r\n",
       "Invalid Content-Length header: 5 5"},
      {"empty value", "POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", "Invalid Content-Length header: "},
      {"beyond 64 bits", "POST / HTTP/1.1\r\nContent-Length: 9223372036854775808\r\n\r\n",
       "Invalid Content-Length header: 9223372036854775808"},
      {"disagreeing values", "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
       "Conflicting Content-Length headers"},
      {"disagreeing list", "POST / HTTP/1.1\r\nContent-Length: 5,6\r\n\r\n", "Conflicting Content-Length headers"},
      {"coding that only contains chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: xchunked\r\n\r\n",
       "Unsupported Transfer-Encoding: xchunked"},
      {"chunked not last", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
       "Unsupported Transfer-Encoding: chunked, gzip"},
      {"chunked twice", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
       "Unsupported Transfer-Encoding: chunked, chunked"},
      {"coding without chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\n",
       "Unsupported Transfer-Encoding: gzip"},
      {"folded Transfer-Encoding line", "POST / HTTP/1.1\r\nX-A: 1\r\n Transfer-Encoding: chunked\r\n\r\n",
       "Malformed framing header line: Transfer-Encoding"},
      {"blank before the colon of Content-Length", "POST / HTTP/1.1\r\nContent-Length : 3\r\n\r\nabc",
       "Malformed framing header line: Content-Length"},
      {"bare LF in a header line", "GET / HTTP/1.1\r\nX-A: 1\nX-B: 2\r\n\r\n", "Invalid character in HTTP header line"},
      {"bare CR in a header line", "GET / HTTP/1.1\r\nX-A: 1\rX-B: 2\r\n\r\n", "Invalid character in HTTP header line"},
      {"NUL in a header line", "GET / HTTP/1.1\r\nX-A: 1\0\r\n\r\n"s, "Invalid character in HTTP header line"},
      {"NUL in a line without colon", "GET / HTTP/1.1\r\nX\0\r\n\r\n"s, "Invalid character in HTTP header line"},
      {"bare LF in the request line", "GET /a\nHost: x HTTP/1.1\r\n\r\n", "Invalid character in HTTP request line"},
      {"chunk size zz", chunked + "zz\r\n", "Invalid HTTP chunk size: zz"},
      {"chunk size -1", chunked + "-1\r\n", "Invalid HTTP chunk size: -1"},
      {"empty chunk size line", chunked + "\r\n", "Invalid HTTP chunk size: "},
      {"chunk size of a lone ';'", chunked + ";\r\n", "Invalid HTTP chunk size: "},
      {"chunk size beyond 64 bits", chunked + "8000000000000000\r\n", "Invalid HTTP chunk size: 8000000000000000"},
      {"chunk size with a blank inside", chunked + "1 0\r\n", "Invalid HTTP chunk size: 1 0"},
      {"chunk size decoded lossily", chunked + "4\xFF\r\n", "Invalid HTTP chunk size: 4\xEF\xBF\xBD"},
      {"chunk payload without CRLF", chunked + "3\r\nabcXY", "Missing CRLF after HTTP chunk payload"},
      {"second chunk invalid", chunked + "1\r\na\r\nq\r\n", "Invalid HTTP chunk size: q"},
  };
  for (const auto& c : cases) {
    const std::vector<State> oneShot = drive({c.bytes});
    ASSERT_EQ(oneShot.size(), 1u) << c.name;
    ASSERT_NE(oneShot[0].invalidResult(), nullptr) << c.name;
    EXPECT_EQ(*oneShot[0].invalidMessage(), c.message) << c.name;
    EXPECT_EQ(oneShot[0].invalidResult()->statusCode, 400) << c.name;
    std::vector<std::string> bytes;
    for (char b : c.bytes)
      bytes.emplace_back(1, b);
    EXPECT_EQ(drive(bytes), oneShot) << c.name << " byte by byte";
  }
}

TEST(HTTPRequestParserTest, WaitsForIncompleteFraming) {
  const std::string chunked = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"head without its empty line", "GET / HTTP/1.1\r\nHost: a\r\n"},
      {"short Content-Length body", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n123456789"},
      {"chunk payload and one byte of its terminator", chunked + "3\r\nabcX"},
      {"last chunk without the empty line", chunked + "0\r\n"},
      {"last chunk with an unfinished trailer", chunked + "0\r\nX-T: 1\r\n"},
      {"largest chunk size", chunked + "7fffffffffffffff\r\n" + std::string(4096, 'a')},
  };
  for (const auto& c : cases) {
    HTTPRequestParser parser;
    parser.append(c.bytes);
    EXPECT_TRUE(parser.nextEvent().isNeedMoreData()) << c.name;
    EXPECT_TRUE(parser.nextEvent().isNeedMoreData()) << c.name << " (asked again)";
  }
}

TEST(HTTPRequestParserTest, DecidesWhetherToClose) {
  const struct {
    const char* version;
    const char* connection; // nullptr: no header
    bool close;
  } rows[] = {
      {"HTTP/1.0", nullptr, true},       {"HTTP/1.0", "Keep-Alive", false}, {"HTTP/1.0", "close", true},
      {"HTTP/1.1", nullptr, false},      {"HTTP/1.1", "Close", true},       {"HTTP/1.1", "keep-alive, close", true},
      {"HTTP/1.1", "keep-alive", false}, {"http/1.0", nullptr, false},      {"HTTP/2", "closed", true},
  };
  for (const auto& row : rows) {
    std::string head = std::string("GET / ") + row.version + "\r\n";
    if (row.connection)
      head += std::string("Connection: ") + row.connection + "\r\n";
    const std::vector<State> events = drive({head + "\r\n"});
    ASSERT_EQ(events.size(), 1u);
    ASSERT_NE(events[0].completeRequest(), nullptr);
    EXPECT_EQ(events[0].completeRequest()->shouldCloseAfterResponse, row.close)
        << row.version << " / " << (row.connection ? row.connection : "(none)");
  }
}

TEST(HTTPRequestParserTest, LimitsTheHeadTo128KiB) {
  const std::size_t limit = HTTPRequestParser::kMaxHeadBytes;
  {
    HTTPRequestParser parser;
    parser.append(std::string(limit, 'a'));
    EXPECT_TRUE(parser.nextEvent().isNeedMoreData()) << "exactly the limit still waits";
    parser.append("a");
    EXPECT_EQ(parser.nextEvent(), State::invalid("HTTP headers exceed 128KB limit"));
  }
  // A complete head is measured the same way, so it does not matter whether
  // its last bytes arrived in the receive that crossed the limit.
  const std::string prefix = "GET / HTTP/1.1\r\nX-Pad: ";
  const auto headOfSize = [&](std::size_t total) {
    return prefix + std::string(total - prefix.size() - 4, 'p') + "\r\n\r\n";
  };
  for (const auto& [total, accepted] : {std::pair{limit, true}, std::pair{limit + 1, false}}) {
    const std::string head = headOfSize(total);
    for (const std::vector<std::string>& pieces :
         {std::vector<std::string>{head},
          std::vector<std::string>{head.substr(0, limit - 10), head.substr(limit - 10)}}) {
      const std::vector<State> events = drive(pieces);
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].isComplete(), accepted) << total << " bytes in " << pieces.size() << " receives";
    }
  }
}

TEST(HTTPRequestParserTest, ResetsEveryFieldBetweenPipelinedRequests) {
  const std::vector<State> events =
      drive({"POST /a HTTP/1.0\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n"
             "1\r\nx\r\n0\r\n\r\n"
             "GET /b HTTP/1.1\r\n\r\n"});
  ASSERT_EQ(events.size(), 3u);
  EXPECT_TRUE(events[0].isExpect100Continue());
  EXPECT_EQ(events[1].completeRequest()->body, "x");
  EXPECT_TRUE(events[1].completeRequest()->shouldCloseAfterResponse);
  EXPECT_EQ(events[2], request("GET", "/b", "HTTP/1.1", {}, "", false));
}

TEST(HTTPRequestParserTest, ReportsWhatItHoldsForAPendingRequest) {
  HTTPRequestParser parser;
  EXPECT_FALSE(parser.hasPartialRequest());
  parser.append("POST / HTTP/1.1\r\nContent-Length: 4\r\n");
  EXPECT_TRUE(parser.nextEvent().isNeedMoreData());
  EXPECT_TRUE(parser.hasPartialRequest());
  EXPECT_FALSE(parser.isReadingBody()) << "the head is not complete yet";
  parser.append("\r\n");
  EXPECT_TRUE(parser.nextEvent().isNeedMoreData());
  EXPECT_EQ(parser.bufferedBytes(), 0u);
  EXPECT_TRUE(parser.hasPartialRequest()) << "a parsed head waits for its body";
  EXPECT_TRUE(parser.isReadingBody());
  parser.append("abcdGET");
  EXPECT_TRUE(parser.nextEvent().isComplete());
  EXPECT_EQ(parser.bufferedBytes(), 3u);
  EXPECT_TRUE(parser.hasPartialRequest());
  EXPECT_FALSE(parser.isReadingBody()) << "the next request's head has begun";

  HTTPRequestParser chunked;
  chunked.append("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n");
  EXPECT_TRUE(chunked.nextEvent().isNeedMoreData());
  EXPECT_EQ(chunked.bufferedBytes(), 5u) << "the payload collected so far counts";
  chunked.append("0\r\n\r\n");
  EXPECT_TRUE(chunked.nextEvent().isComplete());
  EXPECT_EQ(chunked.bufferedBytes(), 0u);
  EXPECT_FALSE(chunked.hasPartialRequest());
}

TEST(HTTPRequestParserTest, LargeChunkedBodyArrivingInSmallPieces) {
  std::string body;
  std::string framed = "POST /big HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 300; ++i) {
    const std::string payload(1000 + i, static_cast<char>('a' + i % 26));
    body += payload;
    char size[32];
    const auto end = std::to_chars(size, size + sizeof size, payload.size(), 16).ptr;
    framed += std::string(size, end) + "\r\n" + payload + "\r\n";
  }
  framed += "0\r\n\r\n";
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < framed.size(); at += 1024)
    pieces.push_back(framed.substr(at, 1024));
  const std::vector<State> events = drive(pieces);
  ASSERT_EQ(events.size(), 1u);
  ASSERT_NE(events[0].completeRequest(), nullptr);
  EXPECT_EQ(events[0].completeRequest()->body, body);
}

TEST(HTTPRequestParserTest, ADeclaredBodyKeepsRoomToBeReadInPlace) {
  const std::string body(300000, 'b');
  std::vector<std::string> pieces = {"POST /v1/chat/completions HTTP/1.1\r\nContent-Length: 300000\r\n\r\n"};
  for (std::size_t at = 0; at < body.size(); at += 65536)
    pieces.push_back(body.substr(at, 65536));
  pieces.push_back("GET /next HTTP/1.1\r\n\r\n");
  const std::vector<State> events = drive(pieces);
  ASSERT_EQ(events.size(), 2u);
  const ParsedHTTPRequest* request = events[0].completeRequest();
  ASSERT_NE(request, nullptr);
  EXPECT_TRUE(request->body == body);
  // Spare capacity, so the body's JSON parse does not copy it first.
  EXPECT_GE(request->body.capacity() - request->body.size(), HTTPRequestParser::kBodyReadSlack);
  ASSERT_NE(events[1].completeRequest(), nullptr);
  EXPECT_EQ(events[1].completeRequest()->target, "/next");
}

} // namespace
} // namespace quillbrook
