/*
 * Checks how an upstream's answer becomes the bytes a client reads and the outcome kept
 * afterwards. One test compares response heads as text; the others push a head, data and a
 * completion into a StreamTaskState, flush it, and let its awaitOutcome coroutine write to a real
 * loopback socket. The loop has no thread of its own: the test turns it, and so decides what is
 * queued before the relay first runs. Failures are told apart by what the client received and by
 * the fields of the outcome.
 */
#include "proxy/StreamTaskState.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

namespace quillbrook {
namespace {

// A true decoded stands for a body whose Content-Encoding has already been undone, and it changes
// the head: on a GET, gzip with a length of 84 loses both headers, since 84 counts the packed
// bytes.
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
    // The whole head is compared as text, so header order counts: kept upstream headers in the
    // order they came, then Transfer-Encoding if the body is chunked, then one Connection line of
    // the proxy's own.
    std::string expected;
    bool chunked;
    bool bodyless;
    bool sse;
    // True where only the end of the connection can tell the client that the body is over. The
    // HTTP/1.0 row is the case: it has no Content-Length and that version does not know chunked
    // coding, so the head says Connection: close and this flag is set.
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

// The proxy's end of a loopback connection whose client takes little and
// only when told to: small socket buffers on both ends, so a megabyte does
// not fit in them.
struct LoopbackClient {
  // Declared first so that it is destroyed last: the upstream client, the connection and the
  // client socket are all built on this loop.
  asio::io_context io;
  UpstreamClient upstream{io};
  std::shared_ptr<ClientConnection> connection;
  asio::ip::tcp::socket client{io};

  LoopbackClient() {
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    client.open(asio::ip::tcp::v4());
    client.set_option(asio::socket_base::receive_buffer_size(64 << 10));
    // The blocking connect can finish before accept() is called, as the kernel completes the
    // handshake for a listening socket. That is why one thread can do both ends in this order.
    client.connect(acceptor.local_endpoint());
    asio::ip::tcp::socket accepted = acceptor.accept();
    accepted.set_option(asio::socket_base::send_buffer_size(64 << 10));
    accepted.non_blocking(true);
    connection = std::make_shared<ClientConnection>(std::move(accepted), 1, upstream);
  }

  // Runs the loop until the relay returns, for at most 20 s.
  std::optional<StreamOutcome> runUntilOutcome(const std::shared_ptr<StreamTaskState>& state, bool startFirst = false,
                                               const std::function<void()>& whileWriting = {}) {
    std::optional<StreamOutcome> outcome;
    asio::co_spawn(io, state->awaitOutcome(), [&outcome](std::exception_ptr failure, StreamOutcome result) {
      if (!failure)
        outcome = std::move(result);
    });
    // A caller that passes startFirst must pass whileWriting too: the default is an empty
    // std::function, and calling that throws std::bad_function_call.
    if (startFirst) {
      io.poll(); // the relay is now waiting for the client to take its write
      whileWriting();
    }
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!outcome && std::chrono::steady_clock::now() < giveUp)
      io.run_one_for(std::chrono::milliseconds(50));
    return outcome;
  }
};

TEST(StreamTaskStateTest, AnUpstreamFailureEndsTheRelayAfterWhatTheClientTakesInTime) {
  const struct {
    const char* name;
    bool failureDuringWrite; // else it comes in the same batch as the data
    bool clientReads;
    std::chrono::milliseconds deadline;
  } cases[] = {
      {"same batch, client reads nothing", false, false, std::chrono::milliseconds(100)},
      {"during the write, client reads nothing", true, false, std::chrono::milliseconds(100)},
      {"same batch, client reads everything", false, true, std::chrono::seconds(20)},
      {"during the write, client reads everything", true, true, std::chrono::seconds(20)},
  };
  const UpstreamResponseHead response = head(200, {{"Content-Type", "application/octet-stream"}});
  const std::string chunk(64 << 10, 'q');
  // Only whole chunks that fit in the pause limit, so handleData can still return true for the
  // last one. A limit of 1 MiB, for instance, would give 1048576 / 65536 = 16 chunks.
  const std::size_t chunkCount = StreamTaskState::kPauseAboveBytes / chunk.size();
  for (const auto& c : cases) {
    LoopbackClient loop;
    auto state = std::make_shared<StreamTaskState>(loop.connection, loop.upstream, "GET", "HTTP/1.1", false,
                                                   UpstreamClient::monotonicNanos(), ProviderKind::openai, c.deadline);
    std::string expected = buildRelayHead("GET", "HTTP/1.1", false, response).bytes;
    state->handleResponse(response);
    // Each piece is expected as a chunk of its own: 65536 bytes are 10000 in hex, hence that size
    // line. No closing zero-length chunk is added to the expected text, since the answer breaks
    // off.
    for (std::size_t i = 0; i < chunkCount; ++i) {
      ASSERT_TRUE(state->handleData(chunk, UpstreamClient::monotonicNanos())) << c.name;
      expected += "10000\r\n" + chunk + "\r\n";
    }
    const auto fail = [&state] {
      state->handleCompletion(UpstreamError{56, "Failure when receiving data from the peer", false},
                              UpstreamClient::monotonicNanos());
      state->flush();
    };
    // Here the failure is queued before the relay has run at all; in the other case
    // runUntilOutcome calls fail after the relay has started to write.
    if (!c.failureDuringWrite)
      fail();

    std::string received;
    std::thread reader;
    if (c.clientReads) {
      // The test thread is busy turning the loop, so blocking reads need a thread of their own.
      // The string received is shared without a lock: the test thread touches it again only after
      // the join.
      reader = std::thread([&] {
        std::vector<char> buffer(64 << 10);
        std::error_code ec;
        while (received.size() < expected.size() && !ec) {
          const std::size_t n = loop.client.read_some(asio::buffer(buffer), ec);
          received.append(buffer.data(), n);
        }
      });
    }
    const auto outcome = loop.runUntilOutcome(state, c.failureDuringWrite, fail);
    if (reader.joinable()) {
      // Without an outcome the reader may sit in read_some for bytes that never come; shutting
      // down the receiving side makes that call return, so the join below ends.
      if (!outcome)
        loop.client.shutdown(asio::socket_base::shutdown_receive);
      // Must come before the ASSERT, which returns from the test on failure: destroying a thread
      // that is still joinable ends the program.
      reader.join();
    }
    ASSERT_TRUE(outcome.has_value()) << c.name;
    EXPECT_TRUE(outcome->headersSent) << c.name;
    // The client was already sent a head with 200; the outcome reports the failed exchange
    // instead.
    EXPECT_EQ(outcome->statusCode, 502) << c.name;
    EXPECT_TRUE(outcome->transportErrorDescription.has_value()) << c.name;
    // The chunked body was never closed, so the client could not tell where a next answer on this
    // connection begins.
    EXPECT_TRUE(state->mustCloseConnection()) << c.name;
    if (c.clientReads) {
      EXPECT_TRUE(received == expected) << c.name << ": " << received.size() << " of " << expected.size();
    } else {
      // What reached the client is the start of the answer, not all of it.
      loop.connection->socket.close();
      std::vector<char> buffer(64 << 10);
      std::error_code ec;
      // Takes what the kernel had already accepted. The proxy's end is closed, so the reads finish
      // with an error instead of blocking.
      while (!ec) {
        const std::size_t n = loop.client.read_some(asio::buffer(buffer), ec);
        received.append(buffer.data(), n);
      }
      EXPECT_LT(received.size(), expected.size()) << c.name;
      EXPECT_TRUE(received == expected.substr(0, received.size())) << c.name;
    }
  }
}

TEST(StreamTaskStateTest, AnEventReachesTheClientInTheRoundThatReceivedIt) {
  // A parked relay is woken inside the upstream client's round, on the
  // loop's thread, and writes there: an event does not wait for more turns
  // of a loop that may be busy with other connections.
  LoopbackClient loop;
  auto state = std::make_shared<StreamTaskState>(loop.connection, loop.upstream, "POST", "HTTP/1.1", false,
                                                 UpstreamClient::monotonicNanos(), ProviderKind::openai);
  std::optional<StreamOutcome> outcome;
  asio::co_spawn(loop.io, state->awaitOutcome(), [&outcome](std::exception_ptr failure, StreamOutcome result) {
    if (!failure)
      outcome = std::move(result);
  });
  loop.io.poll(); // nothing queued yet: the relay parks
  const UpstreamResponseHead response = head(200, {{"Content-Type", "text/event-stream"}});
  const std::string event = "data: {\"n\":1}\n\n";
  asio::post(loop.io, [&] {
    state->handleResponse(response);
    ASSERT_TRUE(state->handleData(event, UpstreamClient::monotonicNanos()));
    state->flush();
  });
  ASSERT_EQ(loop.io.run_one(), 1U); // that round only; the loop runs no more

  // The event is 15 bytes long, 13 characters and two newlines, so its chunk size is f.
  const std::string expected = buildRelayHead("POST", "HTTP/1.1", false, response).bytes + "f\r\n" + event + "\r\n";
  std::string received;
  std::vector<char> buffer(4096);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  loop.client.non_blocking(true);
  while (received.size() < expected.size() && std::chrono::steady_clock::now() < giveUp) {
    pollfd ready{loop.client.native_handle(), POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0)
      continue;
    std::error_code ec;
    const std::size_t n = loop.client.read_some(asio::buffer(buffer), ec);
    if (ec && ec != asio::error::would_block)
      break;
    received.append(buffer.data(), n);
  }
  EXPECT_EQ(received, expected);
  EXPECT_FALSE(outcome.has_value());

  // No error means the upstream ended well. Only now can the relay finish, so the loop has to be
  // turned again.
  state->handleCompletion(std::nullopt, UpstreamClient::monotonicNanos());
  state->flush();
  const auto done = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!outcome && std::chrono::steady_clock::now() < done)
    loop.io.run_one_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->statusCode, 200);
}

TEST(StreamTaskStateTest, TheOutcomeCarriesTheAnswersUsage) {
  // A plain body is parsed later (readUsage, on the recording side); an
  // event stream's usage is read as its events arrive.
  const struct {
    const char* name;
    std::string contentType;
    // Both cases cut the JSON in the middle of the usage object, so neither half can be parsed
    // without the other.
    std::vector<std::string> chunks;
    bool unread;
  } cases[] = {
      {"plain JSON in two pieces",
       "application/json",
       {R"({"model":"gpt-4o","usage":{"prompt_tokens":12,)", R"("completion_tokens":3}})"},
       true},
      {"event stream",
       "text/event-stream",
       {"data: {\"model\":\"gpt-4o\",\"usage\":{\"prompt_tokens\":12,", "\"completion_tokens\":3}}\n\n",
        "data: [DONE]\n\n"},
       false},
  };
  for (const auto& c : cases) {
    LoopbackClient loop;
    auto state = std::make_shared<StreamTaskState>(loop.connection, loop.upstream, "POST", "HTTP/1.1", false,
                                                   UpstreamClient::monotonicNanos(), ProviderKind::openai);
    state->handleResponse(head(200, {{"Content-Type", c.contentType}}));
    for (const std::string& chunk : c.chunks)
      ASSERT_TRUE(state->handleData(chunk, UpstreamClient::monotonicNanos())) << c.name;
    state->handleCompletion(std::nullopt, UpstreamClient::monotonicNanos());
    state->flush();
    // The client never reads here; an answer this short fits in the socket buffers, so the relay
    // still finishes.
    std::optional<StreamOutcome> outcome = loop.runUntilOutcome(state);
    ASSERT_TRUE(outcome.has_value()) << c.name;
    EXPECT_EQ(outcome->unreadUsage.has_value(), c.unread) << c.name;
    // Parses the plain body that was kept and clears unreadUsage. For the event stream there is
    // nothing left to parse, and the usage must come through unchanged.
    outcome->readUsage();
    EXPECT_FALSE(outcome->unreadUsage.has_value()) << c.name;
    EXPECT_EQ(outcome->usage.usage, TokenUsage(ProviderKind::openai, 12, 0, 0, 3)) << c.name;
    EXPECT_EQ(outcome->usage.model, "gpt-4o") << c.name;
  }
}

} // namespace
} // namespace quillbrook
