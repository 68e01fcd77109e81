// Benchmark driver for the proxy: a mock upstream, the proxy itself, and the
// clients wrk cannot be (event streams, held-open connections), one mode per
// invocation. run.sh wires them together with wrk and nginx so that direct,
// this proxy and nginx see the same upstream and the same load.
//
//   proxy_bench mock PORT
//   proxy_bench proxy PORT UPSTREAM_URL DB_DIR|-
//   proxy_bench load stream|streams|idle PORT PATH_PREFIX [ARG] [EVENTS]

#include "proxy/AsioConfig.h"
#include "proxy/ReverseProxyServer.h"
#include "store/TraceStore.h"

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using asio::ip::tcp;
using namespace std::chrono_literals;
// Provides the upstream, the proxy process and the client side of a latency benchmark. The mock
// writes its send time into each timed event, and the load generator subtracts that from the
// arrival time, so both must run on one machine and share its steady clock. The network code is
// made of coroutines using this completion token, which returns errors as values: a failed read or
// write ends that connection's coroutine instead of throwing. The mock runs until it is killed,
// the proxy until a signal, and the load until its connections are done.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

namespace {

// The steady clock is not affected by wall clock changes, and on Linux its origin is the same for
// all processes since boot, which makes stamps from two processes comparable.
uint64_t nowNanos() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Sent for any target that is not a stream, including the health request of the idle test.
const std::string kJSONAnswer =
    R"({"id":"chatcmpl-1","object":"chat.completion","model":"gpt-4o-mini-2024-07-18","choices":[{"index":0,"message":{"role":"assistant","content":"ok"}}],"usage":{"prompt_tokens":480,"completion_tokens":1,"prompt_tokens_details":{"cached_tokens":0}}})";

// Formats a chunk size as chunked encoding wants it, without a prefix: 29 becomes "1d". A 64-bit
// value needs at most 16 digits, so the buffer cannot overflow.
std::string hex(size_t value) {
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
  (void)ec;
  return std::string(buffer, end);
}

// ---- mock upstream -------------------------------------------------------

asio::awaitable<void> serveMock(tcp::socket socket) {
  // Without this, small event writes could be held back to be merged, and the measured delay would
  // include that wait.
  socket.set_option(tcp::no_delay(true));
  std::string buffer;
  char chunk[65536];
  // One pass serves one request, and the connection stays open for the next until a read or write
  // fails.
  for (;;) {
    size_t headEnd;
    // Searches before reading, because the previous pass may have left the start of another
    // request in the buffer.
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), kTuple);
      if (ec)
        co_return;
      buffer.append(chunk, n);
    }
    const std::string head = buffer.substr(0, headEnd);
    size_t length = 0;
    // Header names are case-insensitive, so the search runs on a lowered copy while the target is
    // cut from the original.
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (auto at = lower.find("content-length:"); at != std::string::npos) {
      // 15 is the length of "content-length:". Spaces are skipped by hand because from_chars does
      // not accept leading whitespace.
      size_t i = at + 15;
      while (lower[i] == ' ')
        ++i;
      std::from_chars(lower.data() + i, lower.data() + lower.size(), length);
    }
    while (buffer.size() < headEnd + 4 + length) {
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), kTuple);
      if (ec)
        co_return;
      buffer.append(chunk, n);
    }
    // Removes exactly this request's head, blank line and body, and keeps whatever came after
    // them.
    buffer.erase(0, headEnd + 4 + length);
    // Takes the text between the first two spaces: "POST /v1/stream?events=5 HTTP/1.1" gives
    // "/v1/stream?events=5".
    const std::string target = head.substr(head.find(' ') + 1, head.find(' ', head.find(' ') + 1) - head.find(' ') - 1);

    // Matches anywhere in the target, so a path prefix in front does not matter.
    if (target.find("/v1/stream") != std::string::npos) {
      int events = 100;
      if (auto at = target.find("events="); at != std::string::npos) {
        std::from_chars(target.data() + at + 7, target.data() + target.size(), events);
      }
      std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
      auto [ec0, n0] = co_await asio::async_write(socket, asio::buffer(out), kTuple);
      if (ec0)
        co_return;
      asio::steady_timer timer(socket.get_executor());
      auto next = std::chrono::steady_clock::now();
      for (int i = 0; i < events; ++i) {
        // Deadlines advance from the previous deadline, not from the current time, so slow writes
        // do not stretch the schedule: 100 events take about one second. After a late write the
        // next wait ends at once.
        next += 10ms;
        timer.expires_at(next);
        co_await timer.async_wait(kTuple);
        // Stamped after the timer wait and just before the write, so the pause between events is
        // not part of the delay.
        const std::string event = "data: {\"t\":" + std::to_string(nowNanos()) + "}\n\n";
        const std::string framed = hex(event.size()) + "\r\n" + event + "\r\n";
        auto [ec, n] = co_await asio::async_write(socket, asio::buffer(framed), kTuple);
        if (ec)
          co_return;
      }
      // The closing usage event carries no time stamp and therefore adds no sample. The two
      // literals must stay identical, since the first supplies the chunk size of the second. The
      // zero-size chunk ends the response but not the connection.
      const std::string last =
          hex(std::string_view("data: {\"usage\":{\"prompt_tokens\":1,\"completion_tokens\":1}}\n\n").size()) +
          "\r\ndata: {\"usage\":{\"prompt_tokens\":1,\"completion_tokens\":1}}\n\n\r\n0\r\n\r\n";
      auto [ec1, n1] = co_await asio::async_write(socket, asio::buffer(last), kTuple);
      if (ec1)
        co_return;
    } else {
      std::string out =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(kJSONAnswer.size()) +
          "\r\n\r\n" + kJSONAnswer;
      auto [ec, n] = co_await asio::async_write(socket, asio::buffer(out), kTuple);
      if (ec)
        co_return;
    }
  }
}

int runMock(uint16_t port) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), port));
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          // Gives each connection its own strand, so its handlers never run at the same time even
          // though four threads share the context.
          tcp::socket socket(asio::make_strand(io));
          auto [ec] = co_await acceptor.async_accept(socket, kTuple);
          if (ec)
            continue;
          asio::co_spawn(socket.get_executor(), serveMock(std::move(socket)), asio::detached);
        }
      },
      asio::detached);
  std::vector<std::thread> threads;
  // The accept loop keeps the context busy, so run does not return by itself and the joins below
  // block for the life of the process.
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] { io.run(); });
  for (auto& t : threads)
    t.join();
  return 0;
}

// ---- the proxy -----------------------------------------------------------

int runProxy(uint16_t port, const std::string& upstream, const std::string& dbDir) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Must happen before the server is created: new threads inherit the blocked mask, so a signal
  // stays pending for sigwait instead of ending the process through its default action.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // DB_DIR "-": no store, to separate the cost of SQLite from the rest.
  std::shared_ptr<quillbrook::TraceStore> store;
  if (dbDir != "-")
    store = std::make_shared<quillbrook::TraceStore>(std::filesystem::path(dbDir) / "traces.sqlite");
  // Atomic because the server may report failures from its own threads. It is declared outside the
  // block below so that it outlives the server that updates it.
  std::atomic<uint64_t> storeFailures{0};
  {
    std::map<quillbrook::ProviderKind, std::string> overrides{{quillbrook::ProviderKind::openai, upstream}};
    quillbrook::ReverseProxyServer server(
        quillbrook::ProxyConfiguration(std::string("127.0.0.1"), port, false, std::nullopt, overrides), store,
        std::nullopt, nullptr, [&](const std::string&) { ++storeFailures; });
    server.start();
    // Printed after start has returned, and endl flushes it, so a script reading a pipe sees it at
    // once.
    std::cout << "ready" << std::endl;
    int signal = 0;
    sigwait(&signals, &signal);
    server.stop();
  } // the destructor waits for the recording of every finished exchange
  // Counted after the server's block has closed, so exchanges still being recorded at the signal
  // are included.
  if (store)
    std::cout << "stored=" << store->count() << " store_failures=" << storeFailures << std::endl;
  return 0;
}

// ---- load generator ------------------------------------------------------

struct Client {
  tcp::socket socket;
  // Bytes read beyond the current response stay here for the next call on the same connection.
  std::string buffer;
  explicit Client(asio::io_context& io) : socket(io) {}
};

// Consumes one response from the connection and returns false as soon as a read fails. A head
// without a content length is taken to be chunked. Passing null for the delays still reads the
// body to its end but collects nothing.
asio::awaitable<bool> readResponse(Client& client, std::vector<uint64_t>* eventDelays) {
  char chunk[65536];
  size_t headEnd;
  while ((headEnd = client.buffer.find("\r\n\r\n")) == std::string::npos) {
    auto [ec, n] = co_await client.socket.async_read_some(asio::buffer(chunk), kTuple);
    if (ec)
      co_return false;
    client.buffer.append(chunk, n);
  }
  std::string head = client.buffer.substr(0, headEnd);
  client.buffer.erase(0, headEnd + 4);
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  if (auto at = head.find("content-length:"); at != std::string::npos) {
    size_t i = at + 15, length = 0;
    while (head[i] == ' ')
      ++i;
    std::from_chars(head.data() + i, head.data() + head.size(), length);
    // The head is already erased, so the buffer starts at the body and its size compares directly
    // with the length.
    while (client.buffer.size() < length) {
      auto [ec, n] = co_await client.socket.async_read_some(asio::buffer(chunk), kTuple);
      if (ec)
        co_return false;
      client.buffer.append(chunk, n);
    }
    client.buffer.erase(0, length);
    co_return true;
  }
  // Chunked: stamp each event as it arrives.
  for (;;) {
    size_t lineEnd;
    while ((lineEnd = client.buffer.find("\r\n")) == std::string::npos) {
      auto [ec, n] = co_await client.socket.async_read_some(asio::buffer(chunk), kTuple);
      if (ec)
        co_return false;
      client.buffer.append(chunk, n);
    }
    size_t size = 0;
    std::from_chars(client.buffer.data(), client.buffer.data() + lineEnd, size, 16);
    // Waits for the size line, the data and both line ends. For "1d" the line end is at 2 and the
    // size is 29, so 2 + 2 + 29 + 2 = 35 bytes are needed.
    while (client.buffer.size() < lineEnd + 2 + size + 2) {
      auto [ec, n] = co_await client.socket.async_read_some(asio::buffer(chunk), kTuple);
      if (ec)
        co_return false;
      client.buffer.append(chunk, n);
    }
    // Taken once the whole chunk is in and before it is parsed, so parsing time is not counted.
    const uint64_t arrived = nowNanos();
    const std::string data = client.buffer.substr(lineEnd + 2, size);
    client.buffer.erase(0, lineEnd + 2 + size + 2);
    // The zero-size chunk ends the body. Its trailing line end was erased just above, which leaves
    // the buffer at the next response.
    if (size == 0)
      co_return true;
    if (eventDelays != nullptr) {
      size_t at = data.find("{\"t\":");
      // One chunk may hold several events if they were merged on the way, and they then share one
      // arrival time. The step of 5 is the length of the marker.
      while (at != std::string::npos) {
        uint64_t sent = 0;
        std::from_chars(data.data() + at + 5, data.data() + data.size(), sent);
        eventDelays->push_back(arrived - sent);
        at = data.find("{\"t\":", at + 5);
      }
    }
  }
}

// Sorts its own copy, so the caller's samples keep their order. With 800 values and p = 0.5 the
// index is 400. The min keeps p = 1 inside the range, and an empty list gives 0.
double percentile(std::vector<uint64_t> values, double p) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
  return static_cast<double>(values[index]) / 1000.0; // microseconds
}

// Runs one test to completion on the calling thread. Returns 0 when nothing failed, 1 when some
// connection did and 2 for an unknown test name.
int runLoad(const std::string& test, uint16_t port, const std::string& prefix, int arg, int eventsPerStream) {
  asio::io_context io;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  std::mutex mutex;
  std::vector<uint64_t> samples;
  std::atomic<uint64_t> completed{0};
  // A plain int is enough because a single thread runs the context, so the coroutines never change
  // it at the same time.
  int failures = 0;

  // The coroutines refer to this lambda and to the locals it captures, so all of them must stay
  // alive until run returns.
  auto connect = [&](Client& client) -> asio::awaitable<bool> {
    auto [ec] = co_await client.socket.async_connect(endpoint, kTuple);
    if (ec)
      co_return false;
    client.socket.set_option(tcp::no_delay(true));
    co_return true;
  };

  if (test == "stream" || test == "streams") {
    const int streams = arg > 0 ? arg : 8;
    // Zero or less selects the default. With no further arguments, "streams" opens 8 streams of
    // 200 events and so gathers up to 1600 samples.
    const int events = eventsPerStream > 0 ? eventsPerStream : test == "stream" ? 100 : 200;
    for (int s = 0; s < streams; ++s) {
      asio::co_spawn(
          io,
          [&]() -> asio::awaitable<void> {
            // Lives in the coroutine, so the connection closes when this stream ends.
            Client client(io);
            if (!co_await connect(client)) {
              ++failures;
              co_return;
            }
            const std::string request = "POST " + prefix + "/v1/stream?events=" + std::to_string(events) +
                                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                        "Content-Length: 2\r\n\r\n{}";
            auto [ec, n] = co_await asio::async_write(client.socket, asio::buffer(request), kTuple);
            std::vector<uint64_t> delays;
            if (ec || !co_await readResponse(client, &delays))
              ++failures;
            // Taken after the last co_await, so the lock is never held while the coroutine is
            // suspended. A stream that failed part-way still adds the delays it had collected.
            std::lock_guard guard(mutex);
            samples.insert(samples.end(), delays.begin(), delays.end());
          },
          asio::detached);
    }
    io.run();
    std::printf("event_delay_us median=%.1f p99=%.1f events=%zu streams=%d failures=%d\n", percentile(samples, 0.5),
                percentile(samples, 0.99), samples.size(), streams, failures);
  } else if (test == "idle") {
    // Opens ARG connections, sends one small request on each, then holds them open until stdin closes.
    const int count = arg > 0 ? arg : 500;
    // Owned here rather than by the coroutines, so the sockets stay open after the coroutines
    // finish.
    std::vector<std::unique_ptr<Client>> clients;
    for (int c = 0; c < count; ++c)
      clients.push_back(std::make_unique<Client>(io));
    for (auto& client : clients) {
      // Copies the raw pointer into the lambda, because the coroutines run later, when the loop
      // variable no longer refers to their client.
      asio::co_spawn(
          io,
          [&, raw = client.get()]() -> asio::awaitable<void> {
            if (!co_await connect(*raw)) {
              ++failures;
              co_return;
            }
            const std::string health = "GET " + prefix + "/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            auto [ec, n] = co_await asio::async_write(raw->socket, asio::buffer(health), kTuple);
            if (ec || !co_await readResponse(*raw, nullptr))
              ++failures;
            ++completed;
          },
          asio::detached);
    }
    // Returns once the answers are read or have failed. The open sockets have no operation
    // pending, so they do not keep the context running.
    io.run();
    std::printf("idle_open=%llu failures=%d\n", static_cast<unsigned long long>(completed.load()), failures);
    // A piped stdout is buffered, and the reader needs this line while the process sits waiting
    // below.
    std::fflush(stdout);
    std::string line;
    // A line of input ends the wait as well as a closed stdin. Returning then destroys the clients
    // and closes their connections.
    std::getline(std::cin, line);
  } else {
    std::fprintf(stderr, "unknown test %s\n", test.c_str());
    return 2;
  }
  return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Text that does not start with a number gives 0, which for ARG and EVENTS means the default.
  // Trailing characters are ignored, so "12x" gives 12.
  auto number = [](const std::string& text) {
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
  };
  if (args.size() >= 2 && args[0] == "mock")
    return runMock(static_cast<uint16_t>(number(args[1])));
  if (args.size() >= 4 && args[0] == "proxy") {
    return runProxy(static_cast<uint16_t>(number(args[1])), args[2], args[3]);
  }
  if (args.size() >= 4 && args[0] == "load") {
    // A prefix of "-" stands for none, so requests go to "/v1/..." directly.
    return runLoad(args[1], static_cast<uint16_t>(number(args[2])), args[3] == "-" ? "" : args[3],
                   args.size() >= 5 ? number(args[4]) : 0, args.size() >= 6 ? number(args[5]) : 0);
  }
  std::fprintf(stderr,
               "usage: proxy_bench mock PORT | proxy PORT UPSTREAM DB_DIR | load TEST PORT PREFIX [ARG] [EVENTS]\n");
  return 2;
}
