/*
 * Runs the reverse proxy on a loopback port between scripted clients and scripted upstream
 * servers, and checks what each side receives and what is recorded. The fixture gives every test
 * its own temporary directory and trace store; a start helper then creates the server, whose
 * callbacks append to vectors under one mutex. A typical test sends raw HTTP text, reads the
 * answer and calls traces(), which waits for recording to finish before it copies the vector.
 * Gates and condition variables order the steps of the streaming and concurrency tests. The server
 * has to be destroyed before the state its callbacks use.
 */
#include "proxy/ReverseProxyServer.h"

#include "ProxyTestHTTP2Upstream.h"
#include "ProxyTestUpstream.h"
#include "proxy/ProtocolText.h"
#include "proxy/RequestBodyBudget.h"
#include "proxy/ReverseProxyError.h"
#include "store/TraceStore.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quillbrook {
namespace {

using testing::ClientTestResponse;
using testing::HTTP2TestRequest;
using testing::HTTP2TestResponse;
using testing::HTTP2TestServer;
using testing::ProxyTestClient;
using testing::TestGate;
using testing::UpstreamTestConnection;
using testing::UpstreamTestRequest;
using testing::UpstreamTestServer;

// Builds the raw text of one request. An empty body leaves out both Content-Type and
// Content-Length, so a bodiless POST goes out with no framing header at all. extraHeaders must
// consist of whole lines that each end in CRLF, because the blank line that closes the head is
// appended right behind them.
std::string request(std::string_view method, std::string_view target, std::string_view body,
                    std::string_view extraHeaders = "") {
  std::string text(method);
  text += ' ';
  text += target;
  text += " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!body.empty()) {
    text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  text += extraHeaders;
  text += "\r\n";
  text += body;
  return text;
}

// Frames data as one chunk with its size in hexadecimal: 15 bytes of data become "f", CRLF, the
// data, CRLF. Empty data would give "0\r\n\r\n", which ends the body, so it can't stand for an
// empty piece; handlers write that terminator out by hand.
std::string chunk(std::string_view data) {
  std::ostringstream size;
  size << std::hex << data.size();
  return size.str() + "\r\n" + std::string(data) + "\r\n";
}

// The Content-Length counts the bytes of the body, so the answer has a definite end and its
// connection can carry another exchange. As in request(), each extra header line brings its own
// CRLF.
std::string jsonAnswer(std::string_view body, std::string_view extraHeaders = "") {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + std::string(extraHeaders) + "\r\n" + std::string(body);
}

// Holds the head alone. With chunked framing a handler can send events one by one and decide
// afterwards whether to finish with the last chunk, to wait, or to break off.
constexpr std::string_view kSSEHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";

constexpr std::string_view kAnthropicBody =
    R"({"model":"claude-sonnet-4-5","system":"You are terse.","messages":[{"role":"user","content":"hi"}]})";
// The dated model name differs from the one in the request body, so a recorded model shows that it
// was read from the answer. The usage is 12 input, 0 cache creation, 100 cache read and 7 output
// tokens, which is also the order of TokenUsage's arguments below.
constexpr std::string_view kAnthropicAnswer =
    R"({"id":"msg_1","type":"message","model":"claude-sonnet-4-5-20250929","usage":{"input_tokens":12,"cache_creation_input_tokens":0,"cache_read_input_tokens":100,"output_tokens":7}})";

// Polls `condition` until it holds or a generous bound has passed.
template <typename Condition>
bool eventually(Condition condition) {
  // A steady clock keeps changes of the wall clock from stretching or shortening the 20 seconds.
  // The condition is tested before the deadline in each round, so one that already holds returns
  // true without a sleep.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > giveUp)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Supplies the store, the server and the results collected from its callbacks. SetUp() starts no
// server: a test calls one of the start helpers or builds its own, and port_ is 0 until a helper
// has run.
class ReverseProxyServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id together with a random number keeps test processes that run at the same time
    // out of each other's directory, and so out of each other's database.
    std::random_device random;
    directory_ = std::filesystem::temp_directory_path() /
                 ("qb-proxy-test-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(directory_);
    store_ = std::make_shared<TraceStore>(directory_ / "traces.sqlite");
  }

  void TearDown() override {
    // The server goes first because its callbacks lock mutex_ and append to the vectors. Those
    // members are declared after server_, so plain destruction of the fixture would end them
    // before the server.
    server_.reset();
    store_.reset();
    // The overload with an error code reports a failed removal through ec instead of throwing out
    // of TearDown().
    std::error_code ec;
    std::filesystem::remove_all(directory_, ec);
  }

  // A null upstream becomes an empty URL, which leaves the provider overrides empty. Tests that
  // start this way ask for answers the proxy gives by itself, or name their destination in a
  // /custom route.
  void startServer(const UpstreamTestServer* upstream = nullptr) {
    startServerFor(upstream != nullptr ? upstream->url() : std::string());
  }

  // No upstream and no callbacks: for tests of the connection cap alone.
  void startServerWithConnectionCap(std::size_t maxConnections) {
    // Port 0 lets the system pick a free port, and start() returns the one that was bound. No
    // fixed number is needed, so test processes don't compete for it.
    server_ =
        std::make_unique<ReverseProxyServer>(ProxyConfiguration(std::string("127.0.0.1"), 0, false, std::nullopt, {}),
                                             store_, std::nullopt, nullptr, nullptr, maxConnections);
    port_ = server_->start();
  }

  // Every provider goes to `url` (none when empty); caFile: trusted for HTTPS.
  void startServerFor(const std::string& url, const std::string& caFile = {}) {
    // The four provider kinds share one upstream. What a request counts as therefore depends on
    // the route prefix the client used, not on the server that answers it.
    std::map<ProviderKind, std::string> overrides;
    if (!url.empty()) {
      for (ProviderKind kind :
           {ProviderKind::anthropic, ProviderKind::openai, ProviderKind::gemini, ProviderKind::openrouter}) {
        overrides.emplace(kind, url);
      }
    }
    // The limits are the server's own constants, passed explicitly because caFile follows them in
    // the parameter list.
    server_ = std::make_unique<ReverseProxyServer>(
        ProxyConfiguration(std::string("127.0.0.1"), 0, false, std::nullopt, overrides), store_, std::nullopt,
        [this](const TraceRecord& record) {
          // The server can call this while the test thread is reading the vector, so both sides
          // take mutex_. push_back stores a copy, which stays valid after the callback returns.
          std::lock_guard guard(mutex_);
          traces_.push_back(record);
        },
        [this](const std::string& description) {
          std::lock_guard guard(mutex_);
          storeFailures_.push_back(description);
        },
        ReverseProxyServer::kMaxConnections, ReverseProxyServer::kRequestHeadTimeout,
        ReverseProxyServer::kIdleConnectionTimeout, caFile);
    port_ = server_->start();
  }

  // Waits before taking the lock: recording ends in the callback that needs mutex_, so waiting
  // with it held could block both sides. The result is a copy, which later traces don't change. It
  // uses server_, so call it before the server is reset.
  std::vector<TraceRecord> traces() {
    server_->waitUntilIdleTraces();
    std::lock_guard guard(mutex_);
    return traces_;
  }

  std::filesystem::path directory_;
  std::shared_ptr<TraceStore> store_;
  std::unique_ptr<ReverseProxyServer> server_;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::vector<TraceRecord> traces_;
  std::vector<std::string> storeFailures_;
};

TEST_F(ReverseProxyServerTest, HealthEndpointAnswersWithTheBoundPortAndHonoursKeepAlive) {
  startServer();
  ASSERT_NE(port_, 0);
  EXPECT_EQ(server_->port(), port_);
  // The newline at the end belongs to the body and is counted in the Content-Length expected
  // below.
  const std::string body = "{\"status\":\"ok\",\"port\":" + std::to_string(port_) + "}\n";

  ProxyTestClient client(port_);
  client.send("GET /_quillbrook/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // The head is compared as one string, which also fixes the order of the headers and rules out
  // additional ones. The body is then read by its exact length, leaving the connection at the
  // start of the next answer.
  EXPECT_EQ(client.readUntil("\r\n\r\n"), "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                              std::to_string(body.size()) + "\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(client.readExactly(body.size()), body);

  // HEAD: the same head, no body; POST: the body as well.
  client.send("HEAD /_quillbrook/health HTTP/1.1\r\nHost: localhost\r\n\r\n");
  ClientTestResponse head = client.readResponse(true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), std::to_string(body.size()));
  // The third request on the same connection asks for a close, so this answer has to say "close"
  // and the end of the stream must follow it.
  client.send(request("POST", "/_quillbrook/health", "{}", "Connection: close\r\n"));
  ClientTestResponse closing = client.readResponse();
  EXPECT_EQ(closing.body, body);
  EXPECT_EQ(closing.header("connection"), "close");
  EXPECT_TRUE(client.readsEndOfStream());
  // The health endpoint is answered by the proxy itself, so none of the three requests leaves a
  // trace.
  EXPECT_TRUE(traces().empty());
}

// The health path has to match exactly: a query, a trailing slash or different letter case makes
// it an unknown route, and /v1/messages lacks a provider prefix. The requests share one
// connection, so each keep-alive answer is put to the test by the request after it.
TEST_F(ReverseProxyServerTest, TargetsNearTheHealthEndpointOrWithoutARouteGet404AndKeepTheConnection) {
  startServer();
  ProxyTestClient client(port_);
  for (std::string_view target :
       {"/_quillbrook/health?probe=1", "/_quillbrook/health/", "/_Quillbrook/Health", "/v1/messages"}) {
    client.send(request("GET", target, ""));
    ClientTestResponse response = client.readResponse();
    EXPECT_EQ(response.status, 404) << target;
    EXPECT_EQ(response.header("connection"), "keep-alive") << target;
    EXPECT_NE(response.body.find("Unknown route '" + std::string(target) + "'"), std::string::npos) << response.body;
  }
  // A 404 doesn't force the connection to stay open either: when the client asks for a close, it
  // gets one.
  client.send(request("GET", "/nowhere", "", "Connection: close\r\n"));
  EXPECT_EQ(client.readResponse().header("connection"), "close");
  EXPECT_TRUE(client.readsEndOfStream());
  EXPECT_TRUE(traces().empty());
}

TEST_F(ReverseProxyServerTest, MalformedRequestGets400ThenTheConnectionCloses) {
  startServer();
  ProxyTestClient client(port_);
  // The client's keep-alive is overruled here. After a request line that can't be parsed there is
  // no dependable point at which a next request would begin.
  client.send("GARBAGE\r\nConnection: keep-alive\r\n\r\n");
  ClientTestResponse response = client.readResponse();
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.header("connection"), "close");
  EXPECT_NE(response.body.find("quillbrook_proxy_error"), std::string::npos);
  EXPECT_TRUE(client.readsEndOfStream());
}

TEST_F(ReverseProxyServerTest, ForeignHostOrOriginGets403) {
  UpstreamTestServer upstream([](const UpstreamTestRequest&, UpstreamTestConnection& connection) {
    connection.write(jsonAnswer(kAnthropicAnswer));
  });
  startServer(&upstream);
  // Host must name this machine, and so must Origin when there is one; "null" does not. A
  // cross-site mark leads to a refusal unless an allowed Origin comes with it, and it is
  // recognised whatever its letter case or surrounding spaces. The values same-site and none
  // change nothing.
  const struct {
    std::string_view headers;
    int status;
  } cases[] = {
      {"Host: attacker.example\r\n", 403},
      {"Host: 127.0.0.1:4141\r\nOrigin: https://attacker.example\r\n", 403},
      {"Host: localhost\r\nOrigin: null\r\n", 403},
      {"Host: localhost:4141\r\nOrigin: http://localhost:3000\r\n", 200},
      {"Host: host.docker.internal:4141\r\n", 200},
      // A form or <img> of another site carries no Origin, only the browser's mark.
      {"Host: 127.0.0.1:4141\r\nSec-Fetch-Site: cross-site\r\n", 403},
      {"Host: 127.0.0.1:4141\r\nsec-fetch-site:  Cross-Site \r\n", 403},
      {"Host: 127.0.0.1:4141\r\nSec-Fetch-Site: cross-site\r\nOrigin: https://attacker.example\r\n", 403},
      // A page of this machine on another port or name is another site, with an allowed Origin.
      {"Host: 127.0.0.1:4141\r\nSec-Fetch-Site: cross-site\r\nOrigin: http://localhost:5173\r\n", 200},
      {"Host: 127.0.0.1:4141\r\nSec-Fetch-Site: same-site\r\n", 200},
      {"Host: 127.0.0.1:4141\r\nSec-Fetch-Site: none\r\n", 200},
  };
  for (const auto& c : cases) {
    // A fresh connection for each row makes it independent of whether the answer before it closed
    // the connection. The text is put together by hand because request() would add a Host line of
    // its own.
    ProxyTestClient client(port_);
    std::string text = "POST /anthropic/v1/messages HTTP/1.1\r\n" + std::string(c.headers) +
                       "Content-Length: " + std::to_string(kAnthropicBody.size()) + "\r\n\r\n" +
                       std::string(kAnthropicBody);
    client.send(text);
    EXPECT_EQ(client.readResponse().status, c.status) << c.headers;
  }
  // Five of the eleven rows expect 200. The six refused ones must neither reach the upstream nor
  // leave a trace.
  EXPECT_EQ(upstream.requests().size(), 5U);
  EXPECT_EQ(traces().size(), 5U);
}

TEST_F(ReverseProxyServerTest, CustomRoutesToPortsBrowsersNeverFetchAreRefused) {
  // Something listens there (so a forwarded request would be seen), on a port
  // of its own; the refusal is decided by the port alone.
  UpstreamTestServer upstream(
      [](const UpstreamTestRequest&, UpstreamTestConnection& connection) { connection.write(jsonAnswer("{}")); });
  startServer(&upstream);
  ProxyTestClient client(port_);
  // One target leaves out the scheme segment and the other has it, so both forms of a custom route
  // go through the port check. The connection must survive the 404s, since the same client is used
  // again below.
  for (std::string_view target : {"/custom/127.0.0.1:25/x", "/custom/http/localhost:6000/x"}) {
    client.send(request("POST", target, kAnthropicBody));
    ClientTestResponse response = client.readResponse();
    EXPECT_EQ(response.status, 404) << target;
  }
  // This is the counterpart: the same kind of route with an ordinary port is forwarded, and it
  // accounts for the single request the upstream sees.
  client.send(request("POST", upstream.customRoute() + "/v1/messages", kAnthropicBody));
  EXPECT_EQ(client.readResponse().status, 200);
  EXPECT_EQ(upstream.requests().size(), 1U);
}

TEST_F(ReverseProxyServerTest, ChunkedBodyWithAContentLengthIsAnsweredThenTheConnectionCloses) {
  UpstreamTestServer upstream([](const UpstreamTestRequest&, UpstreamTestConnection& connection) {
    connection.write(jsonAnswer(kAnthropicAnswer));
  });
  startServer(&upstream);
  ProxyTestClient client(port_);
  // A hop that framed this by its length would read the chunk lines as the
  // start of another request: nothing after it on this connection is trusted.
  client.send("POST /anthropic/v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\n"
              "Transfer-Encoding: chunked\r\n\r\n" +
              chunk(kAnthropicBody) + "0\r\n\r\n" + request("POST", "/anthropic/v1/messages?second", kAnthropicBody));
  ClientTestResponse response = client.readResponse();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.header("connection"), "close");
  EXPECT_TRUE(client.readsEndOfStream());
  const auto seen = upstream.requests();
  // The chunked framing won over the length of 4, so the upstream got the whole body. The request
  // marked ?second was in the same send, yet it was discarded with the connection instead of being
  // forwarded.
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].body, kAnthropicBody);
  EXPECT_EQ(seen[0].target, "/v1/messages");
}

TEST_F(ReverseProxyServerTest, JSONAnswerIsRelayedUnderItsLengthAndStoredWithUsage) {
  UpstreamTestServer upstream([](const UpstreamTestRequest&, UpstreamTestConnection& connection) {
    connection.write(jsonAnswer(kAnthropicAnswer, "request-id: req_1\r\nKeep-Alive: timeout=5\r\n"));
  });
  startServer(&upstream);
  ProxyTestClient client(port_);
  // Connection names X-Drop, which makes that header valid for this hop alone, so the proxy has to
  // take it out. The key and the version header are meant for the provider and must get through.
  client.send(request("POST", "/anthropic/v1/messages?beta=true", kAnthropicBody,
                      "x-api-key: sk-test\r\nanthropic-version: 2023-06-01\r\nx-quillbrook-session: s1\r\n"
                      "Connection: keep-alive, X-Drop\r\nX-Drop: 1\r\n"));
  ClientTestResponse response = client.readResponse();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, kAnthropicAnswer);
  EXPECT_EQ(response.header("content-length"), std::to_string(kAnthropicAnswer.size()));
  // The upstream announced a length and nothing had to be decoded, so the proxy keeps that length
  // and has no need for chunks. The upstream's Keep-Alive line concerns its own connection and is
  // dropped.
  EXPECT_FALSE(response.header("transfer-encoding"));
  EXPECT_FALSE(response.header("keep-alive"));
  EXPECT_EQ(response.header("request-id"), "req_1");
  EXPECT_EQ(response.header("connection"), "keep-alive");

  const auto seen = upstream.requests();
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/messages?beta=true");
  EXPECT_EQ(seen[0].body, kAnthropicBody);
  EXPECT_EQ(seen[0].header("x-api-key"), "sk-test");
  EXPECT_EQ(seen[0].header("anthropic-version"), "2023-06-01");
  EXPECT_FALSE(seen[0].header("x-drop"));
  // The client sent no Expect header, so none may be added on the way to the upstream.
  EXPECT_FALSE(seen[0].header("expect"));

  // The record combines both directions: the session key comes from the x-quillbrook-session
  // request header, while the model and the usage come from the answer.
  const auto live = traces();
  ASSERT_EQ(live.size(), 1U);
  EXPECT_EQ(live[0].provider, ProviderKind::anthropic);
  EXPECT_EQ(live[0].statusCode, 200);
  EXPECT_EQ(live[0].model, "claude-sonnet-4-5-20250929");
  EXPECT_EQ(live[0].sessionKey, "s1");
  EXPECT_EQ(live[0].usage, TokenUsage(ProviderKind::anthropic, 12, 0, 100, 7));
  EXPECT_FALSE(live[0].isStreaming);
  EXPECT_TRUE(live[0].canonicalPrompt);
  // The same trace is then read back from the store, where its id and usage must equal those
  // handed to the callback.
  const auto stored = store_->fetchTraces(std::nullopt, true);
  ASSERT_EQ(stored.size(), 1U);
  EXPECT_EQ(stored[0].id, live[0].id);
  EXPECT_EQ(stored[0].usage, live[0].usage);
  // The key was forwarded to the upstream above, but it must not end up in the database.
  EXPECT_FALSE(stored[0].sanitizedHeaders.contains("x-api-key"));
}

// One row of the usage table: a request, the answer the upstream gives to it and what the trace
// must then contain. The string views don't own their text, so it has to outlive the row, as
// string literals do. For a JSON row the handler sends answer[0] alone.
struct ProviderCase {
  const char* name;
  std::string_view target;
  std::string_view requestBody;
  bool isSSE;
  std::vector<std::string> answer; // body pieces; for event streams each piece is one chunk
  ProviderKind provider;
  TokenUsage usage;
  std::string_view model;
};

TEST_F(ReverseProxyServerTest, UsageIsReadForEveryProviderInJSONAndEventStreams) {
  // In the Anthropic stream the first event reports 1 output token and the last one 15; the
  // expected 15 shows that the later count replaces the earlier instead of being added to it. For
  // the OpenAI stream, prompt_tokens stays at 120 although 100 of those are cached. The cached
  // part is given beside the total, not taken out of it.
  const std::vector<ProviderCase> cases = {
      {"anthropic json",
       "/anthropic/v1/messages",
       kAnthropicBody,
       false,
       {std::string(kAnthropicAnswer)},
       ProviderKind::anthropic,
       TokenUsage(ProviderKind::anthropic, 12, 0, 100, 7),
       "claude-sonnet-4-5-20250929"},
      {"anthropic stream",
       "/anthropic/v1/messages",
       kAnthropicBody,
       true,
       {"event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"model\":\"claude-haiku-4-5\","
        "\"usage\":{\"input_tokens\":20,\"cache_creation_input_tokens\":30,\"cache_read_input_tokens\":0,"
        "\"output_tokens\":1}}}\n\n",
        "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"Hi\"}}\n\n",
        "event: message_delta\ndata: {\"type\":\"message_delta\",\"usage\":{\"output_tokens\":15}}\n\n"},
       ProviderKind::anthropic,
       TokenUsage(ProviderKind::anthropic, 20, 30, 0, 15),
       "claude-haiku-4-5"},
      {"openai chat stream",
       "/openai/v1/chat/completions",
       R"({"model":"gpt-4o","stream":true,"messages":[{"role":"user","content":"hi"}]})",
       true,
       {"data: {\"model\":\"gpt-4o-2024-08-06\",\"choices\":[{\"delta\":{\"content\":\"Hi\"}}]}\n\n",
        "data: {\"model\":\"gpt-4o-2024-08-06\",\"choices\":[],\"usage\":{\"prompt_tokens\":120,"
        "\"completion_tokens\":9,\"prompt_tokens_details\":{\"cached_tokens\":100}}}\n\n",
        "data: [DONE]\n\n"},
       ProviderKind::openai,
       TokenUsage(ProviderKind::openai, 120, 0, 100, 9),
       "gpt-4o-2024-08-06"},
      {"openai responses json",
       "/openai/v1/responses",
       R"({"model":"gpt-4.1","input":"hi"})",
       false,
       {R"({"id":"r1","model":"gpt-4.1-2025-04-14","usage":{"input_tokens":50,"output_tokens":5,"input_tokens_details":{"cached_tokens":10}}})"},
       ProviderKind::openai,
       TokenUsage(ProviderKind::openai, 50, 0, 10, 5),
       "gpt-4.1-2025-04-14"},
      {"gemini json",
       "/gemini/v1beta/models/gemini-2.5-flash:generateContent",
       R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}]})",
       false,
       {R"({"modelVersion":"gemini-2.5-flash","usageMetadata":{"promptTokenCount":40,"cachedContentTokenCount":8,"candidatesTokenCount":3}})"},
       ProviderKind::gemini,
       TokenUsage(ProviderKind::gemini, 40, 0, 8, 3),
       "gemini-2.5-flash"},
      {"openrouter stream",
       "/openrouter/v1/chat/completions",
       R"({"model":"anthropic/claude-3.5-sonnet","messages":[{"role":"user","content":"hi"}]})",
       true,
       {"data: "
        "{\"model\":\"anthropic/claude-3.5-sonnet\",\"usage\":{\"prompt_tokens\":30,\"completion_tokens\":2}}\n\n"},
       ProviderKind::openrouter,
       TokenUsage(ProviderKind::openrouter, 30, 0, 0, 2),
       "anthropic/claude-3.5-sonnet"},
  };
  // Tells the one handler which row it has to answer. It is set before the request goes out and
  // changes after the full answer has been read, so a handler doesn't see it move in the middle of
  // an answer.
  const ProviderCase* current = nullptr;
  UpstreamTestServer upstream([&current](const UpstreamTestRequest&, UpstreamTestConnection& connection) {
    if (!current->isSSE) {
      connection.write(jsonAnswer(current->answer[0]));
      return;
    }
    connection.write(kSSEHead);
    for (const auto& piece : current->answer)
      connection.write(chunk(piece));
    connection.write("0\r\n\r\n");
  });
  startServer(&upstream);
  ProxyTestClient client(port_);
  for (const auto& c : cases) {
    current = &c;
    client.send(request("POST", c.target, c.requestBody));
    ClientTestResponse response = client.readResponse();
    // The client takes the chunk framing off, so a streamed body has to equal its pieces joined
    // together. This also shows that reading the usage leaves the relayed bytes as they were.
    std::string expectedBody;
    for (const auto& piece : c.answer)
      expectedBody += piece;
    EXPECT_EQ(response.status, 200) << c.name;
    EXPECT_EQ(response.body, expectedBody) << c.name;
    EXPECT_EQ(response.chunked, c.isSSE) << c.name;
    const auto recorded = traces();
    // back() needs an element, so the test stops here when nothing was recorded. traces() has
    // waited for this request, which makes the last record the one that belongs to the current
    // row.
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(recorded.back().provider, c.provider) << c.name;
    EXPECT_EQ(recorded.back().usage, c.usage) << c.name;
    EXPECT_EQ(recorded.back().model, c.model) << c.name;
    EXPECT_EQ(recorded.back().isStreaming, c.isSSE) << c.name;
    EXPECT_TRUE(recorded.back().ttftMs.has_value()) << c.name;
  }
  EXPECT_EQ(store_->count(), static_cast<int64_t>(cases.size()));
  EXPECT_EQ(upstream.connections(), 1); // one pooled upstream connection carried every request
}

TEST_F(ReverseProxyServerTest, EventStreamIsRelayedEventByEvent) {
  // Each gate stands between two events. The upstream can't send the next one before the client
  // has read the one in front of it, so a proxy that collected the answer first would leave the
  // client waiting.
  TestGate gates[2];
  UpstreamTestServer upstream([&gates](const UpstreamTestRequest&, UpstreamTestConnection& connection) {
    connection.write(kSSEHead);
    connection.write(chunk("data: {\"n\":1}\n\n"));
    if (!gates[0].wait())
      return;
    connection.write(chunk("data: {\"n\":2}\n\n"));
    if (!gates[1].wait())
      return;
    connection.write(chunk("data: [DONE]\n\n"));
    connection.write("0\r\n\r\n");
  });
  startServer(&upstream);
  ProxyTestClient client(port_);
  client.send(request("POST", "/openai/v1/chat/completions", R"({"model":"gpt-4o","messages":[]})"));
  const std::string head = client.readUntil("\r\n\r\n");
  EXPECT_NE(head.find("Transfer-Encoding: chunked\r\nConnection: keep-alive\r\n"), std::string::npos) << head;
  // Each event arrives while the upstream still holds back the next one.
  EXPECT_FALSE(client.readUntil("data: {\"n\":1}\n\n").empty());
  gates[0].open();
  EXPECT_FALSE(client.readUntil("data: {\"n\":2}\n\n").empty());
  gates[1].open();
  // These are raw bytes: the event with its two newlines, the CRLF that closes its chunk, and then
  // the last chunk. Finding them shows that the stream was ended properly and not just broken off.
  EXPECT_FALSE(client.readUntil("data: [DONE]\n\n\r\n0\r\n\r\n").empty());
  const auto recorded = traces();
  ASSERT_EQ(recorded.size(), 1U);
  EXPECT_TRUE(recorded[0].isStreaming);
  EXPECT_EQ(recorded[0].statusCode, 200);
}

TEST_F(ReverseProxyServerTest, PipelinedRequestsAreAnsweredAndRecordedInOrder) {
  UpstreamTestServer upstream([](const UpstreamTestRequest& seen, UpstreamTestConnection& connection) {
    connection.write(jsonAnswer("{\"echo\":\"" + seen.target + "\"}"));
  });
  startServer(&upstream);
  ProxyTestClient client(port_);
  // Three requests go out in one send. The health request needs no upstream, but its answer still
  // has to wait until both forwarded requests have been answered, and the echoed targets make that
  // order visible.
  client.send(request("POST", "/anthropic/v1/messages?n=1", kAnthropicBody) +
              request("POST", "/anthropic/v1/messages?n=2", kAnthropicBody) +
              "GET /_quillbrook/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(client.readResponse().body, "{\"echo\":\"/v1/messages?n=1\"}");
  EXPECT_EQ(client.readResponse().body, "{\"echo\":\"/v1/messages?n=2\"}");
  EXPECT_EQ(client.readResponse().status, 200);
  const auto recorded = traces();
  // The health request leaves no trace, so two records are expected, in the order in which the
  // requests were sent.
  ASSERT_EQ(recorded.size(), 2U);
  EXPECT_EQ(recorded[0].requestPath, "/anthropic/v1/messages?n=1");
  EXPECT_EQ(recorded[1].requestPath, "/anthropic/v1/messages?n=2");
  // The second turn of the session was compared with the first.
  EXPECT_EQ(recorded[1].diff.previousBytesCount, recorded[0].diff.currentBytesCount);
}

TEST_F(ReverseProxyServerTest, NextTurnSentTheInstantTheFirstAnswerEndsIsComparedWithTheFirst) {
  UpstreamTestServer upstream([](const UpstreamTestRequest&, UpstreamTestConnection& connection) {
    connection.write(jsonAnswer(kAnthropicAnswer));
  });
  startServer(&upstream);
  const std::string first =
      R"({"model":"claude-sonnet-4-5","system":"You are terse.","messages":[{"role":"user","content":"hi"}]})";
  const std::string second =
      R"({"model":"claude-sonnet-4-5","system":"You are terse.","messages":[{"role":"user","content":"hi"},)"
      R"({"role":"assistant","content":"hello"},{"role":"user","content":"again"}]})";
  // An explicit session key ties the two turns together.
  const std::string session = "x-quillbrook-session: ordered\r\n";
  ProxyTestClient client(port_);
  client.send(request("POST", "/anthropic/v1/messages", first, session));
  ASSERT_EQ(client.readResponse().status, 200);
  // No wait for the first recording: the connection takes the next request at once.
  client.send(request("POST", "/anthropic/v1/messages", second, session));
  ASSERT_EQ(client.readResponse().status, 200);
  const auto recorded = traces();
  ASSERT_EQ(recorded.size(), 2U);
  // A previous count of 0 means that there was no earlier turn to compare with. The second turn
  // must then report exactly the size of the first, even though it was sent without waiting for
  // the recording.
  EXPECT_EQ(recorded[0].diff.previousBytesCount, 0);
  EXPECT_EQ(recorded[1].diff.previousBytesCount, recorded[0].diff.currentBytesCount);
  // Both bodies begin with the same system text and first message, so the prompts share a prefix.
  // The added turns come after it.
  EXPECT_GT(recorded[1].diff.sharedPrefixBytes, 0);
  EXPECT_EQ(store_->fetchTraces(10, true).size(), 2U);
}

TEST_F(ReverseProxyServerTest, ConcurrentRequestsToAPlainHTTPUpstreamDoNotQueueBehindEachOther) {
  // Each upstream answer waits until all requests have arrived: requests
  // queued behind a slow one would never get there.
  constexpr int kRequests = 6;
  std::mutex arrivalMutex;
  std::condition_variable arrivalChanged;
  int arrived = 0;
  UpstreamTestServer upstream([&](const UpstreamTestRequest&, UpstreamTestConnection& connection) {
    bool all = false;
    {
      // The predicate is checked before waiting, so the sixth arrival passes at once and its
      // notification wakes the other five. Should a request fail to arrive within 20 seconds, the
      // result is false and the answer says so, which turns a hang into a failed comparison.
      std::unique_lock guard(arrivalMutex);
      ++arrived;
      arrivalChanged.notify_all();
      all = arrivalChanged.wait_for(guard, std::chrono::seconds(20), [&] { return arrived >= kRequests; });
    }
    connection.write(jsonAnswer(all ? R"({"together":true})" : R"({"together":false})"));
  });
  startServer(&upstream);
  std::vector<std::thread> clients;
  std::vector<std::string> bodies(kRequests);
  for (int i = 0; i < kRequests; ++i) {
    // Reading an answer blocks, so each client has a thread of its own. i is captured by value
    // because the loop goes on changing it, and each thread writes to its own element of a vector
    // that is no longer resized.
    clients.emplace_back([&, i] {
      ProxyTestClient client(port_);
      client.send(
          request("POST", upstream.customRoute() + "/v1/chat/completions", R"({"model":"local","messages":[]})"));
      bodies[static_cast<std::size_t>(i)] = client.readResponse().body;
    });
  }
  for (auto& thread : clients)
    thread.join();
  for (const auto& body : bodies)
    EXPECT_EQ(body, R"({"together":true})");
  EXPECT_EQ(traces().size(), static_cast<std::size_t>(kRequests));
}

TEST_F(ReverseProxyServerTest, AfterASessionCacheResetTheNextTurnIsDiagnosedAgainstTheStore) {
  UpstreamTestServer upstream([](const UpstreamTestRequest&, UpstreamTestConnection& connection) {
    connection.write(jsonAnswer(kAnthropicAnswer));
  });
  startServer(&upstream);
  ProxyTestClient client(port_);
  const std::string session = "x-quillbrook-session: s1\r\n";
  client.send(request("POST", "/anthropic/v1/messages", kAnthropicBody, session));
  EXPECT_EQ(client.readResponse().status, 200);
  // This drops the sessions held in memory but leaves the store alone. The baseline for the second
  // turn can then come from the stored first trace, and from nowhere else.
  server_->resetSessionCache();
  client.send(request("POST", "/anthropic/v1/messages", kAnthropicBody, session));
  EXPECT_EQ(client.readResponse().status, 200);
  // With the store emptied too, nothing is left to compare with.
  traces();
  // The traces() call above is there for its wait. If the second turn were still being recorded,
  // it could reach the store after deleteAll() and become a baseline for the third.
  store_->deleteAll();
  server_->resetSessionCache();
  client.send(request("POST", "/anthropic/v1/messages", kAnthropicBody, session));
  EXPECT_EQ(client.readResponse().status, 200);
  const auto recorded = traces();
  // Three records are expected although the store was emptied in between: deleteAll() doesn't
  // touch the vector filled by the callback.
  ASSERT_EQ(recorded.size(), 3U);
  EXPECT_EQ(recorded[0].diff.previousBytesCount, 0);
  // The baseline came from the stored first turn: the same prompt, so no break.
  EXPECT_EQ(recorded[1].diff.previousBytesCount, recorded[0].diff.currentBytesCount);
  EXPECT_FALSE(recorded[1].diff.firstDivergentByteOffset);
  EXPECT_EQ(recorded[1].diff.rootCause, RootCause::cacheHit);
  EXPECT_EQ(recorded[2].diff.previousBytesCount, 0);
}

TEST_F(ReverseProxyServerTest, BytesDuringAStreamNeitherCancelNorGetLost) {
  TestGate gate;
  UpstreamTestServer upstream([&gate](const UpstreamTestRequest& seen, UpstreamTestConnection& connection) {
    // The query string tells the two requests apart: the one marked "second" gets a plain JSON
    // answer, while the other streams and waits at the gate.
    if (seen.target.find("second") != std::string::npos) {
      connection.write(jsonAnswer("{\"second\":true}"));
      return;
    }
    connection.write(kSSEHead);
    connection.write(chunk("data: {\"n\":1}\n\n"));
    if (!gate.wait())
      return;
    connection.write(chunk("data: {\"n\":2}\n\n"));
    connection.write("0\r\n\r\n");
  });
  startServer(&upstream);
  {
    // The next request arrives while the first answer streams.
    ProxyTestClient client(port_);
    client.send(request("POST", "/openai/v1/chat/completions?first", R"({"model":"gpt-4o","messages":[]})"));
    // Reading on to the CRLF behind the event consumes the whole chunk, so the next read begins at
    // a chunk boundary.
    EXPECT_FALSE(client.readUntil("data: {\"n\":1}\n\n\r\n").empty());
    // The gate still holds the first answer open. The proxy must not take these bytes as a sign
    // that the client has left, and has to keep them until the first answer is finished.
    client.send(request("POST", "/openai/v1/chat/completions?second", R"({"model":"gpt-4o","messages":[]})"));
    gate.open();
    EXPECT_FALSE(client.readUntil("data: {\"n\":2}\n\n\r\n0\r\n\r\n").empty());
    ClientTestResponse second = client.readResponse();
    EXPECT_EQ(second.body, "{\"second\":true}");
  }
  const auto recorded = traces();
  // A cancelled stream would be recorded with 502, as the test of departing clients shows. Status
  // 200 on both records rules that out.
  ASSERT_EQ(recorded.size(), 2U);
  for (const auto& trace : recorded)
    EXPECT_EQ(trace.statusCode, 200);
}

TEST_F(ReverseProxyServerTest, MethodsAndBodiesReachTheUpstreamUnchanged) {
  UpstreamTestServer upstream([](const UpstreamTestRequest& seen, UpstreamTestConnection& connection) {
    // The answer to HEAD announces 5 bytes and sends none. The client must be told that it is
    // reading a HEAD answer, or it would wait for a body.
    connection.write(seen.method == "HEAD" ? std::string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n")
                                           : jsonAnswer("{}"));
  });
  startServer(&upstream);
  // contentLength is what the upstream must see, with no value where the header has to be absent.
  // PUT and POST without a body gain an explicit 0 although the client sent no length, whereas
  // bodiless GET, DELETE, OPTIONS and HEAD gain nothing. A GET with a body keeps it: {"q":1} is 7
  // bytes long.
  const struct {
    std::string_view method;
    std::string_view body;
    std::optional<std::string> contentLength;
  } cases[] = {
      {"GET", "", std::nullopt}, {"GET", "{\"q\":1}", "7"}, {"DELETE", "", std::nullopt},  {"PUT", "", "0"},
      {"PATCH", "{}", "2"},      {"POST", "", "0"},         {"OPTIONS", "", std::nullopt}, {"HEAD", "", std::nullopt},
  };
  ProxyTestClient client(port_);
  for (const auto& c : cases) {
    client.send(request(c.method, "/openai/v1/models", c.body));
    EXPECT_EQ(client.readResponse(c.method == "HEAD").status, 200) << c.method;
  }
  const auto seen = upstream.requests();
  // The requests went out one after another, each after the previous answer, so position i in the
  // upstream's list belongs to row i. The size is asserted first because the loop indexes both
  // lists.
  ASSERT_EQ(seen.size(), std::size(cases));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, cases[i].method);
    EXPECT_EQ(seen[i].body, cases[i].body) << cases[i].method;
    EXPECT_EQ(seen[i].header("content-length"), cases[i].contentLength) << cases[i].method;
    // request() adds no Content-Type to an empty body, so one that turns up here would have been
    // invented on the way.
    EXPECT_FALSE(seen[i].header("content-type") && cases[i].body.empty()) << cases[i].method;
  }
}

TEST_F(ReverseProxyServerTest, UpstreamGetsTheClientsHeaderLinesAndNoDefaultsOfItsOwn) {
  UpstreamTestServer upstream(
      [](const UpstreamTestRequest&, UpstreamTestConnection& connection) { connection.write(jsonAnswer("{}")); });
  startServer(&upstream);
  ProxyTestClient client(port_);
  // The two trace headers differ in letter case alone, and one header has no value. They have to
  // arrive as separate lines, in the same order and spelling, with the empty one still there.
  client.send(request("POST", "/openai/v1/chat/completions", R"({"model":"gpt-4o","messages":[]})",
                      "X-Trace: 1\r\nX-Empty:\r\nx-trace: 2\r\n"));
  EXPECT_EQ(client.readResponse().status, 200);
  client.send(request("GET", "/openai/v1/models", "", "Accept: application/json\r\n"));
  EXPECT_EQ(client.readResponse().status, 200);

  // Host and Content-Length come from the upstream URL and the body; the
  // proxy asks for the codings it decodes. Nothing else is added.
  auto endToEnd = [](const UpstreamTestRequest& seen) {
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto& [name, value] : seen.headers) {
      // The lowered name is used for the filter alone. The pair keeps the original spelling, so
      // the comparisons below notice a change of case.
      const std::string lowered = protocoltext::lowercased(name);
      if (lowered != "host" && lowered != "content-length" && lowered != "accept-encoding") {
        lines.emplace_back(name, value);
      }
    }
    return lines;
  };
  const auto seen = upstream.requests();
  ASSERT_EQ(seen.size(), 2U);
  using Lines = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(endToEnd(seen[0]),
            (Lines{{"Content-Type", "application/json"}, {"X-Trace", "1"}, {"X-Empty", ""}, {"x-trace", "2"}}));
  // A single line is expected here, so a default User-Agent or a second Accept from an HTTP client
  // library would make this fail.
  EXPECT_EQ(endToEnd(seen[1]), (Lines{{"Accept", "application/json"}}));
}

TEST_F(ReverseProxyServerTest, ExpectContinueGetsTheInterimAnswerBeforeTheBodyIsSent) {
  UpstreamTestServer upstream([](const UpstreamTestRequest& seen, UpstreamTestConnection& connection) {
    connection.write(jsonAnswer(seen.body));
  });
  startServer(&upstream);
  ProxyTestClient client(port_);
  // The head is sent alone: a client that expects "100 Continue" holds its body back. If the proxy
  // waited for the body first, both sides would be waiting for each other.
  client.send("POST /anthropic/v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: " +
              std::to_string(kAnthropicBody.size()) + "\r\n\r\n");
  EXPECT_EQ(client.readUntil("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  // The body arrives in two parts, 10 bytes and then the rest. The upstream sends back what it
  // received, so the comparison below proves that the parts were joined in order.
  client.send(kAnthropicBody.substr(0, 10));
  client.send(kAnthropicBody.substr(10));
  ClientTestResponse response = client.readResponse();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, kAnthropicBody);
}

TEST_F(ReverseProxyServerTest, RelayFramingFollowsTheUpstreamAnswer) {
  // gzip of {"model":"gpt-4o-mini","usage":{"prompt_tokens":5,"completion_tokens":1}}
  const std::string gzipBody(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\xca\xcd\x4f\x49\xcd\x51\xb2\x52\x4a\x2f\x28\xd1\x35\xc9"
      "\xd7\xcd\xcd\xcc\xcb\x54\xd2\x51\x2a\x2d\x4e\x4c\x4f\x55\xb2\xaa\x56\x2a\x28\xca\xcf\x2d\x28\x89\x2f\xc9"
      "\xcf\x4e\xcd\x2b\x56\xb2\x32\xd5\x51\x4a\x06\x0a\xe4\xa4\x96\x64\xe6\xe7\xc1\x45\x0d\x6b\x6b\x01\x57\x69"
      "\xd8\x45\x49\x00\x00\x00",
      84);
  // The handler picks an answer by the target, which arrives without the /openai prefix. Each
  // branch frames its answer in another way, and the client checks further down follow the same
  // order.
  UpstreamTestServer upstream([&gzipBody](const UpstreamTestRequest& seen, UpstreamTestConnection& connection) {
    if (seen.target == "/head") {
      connection.write("HTTP/1.1 200 OK\r\nContent-Length: 1234\r\nContent-Encoding: gzip\r\n\r\n");
    } else if (seen.target == "/gzip/v1/chat/completions") {
      connection.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\n"
                       "Content-Length: " +
                       std::to_string(gzipBody.size()) + "\r\n\r\n" + gzipBody);
    } else if (seen.target == "/redirect") {
      connection.write("HTTP/1.1 307 Temporary Redirect\r\nLocation: https://example.invalid/next\r\n"
                       "Content-Length: 0\r\n\r\n");
    } else if (seen.target == "/bad-headers") {
      connection.write("HTTP/1.1 200 Fine\r\nX-Good: 1\r\nX Bad: 2\r\nContent-Length: 2\r\n\r\nok");
    } else if (seen.target == "/close-delimited") {
      // This answer has neither a length nor chunks, so its body ends where the connection ends.
      // That is why the handler closes it.
      connection.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"a\":1}");
      connection.close();
    }
  });
  startServer(&upstream);
  ProxyTestClient client(port_);
  const std::string route = "/openai";

  client.send(request("HEAD", route + "/head", ""));
  ClientTestResponse head = client.readResponse(true);
  // An answer to HEAD has no body to count, so 1234 can't be checked against anything and has to
  // be passed on as the upstream stated it.
  EXPECT_EQ(head.header("content-length"), "1234");
  EXPECT_EQ(head.header("content-encoding"), "gzip"); // nothing was decoded
  EXPECT_FALSE(head.header("transfer-encoding"));

  // A generation request, so the decoded answer's usage is recorded.
  client.send(request("POST", route + "/gzip/v1/chat/completions", ""));
  ClientTestResponse decoded = client.readResponse();
  EXPECT_EQ(decoded.body, R"({"model":"gpt-4o-mini","usage":{"prompt_tokens":5,"completion_tokens":1}})");
  // The announced length was that of the compressed bytes and no longer fits the decoded text. The
  // proxy therefore drops it together with the coding, and marks the end of the body with chunks.
  EXPECT_TRUE(decoded.chunked);
  EXPECT_TRUE(decoded.sawLastChunk);
  EXPECT_FALSE(decoded.header("content-encoding"));
  EXPECT_FALSE(decoded.header("content-length"));

  client.send(request("GET", route + "/redirect", ""));
  ClientTestResponse redirect = client.readResponse();
  // The redirect goes back to the client instead of being followed. The .invalid name can't be
  // resolved, so an attempt to follow it would not produce this answer.
  EXPECT_EQ(redirect.status, 307);
  EXPECT_EQ(redirect.header("location"), "https://example.invalid/next");

  client.send(request("GET", route + "/bad-headers", ""));
  ClientTestResponse filtered = client.readResponse();
  // The upstream's reason "Fine" is replaced by the standard one for 200. The 17 characters
  // compared are the status line "HTTP/1.1 200 OK" with its CRLF.
  EXPECT_EQ(filtered.head.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(filtered.header("x-good"), "1");
  // A space is not allowed in a header name, so that one line is left out while its neighbours and
  // the body get through.
  EXPECT_EQ(filtered.head.find("X Bad"), std::string::npos);
  EXPECT_EQ(filtered.body, "ok");

  client.send(request("GET", route + "/close-delimited", ""));
  ClientTestResponse rechunked = client.readResponse();
  // The upstream marked the end of the body by closing, which the client can't see from its side.
  // On a connection that stays open the proxy has to supply the last chunk itself.
  EXPECT_TRUE(rechunked.sawLastChunk);
  EXPECT_EQ(rechunked.body, "{\"a\":1}");

  const auto recorded = traces();
  // The five requests are recorded in the order they were sent, so index 1 is the gzip answer. Its
  // counts of 5 and 1 can be read from the decoded text only.
  ASSERT_EQ(recorded.size(), 5U);
  EXPECT_EQ(recorded[1].usage, TokenUsage(ProviderKind::openai, 5, 0, 0, 1));
}

TEST_F(ReverseProxyServerTest, UpstreamIsOfferedOnlyCodingsTheProxyDecodes) {
  // An upstream answers in whatever coding it was offered; one the proxy
  // cannot decode used to fail the transfer after the head was relayed.
  UpstreamTestServer upstream([](const UpstreamTestRequest& seen, UpstreamTestConnection& connection) {
    // The handler plays a server that uses the custom coding whenever it is offered, so the kind
    // of answer it gives reveals what the proxy asked for.
    if (seen.header("accept-encoding").value_or("").find("x-custom") != std::string::npos) {
      connection.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: x-custom\r\n"
                       "Content-Length: 6\r\n\r\n\x01\x02\x03\x04\x05\x06");
    } else {
      connection.write(jsonAnswer("{\"ok\":1}"));
    }
  });
  startServer(&upstream);
  ProxyTestClient client(port_);
  // The client accepts a coding the proxy can't decode next to one it can. Passing the header on
  // unchanged would bring back the six coded bytes; the plain JSON shows that the offer was
  // narrowed.
  client.send(request("GET", "/openai/v1/models", "", "Accept-Encoding: x-custom, gzip\r\n"));
  ClientTestResponse response = client.readResponse();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "{\"ok\":1}");
  EXPECT_FALSE(response.header("content-encoding"));
  const auto recorded = traces();
  ASSERT_EQ(recorded.size(), 1U);
  EXPECT_EQ(recorded[0].statusCode, 200);
}

TEST_F(ReverseProxyServerTest, HTTP10ClientGetsTheBodyAsIsAndAClose) {
  UpstreamTestServer upstream([](const UpstreamTestRequest&, UpstreamTestConnection& connection) {
    connection.write(kSSEHead);
    connection.write(chunk("data: {\"n\":1}\n\n"));
    connection.write("0\r\n\r\n");
  });
  startServer(&upstream);
  ProxyTestClient client(port_);
  // The request has no Host line, which HTTP/1.0 permits. It asks for keep-alive, but that version
  // knows no chunked framing, so a body of unknown length can be ended by closing the connection
  // alone.
  client.send("POST /openai/v1/chat/completions HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\n{}");
  const std::string head = client.readUntil("\r\n\r\n");
  EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
  EXPECT_NE(head.find("Connection: close\r\n"), std::string::npos) << head;
  // 15 is the length of the event: 6 characters of "data: ", 7 of JSON and 2 newlines. Reading
  // exactly that many and then the end of the stream shows that no size lines were mixed in.
  EXPECT_EQ(client.readExactly(15), "data: {\"n\":1}\n\n");
  EXPECT_TRUE(client.readsEndOfStream());
}

TEST_F(ReverseProxyServerTest, LoopbackUpstreamsBypassAnEnvironmentProxy) {
  UpstreamTestServer upstream(
      [](const UpstreamTestRequest&, UpstreamTestConnection& connection) { connection.write(jsonAnswer("{}")); });
  // Nothing listens on the proxy port: a request sent there would fail.
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::setenv("NO_PROXY", "example.internal", 1);
  // The variables are set before the server exists, so it can't have started without seeing them.
  // NO_PROXY names another host, which means that the environment itself gives loopback no
  // exemption.
  startServer(&upstream);
  ProxyTestClient client(port_);
  client.send(request("POST", upstream.customRoute() + "/v1/messages", kAnthropicBody));
  // The status is kept for later, so that the clean-up below runs before it is compared. Other
  // tests in this process would otherwise inherit the variables.
  const int status = client.readResponse().status;
  // Destroying the server ends its threads before the environment is changed, since reading it
  // during an unsetenv() is a data race.
  server_.reset();
  ::unsetenv("http_proxy");
  ::unsetenv("NO_PROXY");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(upstream.requests().size(), 1U);
}

TEST_F(ReverseProxyServerTest, RequestBodyOverTheLimitGets413) {
  startServer();
  ProxyTestClient client(port_);
  // A chunked body announces no length: the limit applies to what arrives.
  client.send("POST /anthropic/v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n");
  // The proxy can answer and stop reading while the upload is still going on. Sending from a
  // second thread leaves this one free to read the answer even if a send blocks.
  std::thread sender([&client] {
    const std::string block = chunk(std::string(std::size_t{1} << 20, 'x'));
    // Blocks are 1 MiB each, and the comparison with <= adds one more block once the sum equals
    // the limit. The upload therefore goes past the limit unless the proxy ends it earlier.
    for (std::size_t sent = 0; sent <= ReverseProxyServer::kMaxRequestBodyBytes; sent += std::size_t{1} << 20) {
      if (!client.trySend(block))
        return; // the proxy has given up on the body
    }
  });
  ClientTestResponse response = client.readResponse();
  // Both threads use the same client, and the thread refers to it, so it has to end before the
  // test moves on.
  sender.join();
  EXPECT_EQ(response.status, 413);
  EXPECT_EQ(response.header("connection"), "close");

  // A declared length over the limit is refused before the body (or "100 Continue").
  for (std::string_view framing : {"Content-Length: 268435457\r\nExpect: 100-continue\r\n",
                                   "Content-Length: 268435457, 268435457\r\nExpect: 100-continue\r\n",
                                   "content-length:  99999999999999999999999\r\n"}) {
    // 268435457 is 256 MiB plus one byte. The second row repeats that value as a list, and the
    // third has more digits than a 64-bit integer can hold, so it has to count as too large and
    // must not wrap to something small.
    ProxyTestClient declaring(port_);
    declaring.send(request("GET", "/_quillbrook/health", "") +
                   "POST /anthropic/v1/messages HTTP/1.1\r\n"
                   "Host: 127.0.0.1\r\n" +
                   std::string(framing) + "\r\n");
    // A health request precedes the refused one in the same send. Its answer must still come
    // first, which shows that the refusal doesn't overtake or swallow earlier work on the
    // connection.
    EXPECT_EQ(declaring.readResponse().status, 200) << framing;
    ClientTestResponse refused = declaring.readResponse();
    EXPECT_EQ(refused.status, 413) << framing;
    EXPECT_TRUE(declaring.readsEndOfStream()) << framing;
  }
  // The refused uploads did not become exchanges with a provider, so they leave no trace.
  EXPECT_TRUE(traces().empty());
}

TEST_F(ReverseProxyServerTest, BodiesBeyondTheProcessWideBudgetGet503AndAClose) {
  UpstreamTestServer upstream([](const UpstreamTestRequest&, UpstreamTestConnection& connection) {
    connection.write(jsonAnswer(kAnthropicAnswer));
  });
  startServer(&upstream);
  // The proxy runs in this process and draws on the same instance, so the test can use up the
  // budget from outside the server.
  RequestBodyBudget& budget = RequestBodyBudget::processWide();
  const std::string body(std::size_t{2} << 20, 'x');
  {
    // Other uploads hold all but 1 MiB of the budget.
    RequestBodyBudget::Reservation others(budget);
    // growTo() takes a total, not an increase. With nothing else reserved this asks for 1024 - 1 =
    // 1023 MiB, which leaves 1 MiB free, half of what the 2 MiB body needs.
    ASSERT_TRUE(others.growTo(budget.capacity() - budget.reservedBytes() - (std::size_t{1} << 20)));
    // The two framings meet the budget differently: a declared length is known from the head,
    // while a chunked body reveals its size as it arrives. The refusal has to look the same for
    // both.
    for (std::string_view framing : {"declared", "chunked"}) {
      ProxyTestClient client(port_);
      // The proxy stops reading once it has refused: the rest of the body may not go out.
      if (framing == "declared") {
        client.trySend(request("POST", "/anthropic/v1/messages", body));
      } else {
        client.send("POST /anthropic/v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n");
        client.trySend(chunk(body));
      }
      ClientTestResponse response = client.readResponse();
      EXPECT_EQ(response.status, 503) << framing;
      EXPECT_EQ(response.header("retry-after"), "5") << framing;
      EXPECT_EQ(response.header("connection"), "close") << framing;
      EXPECT_TRUE(client.readsEndOfStream()) << framing;
    }
  }
  // Once the others are done, the same body goes through, and its bytes are given back.
  ProxyTestClient client(port_);
  client.send(request("POST", "/anthropic/v1/messages", body));
  EXPECT_EQ(client.readResponse().status, 200);
  // The two refused uploads left neither a trace nor a request at the upstream; the one counted
  // here is the last.
  EXPECT_EQ(traces().size(), 1U);
  EXPECT_EQ(upstream.requests().size(), 1U);
  // The proxy may return the bytes shortly after the client has read the answer, so the budget is
  // polled instead of being read once.
  EXPECT_TRUE(eventually([&budget] { return budget.reservedBytes() == 0; }));
}

TEST_F(ReverseProxyServerTest, UnreachableUpstreamGets502AndIsRecorded) {
  // A port that was just free: nothing listens there.
  uint16_t closedPort = 0;
  {
    // This server exists to be given a port by the system, and frees it again at the end of the
    // block.
    UpstreamTestServer probe([](const UpstreamTestRequest&, UpstreamTestConnection&) {});
    closedPort = probe.port();
  }
  startServer();
  ProxyTestClient client(port_);
  // No provider has an override in this test, so the destination is written into a custom route.
  client.send(request("POST", "/custom/127.0.0.1:" + std::to_string(closedPort) + "/v1/messages", kAnthropicBody));
  ClientTestResponse response = client.readResponse();
  EXPECT_EQ(response.status, 502);
  // 24 is the length of the status line without its CRLF, so the standard reason phrase is checked
  // along with the code.
  EXPECT_EQ(response.head.substr(0, 24), "HTTP/1.1 502 Bad Gateway");
  EXPECT_EQ(response.header("connection"), "close");
  EXPECT_NE(response.body.find("\"message\":\"Upstream error: "), std::string::npos) << response.body;
  EXPECT_TRUE(client.readsEndOfStream());
  const auto recorded = traces();
  ASSERT_EQ(recorded.size(), 1U);
  // No upstream answered, yet the exchange is recorded, with the status the client was given.
  EXPECT_EQ(recorded[0].statusCode, 502);
  EXPECT_EQ(store_->count(), 1);
}

TEST_F(ReverseProxyServerTest, UpstreamResetMidStreamCutsTheAnswerAndRecords502) {
  UpstreamTestServer upstream([](const UpstreamTestRequest&, UpstreamTestConnection& connection) {
    connection.write(kSSEHead);
    connection.write(chunk("data: {\"n\":1}\n\n"));
    // The reset comes after one complete event and before the last chunk, when the proxy has
    // already relayed a head with status 200.
    connection.reset();
  });
  startServer(&upstream);
  ProxyTestClient client(port_);
  client.send(request("POST", "/openai/v1/chat/completions", R"({"model":"gpt-4o","messages":[]})"));
  ClientTestResponse response = client.readResponse();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "data: {\"n\":1}\n\n");
  // The status line can't be taken back once it is sent. The client learns of the failure from the
  // missing last chunk and the closed connection, while the trace holds 502 in place of the 200
  // that went out.
  EXPECT_FALSE(response.sawLastChunk);
  EXPECT_TRUE(client.readsEndOfStream());
  const auto recorded = traces();
  ASSERT_EQ(recorded.size(), 1U);
  EXPECT_EQ(recorded[0].statusCode, 502);
}

TEST_F(ReverseProxyServerTest, ClientGoingAwayCancelsTheUpstreamTransferAndIsStillRecorded) {
  // A reset, or a plain end of stream (Ctrl-C, an SDK's abort): either way
  // nobody reads the answer any more, so the provider must stop generating.
  const struct {
    const char* name;
    bool answerStarted;
    bool reset; // else a FIN
  } cases[] = {
      {"reset while the answer streams", true, true},
      {"end of stream while the answer streams", true, false},
      {"end of stream while waiting for the answer", false, false},
  };
  // Each case has its own pair of gates. They are created before the upstream starts, so its
  // handlers look elements up in vectors that no longer change.
  std::vector<std::unique_ptr<TestGate>> requestArrived;
  std::vector<std::unique_ptr<TestGate>> upstreamClosed;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    requestArrived.push_back(std::make_unique<TestGate>());
    upstreamClosed.push_back(std::make_unique<TestGate>());
  }
  UpstreamTestServer upstream([&](const UpstreamTestRequest& seen, UpstreamTestConnection& connection) {
    // The last character of the target is the case number: for "?case=2", '2' - '0' gives 2. That
    // works for up to ten cases, as a second digit would be cut off.
    const std::size_t index = static_cast<std::size_t>(seen.target.back() - '0');
    // Opened before anything is written, so the case without an answer also has a point at which
    // the client knows that its request has arrived.
    requestArrived[index]->open();
    if (cases[index].answerStarted) {
      connection.write(kSSEHead);
      connection.write(chunk("data: {\"n\":1}\n\n"));
    }
    // Nothing more is sent: only the client going away can end this exchange.
    if (connection.waitForPeerClose())
      upstreamClosed[index]->open();
    connection.close();
  });
  startServer(&upstream);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    ProxyTestClient client(port_);
    client.send(request("POST", "/openai/v1/chat/completions?case=" + std::to_string(i),
                        R"({"model":"gpt-4o","messages":[]})"));
    // The client may leave only after the upstream has the request. If it left earlier, there
    // might be no transfer to cancel, and the case would test something else.
    EXPECT_TRUE(requestArrived[i]->wait()) << c.name;
    if (c.answerStarted) {
      EXPECT_FALSE(client.readUntil("data: {\"n\":1}\n\n").empty()) << c.name;
    }
    if (c.reset) {
      client.reset();
    } else {
      // This closes the sending direction alone. The client could still read, but the proxy has to
      // treat the end of its stream as a departure.
      client.shutdownSending();
    }
    EXPECT_TRUE(upstreamClosed[i]->wait()) << c.name;
    const auto recorded = traces();
    // The server is shared by the cases, so the records add up: after case i there must be i + 1
    // of them, and the last belongs to this case.
    ASSERT_EQ(recorded.size(), i + 1) << c.name;
    EXPECT_EQ(recorded.back().statusCode, 502) << c.name;
  }
}

TEST_F(ReverseProxyServerTest, SlowClientPausesTheUpstreamAndStillReceivesEverything) {
  // 24 MiB has to be more than the sockets and the proxy hold between them. With a smaller answer
  // the upstream could write everything, would not stall, and the wait below would fail.
  constexpr std::size_t kSize = std::size_t{24} << 20;
  std::string payload(kSize, '\0');
  // Letter i is 'a' plus (7 * i + i / 4096) modulo 26: index 0 gives 'a', index 1 gives 'h' and
  // index 4096 gives 'v'. Neighbouring blocks of 4096 bytes differ, so a lost or repeated block
  // changes the text behind it and doesn't go unnoticed.
  for (std::size_t i = 0; i < kSize; ++i)
    payload[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  TestGate upstreamStalled;
  UpstreamTestServer upstream([&](const UpstreamTestRequest&, UpstreamTestConnection& connection) {
    connection.write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
    for (std::size_t offset = 0; offset < payload.size(); offset += 65536) {
      // The gate is passed along so that the write can report when it makes no progress. A false
      // result ends the handler without the last chunk, which the client would notice.
      if (!connection.writeNoticingStall(chunk(std::string_view(payload).substr(offset, 65536)), upstreamStalled)) {
        return;
      }
    }
    connection.write("0\r\n\r\n");
  });
  startServer(&upstream);
  ProxyTestClient client(port_);
  client.send(request("GET", "/openai/v1/files/big", ""));
  // The client reads nothing until the upstream can no longer write: the relay
  // stopped reading from it instead of queueing the whole answer in memory.
  EXPECT_TRUE(upstreamStalled.wait());
  ClientTestResponse response = client.readResponse();
  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(response.sawLastChunk);
  EXPECT_EQ(response.body.size(), kSize);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on a mismatch, 24 MiB
  // each.
  EXPECT_TRUE(response.body == payload);
  EXPECT_EQ(traces().size(), 1U);
}

// Makes the same letter pattern as the test above, for any size. The shared pointer to a constant
// string lets each response refer to one payload without copying megabytes.
std::shared_ptr<const std::string> patternPayload(std::size_t size) {
  auto payload = std::make_shared<std::string>(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    (*payload)[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return payload;
}

TEST_F(ReverseProxyServerTest, SlowClientOnASharedHTTP2ConnectionStillReceivesEverything) {
  const auto payload = patternPayload(std::size_t{8} << 20);
  TestGate bigSent;
  // One handler serves both requests: the big file, whose completed sending opens the gate, and a
  // small JSON answer for any other path.
  HTTP2TestServer upstream(directory_, [&](const HTTP2TestRequest& seen) {
    HTTP2TestResponse response;
    if (seen.path == "/v1/files/big") {
      response.headers = {{"content-type", "application/octet-stream"}};
      response.body = payload;
      response.onBodySent = [&bigSent] { bigSent.open(); };
    } else {
      response.headers = {{"content-type", "application/json"}};
      response.body = std::make_shared<const std::string>(R"({"small":true})");
    }
    return response;
  });
  startServerFor(upstream.url(), upstream.caFile());
  ProxyTestClient slow(port_);
  slow.send(request("GET", "/openai/v1/files/big", ""));
  // The upstream sent the whole answer while the client read nothing.
  ASSERT_TRUE(bigSent.wait());
  // Connections go to the event loops in turn: open one per other loop so
  // the next lands on the slow one's loop and shares its upstream connection.
  std::vector<std::unique_ptr<ProxyTestClient>> spacers;
  // Counting starts at 1 because the slow client already occupies one loop. With 4 loops, 3
  // spacers take the others, and the fifth connection comes round to the first loop again.
  for (std::size_t i = 1; i < server_->eventLoopCount(); ++i)
    spacers.push_back(std::make_unique<ProxyTestClient>(port_));
  ProxyTestClient fast(port_);
  fast.send(request("POST", "/openai/v1/chat/completions", R"({"model":"gpt-4o","messages":[]})"));
  // The slow client's 8 MiB are still unread at this point. Streams of one HTTP/2 connection share
  // its flow-control window, so a proxy that stopped taking in bytes for the slow client could
  // hold up this answer as well.
  ClientTestResponse small = fast.readResponse();
  EXPECT_EQ(small.status, 200);
  EXPECT_EQ(small.body, R"({"small":true})");
  // One connection with two streams confirms that the exchanges really shared it. Without this
  // check the test would also pass if each client had an upstream connection to itself.
  EXPECT_EQ(upstream.connections(), 1);
  EXPECT_EQ(upstream.streams(), 2);

  ClientTestResponse big = slow.readResponse();
  EXPECT_EQ(big.status, 200);
  EXPECT_TRUE(big.sawLastChunk);
  EXPECT_EQ(big.body.size(), payload->size());
  EXPECT_TRUE(big.body == *payload);
  const auto recorded = traces();
  ASSERT_EQ(recorded.size(), 2U);
  for (const auto& trace : recorded)
    EXPECT_EQ(trace.statusCode, 200);
}

TEST_F(ReverseProxyServerTest, HTTP2AnswerBeyondWhatMayWaitForASlowClientEndsAsACutOff) {
  // The payload exceeds the limit on held bytes by 8 MiB. That margin must be larger than what the
  // socket buffers on the way can absorb, or the limit would not be reached.
  const auto payload = patternPayload(UpstreamClient::kMaxHeldStreamBytes + (std::size_t{8} << 20));
  TestGate requested;
  HTTP2TestServer upstream(directory_, [&](const HTTP2TestRequest&) {
    requested.open();
    HTTP2TestResponse response;
    response.headers = {{"content-type", "application/octet-stream"}};
    response.body = payload;
    return response;
  });
  startServerFor(upstream.url(), upstream.caFile());
  // A small receive buffer: the bytes beyond the held limit cannot all
  // vanish into a socket buffer the kernel grew.
  ProxyTestClient slow(port_, 256 << 10);
  slow.send(request("GET", "/openai/v1/files/big", ""));
  // Without this wait, traces() could be called before the exchange had begun, find nothing to
  // wait for and return an empty list.
  ASSERT_TRUE(requested.wait());
  // Recorded while the client has read nothing: the proxy ended the stream
  // instead of holding the whole answer.
  const auto recorded = traces();
  ASSERT_EQ(recorded.size(), 1U);
  EXPECT_EQ(recorded[0].statusCode, 502);
  ClientTestResponse cut = slow.readResponse();
  EXPECT_EQ(cut.status, 200);
  // As after an upstream reset, the head with 200 was already out, so the missing last chunk is
  // what tells the client that the answer is incomplete.
  EXPECT_FALSE(cut.sawLastChunk);
  EXPECT_LT(cut.body.size(), payload->size());
  // What did arrive has to be an exact beginning of the payload: the answer may be cut short, but
  // not have gaps.
  EXPECT_TRUE(cut.body == payload->substr(0, cut.body.size()));
}

TEST_F(ReverseProxyServerTest, HTTP2StreamsBeyondAConnectionsLimitStartWhileTheOthersRun) {
  // Two streams per upstream connection; three requests per event loop. Each
  // answer waits until every request has arrived, which a request waiting
  // for a free stream never would.
  std::mutex arrivalMutex;
  std::condition_variable arrivalChanged;
  int arrived = 0;
  int expected = 0;
  HTTP2TestServer upstream(
      directory_,
      [&](const HTTP2TestRequest&) {
        bool all = false;
        {
          std::unique_lock guard(arrivalMutex);
          ++arrived;
          arrivalChanged.notify_all();
          // expected is read under the same mutex that guards its assignment below. A timeout
          // makes the answer say false instead of leaving the handler waiting.
          all = arrivalChanged.wait_for(guard, std::chrono::seconds(20), [&] { return arrived >= expected; });
        }
        HTTP2TestResponse response;
        response.headers = {{"content-type", "application/json"}};
        response.body = std::make_shared<const std::string>(all ? R"({"together":true})" : R"({"together":false})");
        return response;
      },
      2);
  startServerFor(upstream.url(), upstream.caFile());
  {
    std::lock_guard guard(arrivalMutex);
    // The number of loops is known after the server has started, which in turn needs the
    // upstream's URL; hence the later assignment, made before the first client connects. With 4
    // loops it gives 12 requests, three for each loop, while one upstream connection carries two.
    expected = static_cast<int>(server_->eventLoopCount() * 3);
  }
  std::vector<std::unique_ptr<ProxyTestClient>> clients;
  // Every request is sent before the first answer is read. Sending doesn't wait for an answer, so
  // a single thread can get all of them under way.
  for (int i = 0; i < expected; ++i) {
    clients.push_back(std::make_unique<ProxyTestClient>(port_));
    clients.back()->send(request("POST", "/openai/v1/chat/completions", R"({"model":"gpt-4o","messages":[]})"));
  }
  for (auto& client : clients)
    EXPECT_EQ(client->readResponse().body, R"({"together":true})");
  // More connections than loops means that at least one loop opened a second connection instead of
  // letting its third request wait for a free stream.
  EXPECT_GT(upstream.connections(), static_cast<int>(server_->eventLoopCount()));
  EXPECT_EQ(traces().size(), static_cast<std::size_t>(expected));
}

TEST_F(ReverseProxyServerTest, StopEndsExchangesInFlightAndRecordsThem) {
  TestGate release;
  UpstreamTestServer upstream([&release](const UpstreamTestRequest&, UpstreamTestConnection& connection) {
    connection.write(kSSEHead);
    connection.write(chunk("data: {\"n\":1}\n\n"));
    // The handler stays here until the test opens the gate, so the upstream doesn't end the
    // exchange and the stop below has to do it.
    release.wait();
    connection.close();
  });
  startServer(&upstream);
  ProxyTestClient client(port_);
  client.send(request("POST", "/openai/v1/chat/completions", R"({"model":"gpt-4o","messages":[]})"));
  EXPECT_FALSE(client.readUntil("data: {\"n\":1}\n\n\r\n").empty());
  // The client has read the first event, so the exchange is certainly in flight when the server is
  // told to stop.
  server_->stopAndWait();
  EXPECT_TRUE(client.readsEndOfStream());
  // The server object still exists after the stop, so the wait inside traces() works. The
  // interrupted exchange is recorded with 502 like other answers that were cut off.
  const auto recorded = traces();
  ASSERT_EQ(recorded.size(), 1U);
  EXPECT_EQ(recorded[0].statusCode, 502);
  // Stopping doesn't reset the port: the server goes on reporting the one it had bound.
  EXPECT_EQ(server_->port(), port_);
  // Lets the waiting handler return before the upstream server is destroyed at the end of the
  // test.
  release.open();
  server_.reset(); // joins every thread
}

TEST_F(ReverseProxyServerTest, ConnectionsBeyondTheLimitAreClosedWhileBusyOnesStayServed) {
  startServerWithConnectionCap(2);
  const std::string health = "GET /_quillbrook/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ProxyTestClient first(port_);
  ProxyTestClient second(port_);
  for (ProxyTestClient* client : {&first, &second}) {
    client->send(health);
    EXPECT_EQ(client->readResponse().status, 200);
  }
  // A client can have its answer before the server counts the connection as idle, so the count is
  // polled.
  ASSERT_TRUE(eventually([this] { return server_->idleConnectionCount() == 2; }));
  // Both are in the middle of their next request: neither may make room.
  for (ProxyTestClient* client : {&first, &second})
    client->send(health.substr(0, 20));
  // The 20 bytes "GET /_quillbrook/hea" are an incomplete head, enough to end the idle state. The
  // third client has to wait until the server has noticed them, or one of the two could still be
  // closed in its favour.
  ASSERT_TRUE(eventually([this] { return server_->idleConnectionCount() == 0; }));
  ProxyTestClient third(port_);
  // The server may have closed the connection already, so a failed send is acceptable. What counts
  // is that the stream ends.
  third.trySend(health);
  EXPECT_TRUE(third.readsEndOfStream());
  for (ProxyTestClient* client : {&first, &second}) {
    // The rest of the head completes the request begun before the third client came, which proves
    // that both connections stayed usable.
    client->send(health.substr(20));
    EXPECT_EQ(client->readResponse().status, 200);
  }
}

TEST_F(ReverseProxyServerTest, AFullServerClosesItsLongestIdleConnectionToAdmitANewOne) {
  startServerWithConnectionCap(2);
  const std::string health = "GET /_quillbrook/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ProxyTestClient first(port_);
  first.send(health);
  EXPECT_EQ(first.readResponse().status, 200);
  // The first connection must be counted as idle before the second one exists. This fixes which of
  // them has been idle longer when the third client arrives.
  ASSERT_TRUE(eventually([this] { return server_->idleConnectionCount() == 1; }));
  ProxyTestClient second(port_);
  second.send(health);
  EXPECT_EQ(second.readResponse().status, 200);
  ASSERT_TRUE(eventually([this] { return server_->idleConnectionCount() == 2; }));

  ProxyTestClient third(port_);
  third.send(health);
  EXPECT_EQ(third.readResponse().status, 200);
  EXPECT_TRUE(first.readsEndOfStream()) << "the connection idle longest made room";
  // The second connection was idle too, but for a shorter time. It has to remain usable, since
  // closing one connection made enough room.
  second.send(health);
  EXPECT_EQ(second.readResponse().status, 200);
}

TEST_F(ReverseProxyServerTest, SlowHeadsAndIdleConnectionsAreClosedAtTheirLimits) {
  using namespace std::chrono_literals;
  // The last two arguments are the limit for receiving a head, 200 ms, and the one for an idle
  // connection, 300 ms. They are short so that the test can wait for both to pass.
  server_ = std::make_unique<ReverseProxyServer>(
      ProxyConfiguration(std::string("127.0.0.1"), 0, false, std::nullopt, {}), store_, std::nullopt, nullptr, nullptr,
      ReverseProxyServer::kMaxConnections, 200ms, 300ms);
  port_ = server_->start();
  {
    // One byte at a time keeps the connection busy, but not past the head's deadline.
    ProxyTestClient slow(port_);
    // There is no blank line, so the head stays unfinished, and each further byte only makes the
    // value of X-Pad longer.
    slow.send("GET /_quillbrook/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ");
    int sent = 0;
    // At 20 ms a byte, 1000 bytes take at least 20 seconds, against a deadline of 200 ms. The loop
    // should end after roughly ten bytes; the exact number is left open because a send can still
    // succeed shortly after the other side has closed.
    constexpr int kMostBytes = 1000; // far more than the deadline admits at this pace
    while (sent < kMostBytes && slow.trySend("a")) {
      ++sent;
      std::this_thread::sleep_for(20ms); // the client's pace, not a wait for the proxy
    }
    EXPECT_LT(sent, kMostBytes) << "the proxy kept a head open that never completed";
    EXPECT_TRUE(slow.readsEndOfStream());
  }
  {
    ProxyTestClient idle(port_);
    idle.send("GET /_quillbrook/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(idle.readResponse().status, 200);
    EXPECT_TRUE(idle.readsEndOfStream()) << "an idle keep-alive connection is closed after the idle limit";
  }
}

// In a child process: the descriptor limits are the whole process's.
TEST_F(ReverseProxyServerTest, StartRaisesTheDescriptorLimitAndServingSurvivesRunningOut) {
  // This style runs the test binary again for the child, instead of continuing in a fork of a
  // process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each step that can fail leaves with its own code from 2 to 8, so the exit status shows where
  // the child stopped; 0 is success. _Exit() runs no destructors, so the child ends without
  // stopping the server.
  const auto child = [this] {
    // The soft limit is 128 and the hard one 256. Starting the server has to raise the soft limit
    // to the hard one, which is checked right after.
    rlimit limit{128, 256};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
      std::_Exit(2);
    startServer();
    rlimit raised{};
    ::getrlimit(RLIMIT_NOFILE, &raised);
    if (raised.rlim_cur != 256)
      std::_Exit(3);
    {
      // A first request is answered while descriptors are still plentiful, so a failure later on
      // can be put down to running out of them.
      ProxyTestClient before(port_);
      before.send(request("GET", "/_quillbrook/health", ""));
      if (before.readResponse().status != 200)
        std::_Exit(8);
    }
#ifdef QB_SANITIZED_BUILD
    // UBSan checks an object's type through a pipe it opens on a cache miss:
    // with no descriptor free it reports a false "invalid vptr". The release
    // run covers running out.
    std::_Exit(0);
#endif

    // The client's socket is created first, because no descriptor will be left for it once the
    // loop below has finished.
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    // The receive timeout of 20 seconds makes recv() fail if the proxy stays silent, so the child
    // exits with 6 instead of hanging.
    timeval guard{20, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    std::vector<int> filler;
    // Each dup() takes one more descriptor of the process, until the limit makes it return -1. The
    // server lives in this process too, so it then has none for accepting a connection.
    for (int fd = ::dup(0); fd >= 0; fd = ::dup(0))
      filler.push_back(fd);
    // The proxy cannot take this connection while every descriptor is in use.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    // connect() can succeed although the proxy is unable to accept: the kernel completes the
    // handshake and keeps the connection in the listening socket's queue.
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      std::_Exit(4);
    // With the descriptors free again, the proxy has to pick up the waiting connection by itself;
    // no new connection arrives to prompt it.
    for (int fd : filler)
      ::close(fd);
    const std::string_view health = "GET /_quillbrook/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the peer into an error code. Otherwise SIGPIPE
    // would end the child before it could report step 5.
    if (::send(client, health.data(), health.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(health.size()))
      std::_Exit(5);
    std::string answer;
    char buffer[512];
    // The head may come in several pieces, so they are collected until the blank line is there.
    // End of stream, an error and the timeout all give n <= 0.
    while (answer.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0)
        std::_Exit(6);
      answer.append(buffer, static_cast<std::size_t>(n));
    }
    std::_Exit(answer.starts_with("HTTP/1.1 200 OK\r\n") ? 0 : 7);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ReverseProxyServerTest, StartRefusesForeignHostsBusyPortsAndRestarts) {
  // The servers built here have no trace callback and are independent of server_, so each can be
  // started and stopped without affecting the fixture.
  auto makeServer = [this](std::string host, uint16_t port, bool allowLAN) {
    return std::make_unique<ReverseProxyServer>(ProxyConfiguration(std::move(host), port, allowLAN, std::nullopt, {}),
                                                store_, std::nullopt, nullptr);
  };
  // A private network address, the address for all interfaces and a host name are each refused
  // while LAN access is off. The error must name the host, and port() has to stay 0 because
  // nothing was bound.
  for (const char* host : {"192.168.1.20", "0.0.0.0", "example.com"}) {
    auto refused = makeServer(host, 0, false);
    try {
      refused->start();
      ADD_FAILURE() << host << " was bound";
    } catch (const ReverseProxyError& error) {
      EXPECT_EQ(error.host(), host);
    }
    EXPECT_EQ(refused->port(), 0);
  }

  auto first = makeServer("127.0.0.1", 0, false);
  EXPECT_EQ(first->port(), 0);
  const uint16_t port = first->start();
  auto second = makeServer("localhost", port, false);
  EXPECT_THROW(second->start(), std::system_error); // no SO_REUSEPORT: the port stays taken
  EXPECT_THROW(first->start(), Error);              // one start per server
  first->stopAndWait();
  // Stopping doesn't make the server startable again: a new start needs a new object.
  EXPECT_THROW(first->start(), Error);

  auto neverStarted = makeServer("127.0.0.1", 0, false);
  // Stopping a server that was not started has to return without waiting for anything, and leaves
  // its port at 0.
  neverStarted->stopAndWait();
  EXPECT_EQ(neverStarted->port(), 0);
}

TEST_F(ReverseProxyServerTest, AllowLANOverridesTheConfiguration) {
  ReverseProxyServer lanOn(ProxyConfiguration(std::string("localhost"), 0, false, std::nullopt, {}), store_, true,
                           nullptr);
  EXPECT_EQ(lanOn.configuration().host, "0.0.0.0");
  EXPECT_TRUE(lanOn.configuration().allowLAN);
  ReverseProxyServer lanOff(ProxyConfiguration(std::string("0.0.0.0"), 0, true, std::nullopt, {}), store_, false,
                            nullptr);
  EXPECT_FALSE(lanOff.configuration().allowLAN);
  EXPECT_THROW(lanOff.start(), ReverseProxyError);
}

} // namespace
} // namespace quillbrook
