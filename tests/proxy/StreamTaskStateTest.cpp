#include "proxy/StreamTaskState.h"

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

UpstreamResponseHead head(int64_t status, std::vector<HeaderPair> headers, bool decoded = false) {
  UpstreamResponseHead response;
  response.statusCode = status;
  response.headers = std::move(headers);
  response.contentDecoded = decoded;
  return response;
}

TEST(StreamTaskStateTest, RelayHeadFramingFollowsMethodStatusAndHeaders) {
  const struct {
    const char* name;
    std::string_view method;
    std::string_view version;
    bool close;
    UpstreamResponseHead response;
    std::string expected;
    bool chunked;
    bool bodyless;
    bool sse;
    bool closeAfterBody;
  } cases[] = {
      {"length kept", "POST", "HTTP/1.1", false,
       head(200, {{"Content-Type", "application/json"},
                  {"Content-Length", "12"},
                  {"Connection", "keep-alive"},
                  {"Keep-Alive", "timeout=5"},
                  {"request-id", "r1"}}),
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 12\r\nrequest-id: r1\r\n"
       "Connection: keep-alive\r\n\r\n",
       false, false, false, false},
      {"HEAD keeps length and coding", "HEAD", "HTTP/1.1", false,
       head(200, {{"Content-Length", "1234"}, {"Content-Encoding", "gzip"}}, true),
       "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\nContent-Encoding: gzip\r\nConnection: keep-alive\r\n\r\n", false,
       true, false, false},
      {"decoded body is rechunked", "GET", "HTTP/1.1", true,
       head(200, {{"Content-Encoding", "gzip"}, {"Content-Length", "84"}, {"Vary", "Accept-Encoding"}}, true),
       "HTTP/1.1 200 OK\r\nVary: Accept-Encoding\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n", true,
       false, false, false},
      {"undecoded coding passes with its length", "GET", "HTTP/1.1", false,
       head(200, {{"Content-Encoding", "x-custom"}, {"Content-Length", "9"}}, false),
       "HTTP/1.1 200 OK\r\nContent-Encoding: x-custom\r\nContent-Length: 9\r\nConnection: keep-alive\r\n\r\n", false,
       false, false, false},
      {"event stream with a length is chunked", "POST", "HTTP/1.1", false,
       head(200, {{"content-type", "Text/Event-Stream; charset=utf-8"}, {"content-length", "100"}}),
       "HTTP/1.1 200 OK\r\ncontent-type: Text/Event-Stream; charset=utf-8\r\nTransfer-Encoding: chunked\r\n"
       "Connection: keep-alive\r\n\r\n",
       true, false, true, false},
      {"upstream chunked loses its own framing", "POST", "HTTP/1.1", false,
       head(201, {{"Transfer-Encoding", "chunked"}, {"Trailer", "x"}, {"Upgrade", "h2c"}}),
       "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n", true, false, false,
       false},
      {"HTTP/1.0 client is never chunked", "POST", "HTTP/1.0", false,
       head(200, {{"Content-Type", "text/event-stream"}}),
       "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n", false, false, true, true},
      {"204 and 304 are bodyless", "GET", "HTTP/1.1", false, head(304, {{"ETag", "\"a\""}}),
       "HTTP/1.1 304 Not Modified\r\nETag: \"a\"\r\nConnection: keep-alive\r\n\r\n", false, true, false, false},
      {"our phrase, not the upstream's", "GET", "HTTP/1.1", false, head(418, {{"Content-Length", "0"}}),
       "HTTP/1.1 418 I'm A Teapot\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n", false, false, false, false},
  };
  for (const auto& c : cases) {
    const RelayHead relay = buildRelayHead(c.method, c.version, c.close, c.response);
    EXPECT_EQ(relay.bytes, c.expected) << c.name;
    EXPECT_EQ(relay.isChunked, c.chunked) << c.name;
    EXPECT_EQ(relay.isBodyless, c.bodyless) << c.name;
    EXPECT_EQ(relay.isSSE, c.sse) << c.name;
    EXPECT_EQ(relay.closeAfterBody, c.closeAfterBody) << c.name;
    EXPECT_EQ(relay.statusCode, c.response.statusCode) << c.name;
  }
}

} // namespace
} // namespace quillbrook
