#pragma once

// The upstream HTTP client: one libcurl multi handle driven by a thread of its
// own. Every callback of a transfer arrives on that thread, in order
// (response head, data chunks, completion), so the handler of one transfer is
// never called concurrently.

#include "proxy/RawHTTPHeaders.h"

#include <chrono>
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

// Receives one transfer's events on the client thread.
class UpstreamTransferHandler {
public:
  virtual ~UpstreamTransferHandler() = default;
  virtual void handleResponse(const UpstreamResponseHead& head) = 0;
  // false: the bytes are not taken; the transfer pauses and delivers the same
  // bytes again after UpstreamClient::resume().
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

  UpstreamClient();
  // Cancels every transfer (each gets its completion) and joins the thread.
  ~UpstreamClient();
  UpstreamClient(const UpstreamClient&) = delete;
  UpstreamClient& operator=(const UpstreamClient&) = delete;

  // Starts a transfer; absent once the client has been invalidated.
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
