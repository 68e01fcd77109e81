#pragma once

// Relays one upstream response to the client while it arrives. The upstream
// client's callbacks produce (head, chunks, completion) into one ordered
// queue; the connection's coroutine, on the same event loop, drains it with
// gather writes, feeds the usage accumulator and returns the exchange's
// outcome. A slow client stops taking bytes once its queue passes
// kPauseAboveBytes (the upstream client pauses or holds the stream) and takes
// them again below kResumeBelowBytes. Once the upstream has failed, what is
// still written to the client has kCutOffWriteTimeout: a client that reads
// nothing cannot hold the cut-off, and its recording, open.

#include "analysis/ProviderKind.h"
#include "proxy/AsioConfig.h"
#include "proxy/ClientConnection.h"
#include "proxy/StreamOutcome.h"
#include "proxy/UpstreamClient.h"
#include "proxy/UsageExtractor.h"

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quillbrook {

// The relayed head and the framing decided from the upstream head.
struct RelayHead {
  int64_t statusCode = 0;
  std::string bytes;
  bool isBodyless = false;
  bool isChunked = false; // re-framed as chunked towards the client
  bool isSSE = false;
  bool closeAfterBody = false; // body delimited by closing (HTTP/1.0 client)
};

// requestHTTPVersion "HTTP/1.0" never gets chunked framing: the body is then
// relayed as is and the connection closes after it.
[[nodiscard]] RelayHead buildRelayHead(std::string_view requestMethod, std::string_view requestHTTPVersion,
                                       bool shouldCloseConnection, const UpstreamResponseHead& response);

class StreamTaskState final : public UpstreamTransferHandler, public std::enable_shared_from_this<StreamTaskState> {
public:
  static constexpr std::size_t kPauseAboveBytes = std::size_t{1} << 20;
  static constexpr std::size_t kResumeBelowBytes = std::size_t{256} << 10;
  static constexpr std::chrono::seconds kCutOffWriteTimeout{2};

  // `connection` must outlive the state's use by awaitOutcome().
  StreamTaskState(std::shared_ptr<ClientConnection> connection, UpstreamClient& client, std::string method,
                  std::string httpVersion, bool closeAfter, uint64_t startedNano, ProviderKind provider,
                  std::chrono::milliseconds cutOffWriteTimeout = kCutOffWriteTimeout);

  // Set once the transfer has been started, before awaitOutcome().
  void setTransfer(UpstreamClient::TransferID transfer) noexcept { transfer_ = transfer; }

  // Producer side (the upstream client's callbacks).
  void handleResponse(const UpstreamResponseHead& response) override;
  bool handleData(std::string_view data, uint64_t arrivalNano) override;
  void handleCompletion(const std::optional<UpstreamError>& error, uint64_t nowNano) override;
  void flush() override;

  // Consumer side: runs on the connection's strand, writes everything in
  // order and returns once the exchange is over. Called once.
  asio::awaitable<StreamOutcome> awaitOutcome();

  // After awaitOutcome(): the client connection must not carry another request.
  bool mustCloseConnection() const noexcept { return mustClose_; }

  const std::string requestMethod;
  const std::string requestHTTPVersion;
  const bool shouldCloseConnection;
  const uint64_t startNano;

private:
  enum class EventKind { head, data, completion };
  struct Event {
    EventKind kind = EventKind::data;
    std::string data;                   // body bytes
    RelayHead head;                     // head
    std::optional<UpstreamError> error; // completion
    std::optional<double> ttftMs;       // completion
    double latencyMs = 0;               // completion
  };

  // The consumer's coroutine, parked until the producer has events for it.
  struct ParkedConsumer {
    virtual ~ParkedConsumer() = default;
    virtual void resume() = 0;
  };
  template <typename Handler>
  struct ParkedHandler;
  // Parks the consumer until flush() hands it the queue.
  asio::awaitable<void> park();

  void push(Event event, std::size_t dataBytes);
  // Consumer side: from now on a write to the client ends at the deadline.
  void armCutOffDeadline();

  std::shared_ptr<ClientConnection> connection_;
  UpstreamClient& client_;
  std::optional<UpstreamClient::TransferID> transfer_;
  const std::chrono::milliseconds cutOffWriteTimeout_;

  std::mutex lock_;
  std::deque<Event> queue_;                // guarded by lock_
  std::size_t queuedBytes_ = 0;            // data bytes queued or being written; guarded by lock_
  bool paused_ = false;                    // guarded by lock_
  bool consumerParked_ = false;            // guarded by lock_
  std::unique_ptr<ParkedConsumer> parked_; // guarded by lock_
  bool writingToClient_ = false;           // guarded by lock_
  std::optional<uint64_t> firstChunkNano_; // producer only
  bool wakeDue_ = false;                   // producer only: the parked consumer awaits flush()
  bool completed_ = false;                 // producer only

  // Consumer only.
  UsageExtractor::StreamAccumulator accumulator_;
  RelayHead head_;
  bool headersSent_ = false;
  bool mustClose_ = false;
  std::optional<asio::steady_timer> cutOffTimer_;
  bool cutOffExpired_ = false;
  bool finished_ = false;
};

} // namespace quillbrook
