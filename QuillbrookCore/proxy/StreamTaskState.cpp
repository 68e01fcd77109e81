/*
 * Carries one upstream answer from the upstream callbacks to the client's socket. The handle
 * functions turn the head, the body chunks and the completion into events on a locked queue;
 * flush() then wakes the coroutine in awaitOutcome(), which takes everything queued, writes it as
 * one batch and returns the outcome once it meets the completion. The count of queued bytes links
 * the two sides: too many make handleData() refuse data, and the coroutine resumes the transfer
 * after writing. A failed client does not end the loop, which drains on until the completion.
 */
#include "proxy/StreamTaskState.h"

#include "proxy/AsioTokens.h"
#include "proxy/HTTPResponses.h"
#include "proxy/RawHTTPHeaders.h"

#include <asio/async_result.hpp>
#include <asio/buffer.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <charconv>
#include <vector>

namespace quillbrook {
namespace {

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// 24 characters hold any int64_t with its sign (at most 20), so the conversion cannot fail.
std::string decimal(int64_t value) {
  std::array<char, 24> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  (void)ec;
  return std::string(buffer.data(), end);
}

// The size is in hexadecimal: 26 bytes give "1a" and CRLF. A size of 0 would end the body, which
// is why handleData() queues no empty chunk.
std::string chunkSizeLine(std::size_t size) {
  std::array<char, 24> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), size, 16);
  (void)ec;
  std::string line(buffer.data(), end);
  line += "\r\n";
  return line;
}

// Drops the first `written` bytes of a gather list.
void dropWritten(std::vector<asio::const_buffer>& buffers, std::size_t written) {
  // With buffers of 5 and 10 bytes and 7 written, the first is removed and the second starts 2
  // bytes later.
  auto first = buffers.begin();
  while (first != buffers.end() && written >= first->size()) {
    written -= first->size();
    ++first;
  }
  if (first != buffers.end())
    *first += written;
  buffers.erase(buffers.begin(), first);
}

constexpr std::string_view kCRLF = "\r\n";
constexpr std::string_view kLastChunk = "0\r\n\r\n";

} // namespace

// Chooses how the client learns where the body ends: by the upstream's Content-Length, by chunked
// framing or by the closing of the connection. The result also tells awaitOutcome() how to frame
// the data that follows.
RelayHead buildRelayHead(std::string_view requestMethod, std::string_view requestHTTPVersion,
                         bool shouldCloseConnection, const UpstreamResponseHead& response) {
  RelayHead relay;
  const int64_t status = response.statusCode;
  relay.statusCode = status;
  relay.isBodyless = requestMethod == "HEAD" || status == 204 || status == 304 || (status >= 100 && status < 200);
  // A bodyless answer keeps its Content-Encoding: nothing was decoded.
  const bool decoded = response.contentDecoded && !relay.isBodyless;

  // Points into response.headers, so the list is only good during this call.
  std::vector<const HeaderPair*> kept;
  kept.reserve(response.headers.size());
  std::string contentType;
  bool hadLength = false;
  bool upstreamChunked = false;
  for (const auto& header : response.headers) {
    const std::string name = asciiLower(header.name);
    if (name == "content-type") {
      contentType = asciiLower(header.value);
    } else if (name == "content-encoding") {
      if (decoded)
        continue;
    } else if (name == "content-length") {
      hadLength = true;
    } else if (name == "transfer-encoding") {
      if (asciiLower(header.value).find("chunked") != std::string::npos)
        upstreamChunked = true;
    }
    // Comes after the checks above, so a header that is not relayed can still decide the framing.
    if (RawHTTPHeaders::isResponseHopByHopHeaderName(name))
      continue;
    kept.push_back(&header);
  }
  relay.isSSE = contentType.find("text/event-stream") != std::string::npos;

  // A bodyless answer's headers stay as they are (a HEAD answer's Content-Length
  // is relayed), and a body relayed byte for byte keeps the upstream Content-Length.
  const bool dropLength = !relay.isBodyless && !(hadLength && !upstreamChunked && !relay.isSSE && !decoded);
  // A compressed body of 500 bytes that was decoded has another length, so its Content-Length must
  // go. HTTP/1.0 has no chunked coding; there the close marks the end.
  if (dropLength) {
    if (requestHTTPVersion == "HTTP/1.0")
      relay.closeAfterBody = true;
    else
      relay.isChunked = true;
  }

  std::string& head = relay.bytes;
  head.reserve(256);
  head += "HTTP/1.1 ";
  head += decimal(status);
  head += ' ';
  head += httpReasonPhrase(status);
  head += kCRLF;
  for (const HeaderPair* header : kept) {
    if (dropLength && asciiLower(header->name) == "content-length")
      continue;
    head += header->name;
    head += ": ";
    head += header->value;
    head += kCRLF;
  }
  if (relay.isChunked)
    head += "Transfer-Encoding: chunked\r\n";
  head += (shouldCloseConnection || relay.closeAfterBody) ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
  head += kCRLF;
  return relay;
}

StreamTaskState::StreamTaskState(std::shared_ptr<ClientConnection> connection, UpstreamClient& client,
                                 std::string method, std::string httpVersion, bool closeAfter, uint64_t startedNano,
                                 ProviderKind provider, std::chrono::milliseconds cutOffWriteTimeout)
    : requestMethod(std::move(method)), requestHTTPVersion(std::move(httpVersion)), shouldCloseConnection(closeAfter),
      startNano(startedNano), connection_(std::move(connection)), client_(client),
      cutOffWriteTimeout_(cutOffWriteTimeout), accumulator_(provider) {}

// Hides the coroutine's handler type behind ParkedConsumer, so that a plain member can hold it.
// resume() moves the handler out and therefore works once.
template <typename Handler>
struct StreamTaskState::ParkedHandler final : ParkedConsumer {
  explicit ParkedHandler(Handler parkedHandler) : handler(std::move(parkedHandler)) {}
  // On the loop's own thread the consumer runs at once, inside the
  // producer's round: its write goes out without another turn of the loop.
  void resume() override {
    // Fetched before the handler is moved away in the next statement.
    auto executor = asio::get_associated_executor(handler);
    asio::dispatch(executor, std::move(handler));
  }
  Handler handler;
};

// Suspends the consumer until flush() resumes it. The queue is checked again under the same lock
// that stores the handler; otherwise an event pushed after the caller found the queue empty would
// wake nobody. It may return without an event, so the caller looks at the queue again.
asio::awaitable<void> StreamTaskState::park() {
  return asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this](auto handler) {
        using Handler = decltype(handler);
        std::unique_lock guard(lock_);
        if (!queue_.empty()) {
          guard.unlock();
          // Posted, because an asio handler must not run inside the function that starts its
          // operation.
          asio::post(std::move(handler));
          return;
        }
        parked_ = std::make_unique<ParkedHandler<Handler>>(std::move(handler));
        consumerParked_ = true;
      },
      asio::use_awaitable);
}

// Only queues the event and notes that a wake is due. Leaving the wake to flush() lets several
// events of one round go out in a single write. dataBytes is 0 for events without body data.
void StreamTaskState::push(Event event, std::size_t dataBytes) {
  std::lock_guard guard(lock_);
  queue_.push_back(std::move(event));
  queuedBytes_ += dataBytes;
  if (consumerParked_) {
    consumerParked_ = false;
    wakeDue_ = true;
  }
}

void StreamTaskState::flush() {
  if (!wakeDue_)
    return;
  wakeDue_ = false;
  std::unique_ptr<ParkedConsumer> parked;
  {
    std::lock_guard guard(lock_);
    // Taken under the lock but resumed outside it: the consumer may run at once and locks the same
    // mutex, which would deadlock.
    parked = std::move(parked_);
  }
  if (parked) {
    const auto self = shared_from_this(); // the consumer may let go of the state
    parked->resume();
  }
}

void StreamTaskState::handleResponse(const UpstreamResponseHead& response) {
  Event event;
  event.kind = EventKind::head;
  event.head = buildRelayHead(requestMethod, requestHTTPVersion, shouldCloseConnection, response);
  push(std::move(event), 0);
}

// Queues a copy of the chunk, or returns false to pause the transfer. The limit is tested before
// the chunk is added, so the queue can exceed it by one chunk.
bool StreamTaskState::handleData(std::string_view data, uint64_t arrivalNano) {
  if (data.empty())
    return true;
  {
    std::lock_guard guard(lock_);
    if (queuedBytes_ >= kPauseAboveBytes) {
      // Set under the same lock as the test, so the consumer cannot drain the queue in between and
      // miss that a resume is needed.
      paused_ = true;
      return false; // curl delivers these bytes again after resume
    }
  }
  if (!firstChunkNano_)
    firstChunkNano_ = arrivalNano;
  Event event;
  event.kind = EventKind::data;
  event.data.assign(data.data(), data.size());
  push(std::move(event), data.size());
  return true;
}

// Queues the final event with its timings; only the first call counts. ttftMs stays empty when no
// body byte came.
void StreamTaskState::handleCompletion(const std::optional<UpstreamError>& error, uint64_t nowNano) {
  if (completed_)
    return;
  completed_ = true;
  Event event;
  event.kind = EventKind::completion;
  event.error = error;
  if (firstChunkNano_)
    event.ttftMs = static_cast<double>(*firstChunkNano_ - startNano) / 1'000'000.0;
  // The values are unsigned, so an end before the start would wrap to a huge number; it gives 0
  // instead. 2,500,000 ns are 2.5 ms.
  event.latencyMs = nowNano >= startNano ? static_cast<double>(nowNano - startNano) / 1'000'000.0 : 0.0;
  const bool failed = error.has_value();
  push(std::move(event), 0);
  // A write in progress gets its deadline now; a batch taken later arms it itself.
  bool writing = false;
  if (failed) {
    std::lock_guard guard(lock_);
    writing = writingToClient_;
  }
  if (writing)
    asio::post(connection_->socket.get_executor(), [self = shared_from_this()] { self->armCutOffDeadline(); });
}

// Starts the time limit for writing what is left after an upstream failure. Both
// handleCompletion() and awaitOutcome() may ask for it; the first call sets the deadline and later
// ones do not extend it. After the outcome is settled it does nothing.
void StreamTaskState::armCutOffDeadline() {
  if (cutOffTimer_ || finished_)
    return;
  cutOffTimer_.emplace(connection_->socket.get_executor());
  cutOffTimer_->expires_after(cutOffWriteTimeout_);
  cutOffTimer_->async_wait([self = shared_from_this()](std::error_code ec) {
    if (ec)
      return;
    // Kept as a flag, since no write may be running now; awaitOutcome() then skips the next one.
    self->cutOffExpired_ = true;
    bool writing = false;
    {
      std::lock_guard guard(self->lock_);
      writing = self->writingToClient_;
    }
    if (writing) {
      std::error_code ignored;
      // Makes the pending async_write end with an error, which awaitOutcome() treats as a failed
      // client.
      self->connection_->socket.cancel(ignored);
    }
  });
}

asio::awaitable<StreamOutcome> StreamTaskState::awaitOutcome() {
  auto& socket = connection_->socket;
  bool clientFailed = connection_->failed.load();
  for (;;) {
    std::deque<Event> batch;
    {
      std::lock_guard guard(lock_);
      // Takes the whole queue at once, so the lock is not held while writing.
      batch.swap(queue_);
    }
    if (batch.empty()) {
      co_await park();
      continue;
    }

    // One gather write per batch: head, then per chunk its size line, data and CRLF.
    std::vector<asio::const_buffer> buffers;
    // At most three buffers per data event, and one more for the last chunk or the error answer.
    buffers.reserve(batch.size() * 3 + 1);
    // A deque, because adding to its end leaves the earlier strings in place; the buffers point
    // into them.
    std::deque<std::string> frames;
    std::size_t dataBytes = 0;
    std::optional<Event> completion;
    // By reference: the buffers point at the data inside batch, which must live until the write
    // has ended.
    for (auto& event : batch) {
      switch (event.kind) {
      case EventKind::head:
        head_ = std::move(event.head);
        // Set even when the client has failed, so the outcome still carries the upstream's status.
        headersSent_ = true;
        buffers.emplace_back(asio::buffer(head_.bytes));
        break;
      case EventKind::data:
        dataBytes += event.data.size();
        accumulator_.feed(event.data, head_.isSSE);
        if (head_.isBodyless)
          break;
        if (head_.isChunked) {
          frames.push_back(chunkSizeLine(event.data.size()));
          buffers.emplace_back(asio::buffer(frames.back()));
          buffers.emplace_back(asio::buffer(event.data));
          buffers.push_back(asio::buffer(kCRLF.data(), kCRLF.size()));
        } else {
          buffers.emplace_back(asio::buffer(event.data));
        }
        break;
      case EventKind::completion:
        completion = std::move(event);
        break;
      }
    }

    if (completion) {
      if (completion->error) {
        mustClose_ = true;
        if (!headersSent_) {
          frames.push_back(makeJSONErrorResponse(502, "Upstream error: " + completion->error->description, true));
          buffers.emplace_back(asio::buffer(frames.back()));
        }
        // After the head nothing more is written: the cut-off shows when the connection closes.
      } else if (headersSent_ && head_.isChunked && !head_.isBodyless) {
        // Sent only after a complete body, so a client can tell a cut-off chunked answer from a
        // finished one.
        buffers.push_back(asio::buffer(kLastChunk.data(), kLastChunk.size()));
      }
      if (head_.closeAfterBody)
        mustClose_ = true;
      // The client gets what arrived before the failure if it takes it in time.
      if (completion->error)
        armCutOffDeadline();
    }

    if (!clientFailed && cutOffExpired_) {
      clientFailed = true;
      connection_->failed = true;
      mustClose_ = true;
    }
    if (!clientFailed && !buffers.empty()) {
      // Most batches fit in the socket's send buffer: written at once, without
      // waiting for a turn of the loop; what does not fit is written as the
      // client takes it.
      std::error_code ec;
      // On a blocking socket the direct write would hold up the whole loop, so it is left to the
      // asynchronous one.
      if (socket.non_blocking()) {
        const std::size_t written = asio::write(socket, buffers, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
          // A full send buffer is no failure; the rest goes to async_write below.
          ec.clear();
          dropWritten(buffers, written);
        } else if (!ec) {
          buffers.clear();
        }
      }
      if (!ec && !buffers.empty()) {
        {
          // The flag covers exactly the wait below. handleCompletion() reads it to decide on a
          // deadline, and the timer to decide on cancelling.
          std::lock_guard guard(lock_);
          writingToClient_ = true;
        }
        auto [writeError, written] = co_await asio::async_write(socket, buffers, asTuple);
        {
          std::lock_guard guard(lock_);
          writingToClient_ = false;
        }
        (void)written;
        ec = writeError;
      }
      if (ec) {
        clientFailed = true;
        connection_->failed = true;
        mustClose_ = true;
        // Keep draining until the completion arrives so the exchange is still recorded.
        if (!completion && transfer_)
          client_.cancel(*transfer_);
      }
    }

    bool resume = false;
    {
      std::lock_guard guard(lock_);
      // The bytes are released only after the write, so a slow client fills the queue and pauses
      // the transfer. With a failed client they are released without a write, and draining goes
      // on.
      queuedBytes_ -= dataBytes;
      if (paused_ && queuedBytes_ < kResumeBelowBytes) {
        paused_ = false;
        resume = true;
      }
    }
    if (resume && !completion && transfer_)
      client_.resume(*transfer_);

    if (completion) {
      finished_ = true;
      if (cutOffTimer_)
        cutOffTimer_->cancel();
      StreamOutcome outcome;
      outcome.headersSent = headersSent_;
      // An upstream 200 that breaks off midway is recorded as 502, with headersSent still true.
      outcome.statusCode = (headersSent_ && !completion->error) ? head_.statusCode : 502;
      outcome.isSSE = head_.isSSE;
      outcome.ttftMs = completion->ttftMs;
      outcome.latencyMs = completion->latencyMs;
      // An event stream's events were read as they came; a plain body is
      // parsed by the recording thread.
      if (head_.isSSE || accumulator_.hasGivenUp())
        outcome.usage = accumulator_.finalize(head_.isSSE);
      else
        outcome.unreadUsage.emplace(std::move(accumulator_));
      if (completion->error)
        outcome.transportErrorDescription = completion->error->description;
      co_return outcome;
    }
  }
}

} // namespace quillbrook
