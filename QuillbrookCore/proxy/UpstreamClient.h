#pragma once

// The upstream HTTP client of one event loop: a libcurl multi handle driven
// by curl_multi_socket_action from the loop's io_context (curl's sockets and
// its timer are waited on there), so a request and its answer never change
// threads. Every callback of a transfer arrives on the loop's thread, in
// order (response head, data chunks, completion), so the handler of one
// transfer is never called concurrently.

#include "proxy/AsioConfig.h"
#include "proxy/RawHTTPHeaders.h"

#include <asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbrook {

struct UpstreamRequest {
  std::string url;
  std::string method;
  std::vector<HeaderPair> headers;                    // sent in order, repeats as separate lines
  std::shared_ptr<const std::string> body;            // null or empty: no body; shared with the recording
  std::chrono::milliseconds timeoutInterval{600'000}; // longest wait for more data
};

struct UpstreamResponseHead {
  int64_t statusCode = 0;
  // The final (non-1xx) head's lines as received, without lines that are
  // unsafe to relay (bare CR/LF/NUL, a name that is not a token).
  std::vector<HeaderPair> headers;
  // The body's Content-Encoding is one the client decodes: the data handed
  // over is the decoded body.
  bool contentDecoded = false;
};

struct UpstreamError {
  int curlCode = 0;
  std::string description;
  bool cancelled = false;
};

// Receives one transfer's events on the loop's thread.
class UpstreamTransferHandler {
public:
  virtual ~UpstreamTransferHandler() = default;
  virtual void handleResponse(const UpstreamResponseHead& head) = 0;
  // false: the bytes are not taken; they are delivered again after
  // UpstreamClient::resume(). A stream that shares its connection with
  // others is not paused (curl cannot pause one of them safely): its bytes
  // wait in the client, up to kMaxHeldStreamBytes.
  virtual bool handleData(std::string_view data, uint64_t arrivalNano) = 0;
  virtual void handleCompletion(const std::optional<UpstreamError>& error, uint64_t nowNano) = 0;
  // Ends a burst of events: called once after the callbacks of one round of
  // transfer work (and after the completion), so a handler can hand them on
  // with one wake-up instead of one per event.
  virtual void flush() {}
};

class UpstreamClient {
public:
  using TransferID = int64_t;

  // Connections per upstream host, pooled; HTTP/2 multiplexes beyond that.
  static constexpr long kMaxConnectionsPerHost = 64;
  // Whole-exchange limit.
  static constexpr std::chrono::milliseconds kResourceTimeout{1'800'000};
  // Answer bytes of one multiplexed stream held for a client that reads
  // slower than the upstream sends; past it the stream ends as failed.
  static constexpr std::size_t kMaxHeldStreamBytes = std::size_t{32} << 20;

  // Runs on `loop`; the loop must outlive the client. Only the destructor
  // must run while the loop is not running (or on its thread).
  // caFile: the certificates trusted for HTTPS upstreams instead of the
  // system's (empty: the system's); verification is always on.
  explicit UpstreamClient(asio::io_context& loop, std::string caFile = {});
  // Cancels every transfer (each gets its completion).
  ~UpstreamClient();
  UpstreamClient(const UpstreamClient&) = delete;
  UpstreamClient& operator=(const UpstreamClient&) = delete;

  // Every member below may be called from any thread; the work runs on the loop.

  // Starts a transfer; absent once the client has been invalidated. Called
  // on the loop's thread outside the client's own work, it sends the
  // request before it returns, and the handler may get its first events
  // (a completion, if the transfer cannot start) by then.
  [[nodiscard]] std::optional<TransferID> start(UpstreamRequest request,
                                                std::shared_ptr<UpstreamTransferHandler> handler);
  // Stops a running transfer; its handler gets the completion "cancelled".
  void cancel(TransferID transfer);
  // Continues a transfer paused by its handler.
  void resume(TransferID transfer);
  // Refuses new transfers and cancels every running one.
  void invalidateAndCancel();

  // The monotonic clock the transfer events are stamped with.
  static uint64_t monotonicNanos() noexcept;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace quillbrook
