#pragma once

#include "proxy/AsioConfig.h"

#include <asio/ip/tcp.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

namespace quillbrook {

class UpstreamClient;

// One accepted client socket. Its executor is the connection's event loop:
// every read, write and close of the socket runs there, and so do the
// callbacks of `upstream`, the loop's client.
struct ClientConnection {
  ClientConnection(asio::ip::tcp::socket acceptedSocket, uint64_t id, UpstreamClient& loopClient)
      : socket(std::move(acceptedSocket)), connID(id), upstream(loopClient) {}

  asio::ip::tcp::socket socket;
  const uint64_t connID;
  UpstreamClient& upstream;
  std::atomic<bool> failed{false};
};

// The upstream transfer a connection is waiting on, at most one.
struct ActiveTaskBox {
  std::mutex lock;
  std::optional<int64_t> task;

  std::optional<int64_t> take() {
    std::lock_guard guard(lock);
    std::optional<int64_t> taken = task;
    task.reset();
    return taken;
  }
  void put(int64_t transfer) {
    std::lock_guard guard(lock);
    task = transfer;
  }
};

} // namespace quillbrook
