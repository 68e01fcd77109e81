#include "proxy/UpstreamClient.h"

#include "ProxyTestUpstream.h"

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quillbrook {
namespace {

using testing::UpstreamTestConnection;
using testing::UpstreamTestRequest;
using testing::UpstreamTestServer;

constexpr auto kWaitBound = std::chrono::seconds(20);

// Collects one transfer's events; the test waits for its completion.
class RecordingHandler final : public UpstreamTransferHandler {
public:
  void handleResponse(const UpstreamResponseHead& head) override {
    std::lock_guard guard(mutex_);
    status_ = head.statusCode;
  }
  bool handleData(std::string_view data, uint64_t) override {
    std::lock_guard guard(mutex_);
    body_.append(data);
    return true;
  }
  void handleCompletion(const std::optional<UpstreamError>& error, uint64_t) override {
    std::lock_guard guard(mutex_);
    error_ = error;
    completed_ = true;
    changed_.notify_all();
  }

  // False when the transfer did not complete within the bound.
  bool waitForCompletion() {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, kWaitBound, [this] { return completed_; });
  }
  int64_t status() {
    std::lock_guard guard(mutex_);
    return status_;
  }
  std::string body() {
    std::lock_guard guard(mutex_);
    return body_;
  }
  std::optional<UpstreamError> error() {
    std::lock_guard guard(mutex_);
    return error_;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t status_ = 0;
  std::string body_;
  std::optional<UpstreamError> error_;
  bool completed_ = false;
};

class UpstreamClientTest : public ::testing::Test {
protected:
  UpstreamClientTest() : work_(io_.get_executor()), client_(std::make_unique<UpstreamClient>(io_)) {
    thread_ = std::thread([this] { io_.run(); });
  }
  ~UpstreamClientTest() override {
    work_.reset();
    io_.stop();
    thread_.join();
    client_.reset();
  }

  // Runs one transfer to its end.
  std::shared_ptr<RecordingHandler> run(UpstreamRequest request) {
    auto handler = std::make_shared<RecordingHandler>();
    EXPECT_TRUE(client_->start(std::move(request), handler).has_value());
    EXPECT_TRUE(handler->waitForCompletion());
    return handler;
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::unique_ptr<UpstreamClient> client_;
  std::thread thread_;
};

UpstreamRequest makeRequest(const UpstreamTestServer& upstream, std::string method, std::string path,
                            std::vector<HeaderPair> headers = {}, std::string body = {}) {
  UpstreamRequest result;
  result.url = upstream.url() + path;
  result.method = std::move(method);
  result.headers = std::move(headers);
  if (!body.empty())
    result.body = std::make_shared<const std::string>(std::move(body));
  return result;
}

void answer(UpstreamTestConnection& connection, std::string_view body) {
  connection.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                   std::string(body));
}

// One client runs its transfers one after another on one pooled connection:
// each must go out exactly as asked, with nothing left over from the
// transfer before it (method, body, headers, a HEAD's missing body).
TEST_F(UpstreamClientTest, EachTransferCarriesOnlyItsOwnRequest) {
  UpstreamTestServer upstream([](const UpstreamTestRequest& received, UpstreamTestConnection& connection) {
    answer(connection, "answer to " + received.method + " " + received.target);
  });
  const struct {
    const char* name;
    UpstreamRequest request;
    std::string expectedBody; // what the client gets
  } cases[] = {
      {"a POST with a body and headers",
       makeRequest(upstream, "POST", "/one", {{"Content-Type", "application/json"}, {"X-First", "1"}}, R"({"a":1})"),
       "answer to POST /one"},
      {"a HEAD", makeRequest(upstream, "HEAD", "/two", {{"X-Second", "2"}}), ""},
      {"a GET after the HEAD gets its body", makeRequest(upstream, "GET", "/three"), "answer to GET /three"},
      {"a custom method with a body", makeRequest(upstream, "PATCH", "/four", {{"X-Fourth", ""}}, "patch"),
       "answer to PATCH /four"},
      {"a plain GET again", makeRequest(upstream, "GET", "/five"), "answer to GET /five"},
  };
  for (auto& c : cases) {
    const auto handler = run(c.request);
    EXPECT_FALSE(handler->error()) << c.name << ": " << handler->error()->description;
    EXPECT_EQ(handler->status(), 200) << c.name;
    EXPECT_EQ(handler->body(), c.expectedBody) << c.name;
  }

  const auto received = upstream.requests();
  ASSERT_EQ(received.size(), std::size(cases));
  EXPECT_EQ(upstream.connections(), 1);
  const std::vector<std::string> customNames = {"x-first", "x-second", "x-fourth"};
  for (std::size_t i = 0; i < received.size(); ++i) {
    const UpstreamRequest& sent = cases[i].request;
    const UpstreamTestRequest& got = received[i];
    const std::string name = cases[i].name;
    EXPECT_EQ(got.method, sent.method) << name;
    EXPECT_EQ(upstream.url() + got.target, sent.url) << name;
    EXPECT_EQ(got.body, sent.body ? *sent.body : std::string()) << name;
    for (const std::string& custom : customNames) {
      const bool asked = std::any_of(sent.headers.begin(), sent.headers.end(), [&](const HeaderPair& header) {
        std::string lowered = header.name;
        std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        return lowered == custom;
      });
      EXPECT_EQ(got.header(custom).has_value(), asked) << name << ": " << custom;
    }
    EXPECT_FALSE(got.header("accept").has_value()) << name;
    EXPECT_FALSE(got.header("expect").has_value()) << name;
  }
}

// curl's idle limit runs on the loop's timer, which is only moved earlier
// when curl asks: an upstream that stops sending must still be cut off,
// also after quick transfers left the timer armed for their own deadlines.
TEST_F(UpstreamClientTest, StartedOnTheLoopsThreadARequestOnAPooledConnectionLeavesBeforeStartReturns) {
  // A connection's coroutine starts its transfer on the loop's thread: the
  // request must not wait for another turn of a loop busy with others.
  std::mutex mutex;
  std::condition_variable changed;
  int received = 0;
  UpstreamTestServer upstream([&](const UpstreamTestRequest&, UpstreamTestConnection& connection) {
    {
      std::lock_guard guard(mutex);
      ++received;
    }
    changed.notify_all();
    answer(connection, "ok");
  });
  asio::io_context loop;
  auto client = std::make_unique<UpstreamClient>(loop);
  // Runs the loop on a thread of its own until `handler` has its completion.
  const auto runToCompletion = [&loop](RecordingHandler& handler) {
    auto work = asio::make_work_guard(loop);
    std::thread runner([&loop] { loop.run(); });
    const bool completed = handler.waitForCompletion();
    work.reset();
    loop.stop();
    runner.join();
    loop.restart();
    return completed;
  };

  auto first = std::make_shared<RecordingHandler>(); // opens the connection the second reuses
  ASSERT_TRUE(client->start(makeRequest(upstream, "GET", "/first"), first).has_value());
  ASSERT_TRUE(runToCompletion(*first));

  auto second = std::make_shared<RecordingHandler>();
  asio::post(loop, [&] { EXPECT_TRUE(client->start(makeRequest(upstream, "GET", "/second"), second).has_value()); });
  ASSERT_EQ(loop.run_one(), 1U); // that handler only: the loop takes no further turn
  {
    std::unique_lock guard(mutex);
    EXPECT_TRUE(changed.wait_for(guard, kWaitBound, [&] { return received == 2; }));
  }
  ASSERT_TRUE(runToCompletion(*second));
  EXPECT_EQ(second->status(), 200);
  EXPECT_EQ(second->body(), "ok");
  EXPECT_EQ(upstream.connections(), 1);
  client.reset(); // while the loop is not running
}

TEST_F(UpstreamClientTest, AStalledUpstreamIsCutOffAtTheIdleLimit) {
  const struct {
    const char* name;
    int quickTransfersBefore;
  } cases[] = {
      {"the first transfer of the client", 0},
      {"after quick transfers on the same connection", 5},
  };
  for (const auto& c : cases) {
    UpstreamTestServer upstream([](const UpstreamTestRequest& received, UpstreamTestConnection& connection) {
      if (received.target == "/quick") {
        answer(connection, "quick");
        return;
      }
      connection.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome");
      // Nothing more: only the client's limit ends this.
      connection.waitForPeerClose();
      connection.close();
    });
    for (int i = 0; i < c.quickTransfersBefore; ++i) {
      const auto quick = run(makeRequest(upstream, "GET", "/quick"));
      EXPECT_FALSE(quick->error()) << c.name;
    }
    UpstreamRequest stalled = makeRequest(upstream, "GET", "/stall");
    stalled.timeoutInterval = std::chrono::milliseconds(1000);
    const auto handler = run(std::move(stalled));
    ASSERT_TRUE(handler->error()) << c.name;
    EXPECT_EQ(handler->error()->curlCode, CURLE_OPERATION_TIMEDOUT) << c.name << ": " << handler->error()->description;
    EXPECT_FALSE(handler->error()->cancelled) << c.name;
    EXPECT_EQ(handler->body(), "some") << c.name;
  }
}

} // namespace
} // namespace quillbrook
