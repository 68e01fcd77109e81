#pragma once

// The request loop of one client connection: parse, answer the health
// endpoint and the errors itself, forward everything else and hand the
// finished exchange to the pipeline's recording thread before it reads the
// next request. Runs as one coroutine on the connection's event loop;
// expected failures are values, never exceptions.

#include "proxy/AsioConfig.h"
#include "proxy/ClientConnection.h"
#include "proxy/ParsedHTTPRequest.h"
#include "proxy/RequestBodyBudget.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillbrook {

class ReverseProxyServer;

class ProxyConnection {
public:
  // How long a lingering close waits for the client to finish sending.
  static constexpr std::chrono::seconds kLingerTimeout{2};

  ProxyConnection(ReverseProxyServer& server, std::shared_ptr<ClientConnection> connection,
                  std::shared_ptr<ActiveTaskBox> activeTaskBox);

  asio::awaitable<void> run();

private:
  // Gives false when the connection must not carry another request.
  // Takes `reservation` over, with the body it covers.
  asio::awaitable<bool> forwardRequest(ParsedHTTPRequest request, RequestBodyBudget::Reservation& reservation);
  // The next received bytes (at most 64 KiB); absent on error, end of stream
  // or when nothing arrives within `timeout`.
  asio::awaitable<std::optional<std::string>> receiveChunk(std::chrono::steady_clock::duration timeout);
  asio::awaitable<void> sendRaw(std::string_view bytes);
  // Shuts down sending and drains the client briefly, so it reads our last
  // answer instead of a reset.
  asio::awaitable<void> lingerAndClose();
  void armResetWatcher(const std::shared_ptr<bool>& armed);

  ReverseProxyServer& server_;
  std::shared_ptr<ClientConnection> connection_;
  std::shared_ptr<ActiveTaskBox> activeTaskBox_;
  bool peerClosed_ = false;
  char probe_ = 0; // the reset watcher's peek target
};

} // namespace quillbrook
