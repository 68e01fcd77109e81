/*
 * Listens on one port and spreads the accepted clients over a fixed set of event loops, each with
 * its own thread and upstream client. An accept coroutine on the first loop admits sockets and
 * starts one ProxyConnection coroutine per client on that socket's loop. The listener, the
 * connection table, the idle order and the counters sit in `state_` under `stateLock_`, while
 * sockets are closed on their own loops. A server starts once: stop() is final, and the destructor
 * waits for the listener and the connection coroutines before it ends the threads.
 */
#include "proxy/ReverseProxyServer.h"

#include "proxy/AsioTokens.h"
#include "proxy/DescriptorLimit.h"
#include "proxy/LocalRequestPolicy.h"
#include "proxy/ProxyConnection.h"
#include "proxy/ReverseProxyError.h"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <pthread.h>
#include <system_error>

namespace quillbrook {
namespace {

// hardware_concurrency() may return 0 when the count is unknown, so at least one loop is made.
std::size_t loopsForThisMachine() {
  const std::size_t cores = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  return std::min(cores, ReverseProxyServer::kMaxEventLoops);
}
constexpr std::chrono::milliseconds kAcceptBackoff{100};

// Folds ASCII letters only. The cast to unsigned char matters because isspace() is undefined for
// negative values.
std::string trimmedLower(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Without an override the configuration stands. False only clears the flag, so a non-loopback host
// is then refused by start(). True widens a loopback host to all interfaces only if the
// configuration did not allow LAN already; with LAN configured, a loopback host is kept as chosen.
ProxyConfiguration effectiveConfiguration(ProxyConfiguration configuration, std::optional<bool> allowLAN) {
  if (!allowLAN)
    return configuration;
  if (!*allowLAN) {
    configuration.allowLAN = false;
    return configuration;
  }
  if (!configuration.allowLAN && ProxyConfiguration::isLoopbackHost(configuration.host)) {
    configuration.host = "0.0.0.0";
  }
  configuration.allowLAN = true;
  return configuration;
}

Error cancelledError(std::string detail) { return Error(errors::proxyStartCancelled, std::move(detail)); }

} // namespace

// The work guard keeps run() from returning while the loop has nothing to do. The client is built
// before the thread starts, so the loop never runs without it.
ReverseProxyServer::EventLoop::EventLoop(std::size_t index, const std::string& caFile)
    : work(io.get_executor()), client(std::make_unique<UpstreamClient>(io, caFile)) {
  thread = std::thread([this, index] {
    // Linux limits thread names to 15 characters; the prefix has 13, which leaves room for a
    // two-digit index.
    const std::string name = "qb-proxy-loop" + std::to_string(index);
    pthread_setname_np(pthread_self(), name.c_str());
    io.run();
  });
}

// The loop threads run from here on, but no client is accepted before start(). A configured port
// of 0 gives the router no port yet; start() fills in the one the system picked.
ReverseProxyServer::ReverseProxyServer(ProxyConfiguration configuration, std::shared_ptr<TraceStore> store,
                                       std::optional<bool> allowLAN, OnTrace onTrace, OnStoreFailure onStoreFailure,
                                       std::size_t maxConnections, std::chrono::milliseconds requestHeadTimeout,
                                       std::chrono::milliseconds idleConnectionTimeout,
                                       const std::string& upstreamCAFile)
    : configuration_(effectiveConfiguration(std::move(configuration), allowLAN)), store_(std::move(store)),
      maxConnections_(maxConnections), requestHeadTimeout_(requestHeadTimeout),
      idleConnectionTimeout_(idleConnectionTimeout),
      router_(configuration_.defaultUpstream, configuration_.providerOverrides,
              configuration_.port != 0 ? std::optional<uint16_t>(configuration_.port) : std::nullopt),
      ownNames_(LocalRequestPolicy::machineNames()),
      pipeline_(std::make_unique<TraceAnalysisPipeline>(store_, std::move(onTrace), std::move(onStoreFailure))) {
  const std::size_t count = loopsForThisMachine();
  for (std::size_t i = 0; i < count; ++i)
    loops_.push_back(std::make_unique<EventLoop>(i, upstreamCAFile));
}

// The order matters: coroutines and completion handlers use `this`, so the loops must keep running
// until the last has reported its end. Only then are they stopped and joined, and the pipeline is
// flushed last, when no connection can add to it.
ReverseProxyServer::~ReverseProxyServer() {
  stop();
  {
    // Every connection coroutine ends once its socket is closed and its
    // exchange (cancelled by stop()) is recorded.
    std::unique_lock guard(stateLock_);
    stateChanged_.wait(guard,
                       [this] { return state_.runningConnections == 0 && (!state_.started || state_.listenerClosed); });
  }
  for (auto& loop : loops_) {
    loop->work.reset();
    loop->io.stop();
  }
  for (auto& loop : loops_)
    loop->thread.join();
  for (auto& loop : loops_)
    loop->client.reset(); // before its io_context goes
  pipeline_->flush();
}

uint16_t ReverseProxyServer::port() const {
  std::lock_guard guard(stateLock_);
  return state_.boundPort;
}

// Binds and listens on the calling thread, so a failure is thrown to the caller, then hands
// accepting to the first loop. `started` is not reset on failure, so a later call on the same
// object throws as well.
uint16_t ReverseProxyServer::start() {
  const std::string host = trimmedLower(configuration_.host);
  if (!configuration_.allowLAN && !ProxyConfiguration::isLoopbackHost(host)) {
    throw ReverseProxyError::nonLoopbackHostNotAllowed(configuration_.host);
  }
  {
    std::lock_guard guard(stateLock_);
    if (state_.isStopped)
      throw cancelledError("the server was stopped");
    if (state_.started)
      throw cancelledError("the server was started already");
    state_.started = true;
  }
  (void)DescriptorLimit::raiseToHardLimit();
  // No accept coroutine will report its end after a failed start, so this marks the listener
  // closed; otherwise the destructor would wait forever.
  auto failStart = [this] {
    std::lock_guard guard(stateLock_);
    state_.listenerClosed = true;
    stateChanged_.notify_all();
  };

  asio::ip::address address;
  std::error_code ec;
  if (configuration_.allowLAN && (host == "0.0.0.0" || host == "::")) {
    address = asio::ip::address_v4::any(); // "::" binds IPv4 only
  } else if (host == "localhost") {
    address = asio::ip::address_v4::loopback(); // the health probe uses 127.0.0.1
  } else {
    address = asio::ip::make_address(host, ec);
    // Not an address literal: resolve it as a name, blocking the caller, and bind the first result
    // only.
    if (ec) {
      asio::ip::tcp::resolver resolver(loops_.front()->io);
      auto results = resolver.resolve(host, "", ec);
      if (ec || results.empty()) {
        failStart();
        throw std::system_error(ec ? ec : std::make_error_code(std::errc::address_not_available));
      }
      address = results.begin()->endpoint().address();
    }
  }

  asio::io_context& listenerLoop = loops_.front()->io;
  auto acceptor = std::make_shared<asio::ip::tcp::acceptor>(listenerLoop);
  const asio::ip::tcp::endpoint endpoint(address, configuration_.port);
  // SO_REUSEADDR only: a second listener on the port must still fail.
  acceptor->open(endpoint.protocol(), ec);
  if (!ec)
    acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec)
    acceptor->bind(endpoint, ec);
  if (!ec)
    acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    failStart();
    throw std::system_error(ec);
  }
  // With port 0 the real number is known only now. The router gets it before the accept coroutine
  // is spawned, thus before the first request.
  const uint16_t boundPort = acceptor->local_endpoint(ec).port();
  router_.ownListenerPort = boundPort;

  {
    std::lock_guard guard(stateLock_);
    // stop() may have run since the first check, when no listener was published for it to close,
    // so the acceptor is closed here.
    if (state_.isStopped) {
      state_.listenerClosed = true;
      stateChanged_.notify_all();
      acceptor->close(ec);
      throw cancelledError("the server was stopped while starting");
    }
    state_.listener = acceptor;
    state_.boundPort = boundPort;
  }

  asio::co_spawn(
      listenerLoop,
      [this, acceptor, &listenerLoop]() -> asio::awaitable<void> {
        asio::steady_timer backoff(listenerLoop);
        for (;;) {
          // Connections are spread over the loops in turn.
          EventLoop& loop = *loops_[nextConnID_ % loops_.size()];
          // The socket belongs to the chosen loop from the start, although the accept itself runs
          // on the first loop. With 4 loops, ID 6 goes to loop 2.
          asio::ip::tcp::socket socket(loop.io);
          auto [acceptError] = co_await acceptor->async_accept(socket, asTuple);
          if (!acceptError) {
            accept(std::move(socket), *loop.client);
            continue;
          }
          // stop() closes the acceptor, which aborts the pending accept and ends the loop. Other
          // errors lead to another try.
          if (acceptError == asio::error::operation_aborted || !acceptor->is_open())
            break;
          if (DescriptorLimit::isDescriptorShortage(acceptError)) {
            // Out of descriptors: let connections end, then accept again.
            backoff.expires_after(kAcceptBackoff);
            co_await backoff.async_wait(asTuple);
          }
        }
      },
      [this](const std::exception_ptr&) { listenerEnded(); });
  return boundPort;
}

// Runs when the accept coroutine ends, by return or by exception. Waiters are swapped out and
// called after unlocking, so none runs under `stateLock_`.
void ReverseProxyServer::listenerEnded() {
  std::vector<std::function<void()>> waiters;
  {
    std::lock_guard guard(stateLock_);
    state_.listenerClosed = true;
    waiters.swap(state_.cancelWaiters);
    stateChanged_.notify_all();
  }
  for (auto& waiter : waiters)
    waiter();
}

void ReverseProxyServer::accept(asio::ip::tcp::socket socket, UpstreamClient& client) {
  std::error_code ec;
  socket.set_option(asio::ip::tcp::no_delay(true), ec);
  socket.non_blocking(true, ec);
  // Fails when the client has already gone. A socket dropped here uses up no ID, so the next one
  // goes to the same loop.
  const auto peer = socket.remote_endpoint(ec);
  if (ec || (configuration_.allowLAN && !LocalRequestPolicy::isServedPeer(peer.address()))) {
    socket.close(ec);
    return;
  }

  const uint64_t connID = nextConnID_++;
  auto connection = std::make_shared<ClientConnection>(std::move(socket), connID, client);
  auto box = std::make_shared<ActiveTaskBox>();
  std::optional<ConnectionEntry> evicted;
  {
    std::lock_guard guard(stateLock_);
    // An evicted connection runs on until its coroutine ends, but its slot is free at once. With a
    // limit of 100 and 100 running, one eviction leaves 100 - 1 = 99, so the newcomer fits;
    // afterwards 101 run and 1 is evicted.
    if (!state_.isStopped && state_.runningConnections - state_.evictedConnections >= maxConnections_ &&
        !state_.idleConnections.empty()) {
      // Full: the connection idle longest makes room (its client reconnects
      // when it has something to send).
      const auto oldest = state_.idleConnections.begin();
      // at() finds the entry because idle and active records are removed under the same lock.
      ConnectionEntry& entry = state_.activeConnections.at(oldest->second);
      state_.idleConnections.erase(oldest);
      entry.idleSince.reset();
      entry.evicted = true;
      ++state_.evictedConnections;
      evicted = entry;
    }
    // Still full, as no connection was idle, or the server has stopped: the newcomer is refused.
    if (state_.isStopped || state_.runningConnections - state_.evictedConnections >= maxConnections_) {
      connection->socket.close(ec);
      return;
    }
    state_.activeConnections.emplace(connID, ConnectionEntry{connection, box, std::nullopt, false});
    // Counted before the coroutine is spawned, so the destructor cannot miss it.
    ++state_.runningConnections;
  }
  if (evicted)
    closeConnection(*evicted);

  auto executor = connection->socket.get_executor();
  asio::co_spawn(
      executor,
      [this, connection, box]() -> asio::awaitable<void> {
        ProxyConnection handler(*this, connection, box);
        co_await handler.run();
      },
      [this, connID](const std::exception_ptr&) { connectionEnded(connID); });
}

// Orders come from a rising counter, so the smallest marks the longest idle. A repeated call keeps
// the first order.
void ReverseProxyServer::enterIdle(uint64_t connID) {
  std::lock_guard guard(stateLock_);
  auto found = state_.activeConnections.find(connID);
  if (found == state_.activeConnections.end() || found->second.evicted || found->second.idleSince)
    return;
  found->second.idleSince = state_.nextIdleOrder++;
  state_.idleConnections.emplace(*found->second.idleSince, connID);
}

// False means the connection was evicted or is no longer listed, so it must not take up another
// request. Eviction holds the same lock, so one of the two wins cleanly.
bool ReverseProxyServer::leaveIdle(uint64_t connID) {
  std::lock_guard guard(stateLock_);
  auto found = state_.activeConnections.find(connID);
  if (found == state_.activeConnections.end() || found->second.evicted)
    return false;
  if (found->second.idleSince) {
    state_.idleConnections.erase(*found->second.idleSince);
    found->second.idleSince.reset();
  }
  return true;
}

std::size_t ReverseProxyServer::idleConnectionCount() const {
  std::lock_guard guard(stateLock_);
  return state_.idleConnections.size();
}

// After stop() the table no longer has the entry, yet the running count must still drop.
// `wasEvicted` then stays false, which matches the evicted count that stop() set to zero.
void ReverseProxyServer::connectionEnded(uint64_t connID) {
  std::optional<ConnectionEntry> entry;
  bool wasEvicted = false;
  {
    std::lock_guard guard(stateLock_);
    if (auto found = state_.activeConnections.find(connID); found != state_.activeConnections.end()) {
      if (found->second.idleSince)
        state_.idleConnections.erase(*found->second.idleSince);
      wasEvicted = found->second.evicted;
      entry = std::move(found->second);
      state_.activeConnections.erase(found);
    }
  }
  // Closing is posted before the count drops, because at zero the destructor may go on to stop the
  // loops.
  if (entry)
    closeConnection(*entry);
  std::lock_guard guard(stateLock_);
  --state_.runningConnections;
  if (wasEvicted)
    --state_.evictedConnections;
  stateChanged_.notify_all();
}

// Callable from any thread: the socket is touched only on its own loop, and the captured pointer
// keeps the connection alive until then. An evicted connection comes through here twice; errors
// from the second shutdown are ignored.
void ReverseProxyServer::closeConnection(const ConnectionEntry& entry) {
  if (auto task = entry.activeTaskBox->take())
    entry.connection->upstream.cancel(*task);
  auto connection = entry.connection;
  asio::post(connection->socket.get_executor(), [connection] {
    std::error_code ec;
    connection->socket.shutdown(asio::socket_base::shutdown_both, ec);
    connection->socket.close(ec);
  });
}

// Returns without waiting for coroutines to end. The table is swapped out under the lock and
// closed outside it, so a second call finds no listener or connections left.
void ReverseProxyServer::stop() {
  std::shared_ptr<asio::ip::tcp::acceptor> listener;
  std::unordered_map<uint64_t, ConnectionEntry> connections;
  {
    std::lock_guard guard(stateLock_);
    state_.isStopped = true;
    listener = std::move(state_.listener);
    state_.listener.reset();
    connections.swap(state_.activeConnections);
    state_.idleConnections.clear();
    state_.evictedConnections = 0;
  }
  if (listener) {
    asio::post(loops_.front()->io, [listener] {
      std::error_code ec;
      listener->close(ec);
    });
  }
  for (const auto& [connID, entry] : connections)
    closeConnection(entry);
  for (auto& loop : loops_)
    loop->client->invalidateAndCancel();
}

// Waits for the accept coroutine to end, at most kStopWaitLimit, but not for the connections. The
// waiter is shared because its callback may fire after this call has timed out and returned.
void ReverseProxyServer::stopAndWait() {
  struct Waiter {
    std::mutex mutex;
    std::condition_variable done;
    bool fired = false;
  };
  auto waiter = std::make_shared<Waiter>();
  {
    std::lock_guard guard(stateLock_);
    // Registered before stop(), which takes the listener away. Without a published listener there
    // is no end to wait for.
    if (!state_.listener) {
      // fall through to stop() without waiting
      waiter->fired = true;
    } else {
      state_.cancelWaiters.emplace_back([waiter] {
        std::lock_guard lock(waiter->mutex);
        waiter->fired = true;
        waiter->done.notify_all();
      });
    }
  }
  stop();
  {
    std::unique_lock lock(waiter->mutex);
    waiter->done.wait_for(lock, kStopWaitLimit, [&] { return waiter->fired; });
  }
  pipeline_->flush();
}

void ReverseProxyServer::resetSessionCache() { pipeline_->resetSessionCaches(); }

void ReverseProxyServer::waitUntilIdleTraces() { pipeline_->waitUntilIdle(); }

} // namespace quillbrook
