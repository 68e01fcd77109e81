#pragma once

// The local HTTP/1.1 reverse proxy. It binds its listener, serves each client
// connection with one coroutine (requests strictly one after another),
// forwards requests upstream through the curl client, relays the answers as
// they arrive and records every finished exchange through the pipeline.
//
// Threads: a few event loops, one thread each; a connection lives on one of
// them together with its upstream transfers (each loop has its own curl
// client), so a request and its answer never change threads. Finished
// exchanges go to the pipeline's recording thread. Every public member may be
// called from any thread.

#include "analysis/TraceRecord.h"
#include "proxy/AsioConfig.h"
#include "proxy/ClientConnection.h"
#include "proxy/ProxyConfiguration.h"
#include "proxy/RequestBodyBudget.h"
#include "proxy/TraceAnalysisPipeline.h"
#include "proxy/UpstreamClient.h"
#include "proxy/UpstreamRouter.h"
#include "store/TraceStore.h"
#include "support/Error.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quillbrook {

namespace errors {
// stop() came before the listener was ready, or the server was stopped already.
inline constexpr ErrorKind proxyStartCancelled{"proxy.startCancelled", "Proxy start cancelled: "};
} // namespace errors

class ReverseProxyServer {
public:
  using OnTrace = TraceAnalysisPipeline::OnTrace;               // called on the pipeline's store thread
  using OnStoreFailure = TraceAnalysisPipeline::OnStoreFailure; // called on the pipeline's store thread

  static constexpr std::size_t kMaxConnections = 1024;
  static constexpr std::size_t kMaxRequestBodyBytes = std::size_t{256} << 20;
  // The whole head of a request must arrive within this, from its first byte.
  static constexpr std::chrono::seconds kRequestHeadTimeout{60};
  // Longest wait for more bytes of a request body.
  static constexpr std::chrono::seconds kStalledRequestTimeout{60};
  static constexpr std::chrono::minutes kIdleConnectionTimeout{10};
  static constexpr std::chrono::milliseconds kStopWaitLimit{400};
  // Event loops: one per core, up to this many.
  static constexpr std::size_t kMaxEventLoops = 4;

  // allowLAN: absent keeps the configuration's flag; false forces it off;
  // true turns it on and moves a loopback host to 0.0.0.0. With
  // maxConnections open, a new connection takes the place of the one that
  // has been idle (between requests) longest, or is closed at once when none is.
  ReverseProxyServer(ProxyConfiguration configuration, std::shared_ptr<TraceStore> store, std::optional<bool> allowLAN,
                     OnTrace onTrace, OnStoreFailure onStoreFailure = {}, std::size_t maxConnections = kMaxConnections,
                     std::chrono::milliseconds requestHeadTimeout = kRequestHeadTimeout,
                     std::chrono::milliseconds idleConnectionTimeout = kIdleConnectionTimeout,
                     const std::string& upstreamCAFile = {});
  // Stops, then waits for every connection and records every finished exchange.
  ~ReverseProxyServer();
  ReverseProxyServer(const ReverseProxyServer&) = delete;
  ReverseProxyServer& operator=(const ReverseProxyServer&) = delete;

  // The bound port; 0 before start() has bound.
  uint16_t port() const;
  // Binds and listens; returns the bound port. Throws ReverseProxyError for
  // a refused host, std::system_error when binding fails ("Address already in
  // use"), Error(errors::proxyStartCancelled) after stop() or a second start().
  uint16_t start();
  // Stops listening, closes every connection, cancels every upstream
  // transfer; returns at once. Exchanges that finished before it are still
  // stored. The server is not started again.
  void stop();
  // stop(), then returns once the listener has closed (or after 400 ms) and
  // every exchange that finished before the call is stored.
  void stopAndWait();
  void resetSessionCache();
  void waitUntilIdleTraces();
  // Open connections waiting between requests.
  std::size_t idleConnectionCount() const;

  // Accepted connections go to the loops in turn.
  std::size_t eventLoopCount() const noexcept { return loops_.size(); }
  const ProxyConfiguration& configuration() const noexcept { return configuration_; }
  const std::shared_ptr<TraceStore>& store() const noexcept { return store_; }
  const UpstreamRouter& router() const noexcept { return router_; }

private:
  friend class ProxyConnection;

  struct ConnectionEntry {
    std::shared_ptr<ClientConnection> connection;
    std::shared_ptr<ActiveTaskBox> activeTaskBox;
    std::optional<uint64_t> idleSince; // key in idleConnections while idle
    bool evicted = false;              // closed to admit a new connection
  };
  // One thread running one io_context, with the upstream client driven by it.
  struct EventLoop {
    EventLoop(std::size_t index, const std::string& caFile);
    asio::io_context io{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::unique_ptr<UpstreamClient> client;
    std::thread thread;
  };
  struct ServerState {
    std::shared_ptr<asio::ip::tcp::acceptor> listener;
    uint16_t boundPort = 0;
    std::unordered_map<uint64_t, ConnectionEntry> activeConnections;
    std::map<uint64_t, uint64_t> idleConnections; // idle order -> connID, oldest first
    uint64_t nextIdleOrder = 0;
    std::size_t runningConnections = 0; // coroutines not yet ended
    std::size_t evictedConnections = 0; // of those, closed to make room
    bool isStopped = false;
    bool started = false;
    bool listenerClosed = false;
    std::vector<std::function<void()>> cancelWaiters;
  };

  void accept(asio::ip::tcp::socket socket, UpstreamClient& client);
  // The connection waits for its next request and may be closed to admit
  // another; leaveIdle() gives false when that has happened. Called from
  // any loop: the idle set is the whole server's, under stateLock_.
  void enterIdle(uint64_t connID);
  [[nodiscard]] bool leaveIdle(uint64_t connID);
  void connectionEnded(uint64_t connID);
  void listenerEnded();
  static void closeConnection(const ConnectionEntry& entry);

  ProxyConfiguration configuration_;
  std::shared_ptr<TraceStore> store_;
  const std::size_t maxConnections_;
  const std::chrono::milliseconds requestHeadTimeout_;
  const std::chrono::milliseconds idleConnectionTimeout_;
  UpstreamRouter router_;
  std::vector<std::string> ownNames_;
  RequestBodyBudget& bodyBudget_ = RequestBodyBudget::processWide();
  std::unique_ptr<TraceAnalysisPipeline> pipeline_;
  std::vector<std::unique_ptr<EventLoop>> loops_; // the listener runs on the first
  uint64_t nextConnID_ = 1;                       // listener only

  mutable std::mutex stateLock_;
  std::condition_variable stateChanged_;
  ServerState state_;
};

} // namespace quillbrook
