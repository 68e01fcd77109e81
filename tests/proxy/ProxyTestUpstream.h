#pragma once

// A small plain-HTTP upstream on 127.0.0.1 for the proxy tests: one thread per
// connection, blocking sockets, a handler per request that writes whatever
// bytes it likes (and may wait on the test, reset or close).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quillbrook::testing {

struct UpstreamTestRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const; // case-insensitive, first
};

class TestGate;

class UpstreamTestConnection {
public:
  explicit UpstreamTestConnection(int fd) : fd_(fd) {}
  // False once the proxy side has gone.
  bool write(std::string_view bytes);
  // Like write(); opens `stalled` the first time the proxy stops taking bytes
  // (the socket's send buffer is full).
  bool writeNoticingStall(std::string_view bytes, TestGate& stalled);
  // Closes with a TCP reset.
  void reset();
  // Ends the connection after this request.
  void close() { closeAfter_ = true; }
  // Blocks until the proxy side closes the connection; true when it did.
  bool waitForPeerClose();
  bool closeRequested() const { return closeAfter_; }
  bool resetRequested() const { return reset_; }

private:
  int fd_;
  bool closeAfter_ = false;
  bool reset_ = false;
};

class UpstreamTestServer {
public:
  using Handler = std::function<void(const UpstreamTestRequest&, UpstreamTestConnection&)>;

  explicit UpstreamTestServer(Handler handler);
  ~UpstreamTestServer();
  UpstreamTestServer(const UpstreamTestServer&) = delete;
  UpstreamTestServer& operator=(const UpstreamTestServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string url() const;
  // The proxy route prefix "/custom/127.0.0.1:PORT".
  std::string customRoute() const;
  std::vector<UpstreamTestRequest> requests() const;
  // Connections accepted so far.
  int connections() const { return connections_; }

private:
  void acceptLoop();
  void serve(int fd);

  Handler handler_;
  int listenFD_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<UpstreamTestRequest> requests_;
  std::vector<int> openFDs_;
  std::vector<std::thread> threads_;
  std::thread acceptThread_;
};

// A one-shot gate a handler waits on and the test opens.
class TestGate {
public:
  void open();
  // False when not opened within the hang guard.
  bool wait();

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// A blocking test client of the proxy, with a receive hang guard.
struct ClientTestResponse {
  int status = 0;
  std::string head; // status line and header lines, CRLF included
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body; // de-chunked
  bool chunked = false;
  bool sawLastChunk = false;
  std::optional<std::string> header(std::string_view name) const;
};

class ProxyTestClient {
public:
  // receiveBufferBytes: fixes the socket's receive buffer (0 leaves the
  // kernel's autotuning), so a client that reads nothing holds a known amount.
  explicit ProxyTestClient(uint16_t port, int receiveBufferBytes = 0);
  ~ProxyTestClient();
  void send(std::string_view bytes);
  // False once the proxy stopped taking bytes.
  bool trySend(std::string_view bytes);
  // Reads until `marker` is buffered and returns everything up to and
  // including it (removed from the buffer). Empty on EOF or hang guard.
  std::string readUntil(std::string_view marker);
  std::string readExactly(std::size_t count);
  // One whole response. headRequest: no body follows the head.
  ClientTestResponse readResponse(bool headRequest = false);
  // True when the proxy closed the connection (EOF or reset) and nothing else came.
  bool readsEndOfStream();
  void reset();
  void shutdownSending();

private:
  bool fill();
  int fd_ = -1;
  std::string buffer_;
};

} // namespace quillbrook::testing
