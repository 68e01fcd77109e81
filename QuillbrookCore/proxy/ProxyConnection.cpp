#include "proxy/ProxyConnection.h"

#include "proxy/AsioTokens.h"
#include "proxy/HTTPRequestParser.h"
#include "proxy/HTTPResponses.h"
#include "proxy/LocalRequestPolicy.h"
#include "proxy/ProtocolText.h"
#include "proxy/RequestBodyBudget.h"
#include "proxy/ReverseProxyServer.h"
#include "proxy/StreamTaskState.h"
#include "proxy/UpstreamClient.h"
#include "support/Timestamp.h"

#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <sys/socket.h>

// Once a coroutine frame outgrows Asio's recycled blocks, GCC 12 sees the
// plain operator new inside Asio's frame allocator and the frame's own
// operator delete, and reports a mismatch: both sides are Asio's allocator.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace quillbrook {
namespace {

constexpr std::string_view kHealthTarget = "/_quillbrook/health";
constexpr std::size_t kReceiveLimit = 65536;
constexpr std::size_t kMaxBufferedRequestBytes =
    ReverseProxyServer::kMaxRequestBodyBytes + HTTPRequestParser::kMaxHeadBytes;

// The Content-Length a complete request head declares; absent when it has
// none or an unreadable one (the parser judges those).
std::optional<uint64_t> declaredContentLength(std::string_view head) {
  std::size_t lineStart = head.find("\r\n");
  while (lineStart != std::string_view::npos && lineStart + 2 < head.size()) {
    const std::size_t lineEnd = head.find("\r\n", lineStart + 2);
    const std::string_view line = head.substr(lineStart + 2, lineEnd - lineStart - 2);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && colon == 14) {
      std::string name(line.substr(0, colon));
      for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == "content-length") {
        std::string_view value = line.substr(colon + 1);
        // A list names one length (the parser refuses unequal ones): its first item.
        value = value.substr(0, value.find(','));
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
          value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
          value.remove_suffix(1);
        uint64_t length = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (ec == std::errc() && end == value.data() + value.size())
          return length;
        if (ec == std::errc::result_out_of_range)
          return UINT64_MAX;
        return std::nullopt;
      }
    }
    lineStart = lineEnd;
  }
  return std::nullopt;
}

// Every body the process buffers counts against one budget; a request that
// would pass it is turned away (and the client told when to retry) rather
// than letting concurrent uploads take the machine's memory.
std::string busyResponse() {
  return makeJSONErrorResponse(503, "The proxy is holding too many request bodies at once; retry shortly", true,
                               "Retry-After: 5\r\n");
}

std::string unknownRouteMessage(std::string_view target) {
  std::string message = "Unknown route '";
  message += target;
  message += "'. Expected /anthropic/*, /openai/*, /gemini/*, /openrouter/*, or /custom/<host>/*.";
  return message;
}

} // namespace

ProxyConnection::ProxyConnection(ReverseProxyServer& server, std::shared_ptr<ClientConnection> connection,
                                 std::shared_ptr<ActiveTaskBox> activeTaskBox)
    : server_(server), connection_(std::move(connection)), activeTaskBox_(std::move(activeTaskBox)) {}

asio::awaitable<void> ProxyConnection::run() {
  HTTPRequestParser parser;
  bool linger = false;
  // Bytes received for the request being parsed (a chunked body's payload
  // included), checked against the body limit.
  std::size_t requestBytes = 0;
  // The current request's bytes until its head is complete, to refuse a
  // declared body over the limit before it is sent (and before "100 Continue").
  std::string headPeek;
  bool headPeekDone = false;
  std::string lastChunk;
  std::optional<std::chrono::steady_clock::time_point> headDeadline;
  // The budget held for the current request's buffered bytes (and, once its
  // head declares a length, for the whole body); it goes with the body.
  RequestBodyBudget::Reservation reservation(server_.bodyBudget_);
  for (;;) {
    if (!headPeekDone) {
      if (const auto headEnd = headPeek.find("\r\n\r\n"); headEnd != std::string::npos) {
        headPeekDone = true;
        const auto declared = declaredContentLength(std::string_view(headPeek).substr(0, headEnd + 2));
        headPeek = std::string();
        if (declared && *declared > ReverseProxyServer::kMaxRequestBodyBytes) {
          co_await sendRaw(makeJSONErrorResponse(413, "Request body exceeds the 256 MiB limit", true));
          linger = true;
          break;
        }
        if (declared && !reservation.growTo(requestBytes + static_cast<std::size_t>(*declared))) {
          co_await sendRaw(busyResponse());
          linger = true;
          break;
        }
      } else if (headPeek.size() > HTTPRequestParser::kMaxHeadBytes) {
        headPeekDone = true; // the parser refuses the head
        headPeek = std::string();
      }
    }
    HTTPRequestParser::ParseState event = parser.nextEvent();
    if (ParsedHTTPRequest* request = event.completeRequest()) {
      headDeadline.reset();
      requestBytes = parser.bufferedBytes();
      headPeekDone = requestBytes > lastChunk.size(); // left-over bytes we no longer hold: skip the peek
      headPeek = headPeekDone ? std::string() : lastChunk.substr(lastChunk.size() - requestBytes);
      lastChunk = std::string(); // an idle connection keeps no buffer
      RequestBodyBudget::Reservation bodyReservation = std::move(reservation);
      reservation = RequestBodyBudget::Reservation(server_.bodyBudget_);
      (void)reservation.growTo(requestBytes); // a few pipelined bytes; the next receive checks again
      const bool close = request->shouldCloseAfterResponse;
      if (auto refused = LocalRequestPolicy::refusal(request->headers, server_.ownNames_)) {
        co_await sendRaw(makeJSONErrorResponse(403, *refused, true));
        linger = true;
        break;
      }
      if (request->target == kHealthTarget) {
        co_await sendRaw(makeHealthResponse(server_.port(), close, request->method != "HEAD"));
      } else if (!co_await forwardRequest(std::move(*request), bodyReservation)) {
        linger = !connection_->failed;
        break;
      }
      if (close) {
        linger = true;
        break;
      }
      continue;
    }
    if (const auto* invalid = event.invalidResult()) {
      co_await sendRaw(makeJSONErrorResponse(invalid->statusCode, invalid->message, true));
      linger = true;
      break;
    }
    if (event.isExpect100Continue()) {
      co_await sendRaw(kContinueResponse);
      continue;
    }

    if (requestBytes > kMaxBufferedRequestBytes) {
      co_await sendRaw(makeJSONErrorResponse(413, "Request body exceeds the 256 MiB limit", true));
      linger = true;
      break;
    }
    // Between requests the connection may idle (and make room for a new one
    // when the server is full); a head must be complete by its deadline,
    // however slowly its bytes trickle in; a body must keep progressing.
    const bool idle = !parser.hasPartialRequest();
    std::chrono::steady_clock::duration timeout = server_.idleConnectionTimeout_;
    if (!idle && !parser.isReadingBody()) {
      const auto now = std::chrono::steady_clock::now();
      if (!headDeadline)
        headDeadline = now + server_.requestHeadTimeout_;
      if (now >= *headDeadline)
        break;
      timeout = *headDeadline - now;
    } else if (!idle) {
      timeout = ReverseProxyServer::kStalledRequestTimeout;
    }
    if (idle)
      server_.enterIdle(connection_->connID);
    auto chunk = co_await receiveChunk(timeout);
    if (idle && !server_.leaveIdle(connection_->connID))
      break; // closed to admit another connection
    if (!chunk)
      break;
    requestBytes += chunk->size();
    if (!reservation.growTo(requestBytes)) {
      co_await sendRaw(busyResponse());
      linger = true;
      break;
    }
    if (!headPeekDone)
      headPeek.append(*chunk, 0, std::min(chunk->size(), HTTPRequestParser::kMaxHeadBytes + 4));
    parser.append(*chunk);
    lastChunk = std::move(*chunk);
  }

  if (linger && !connection_->failed && !peerClosed_) {
    co_await lingerAndClose();
  } else {
    std::error_code ec;
    connection_->socket.close(ec);
  }
}

asio::awaitable<std::optional<std::string>> ProxyConnection::receiveChunk(std::chrono::steady_clock::duration timeout) {
  auto& socket = connection_->socket;
  std::optional<asio::steady_timer> timer;
  // An expiry already queued when data arrived must not cancel later operations.
  auto waiting = std::make_shared<bool>(false);
  std::optional<std::string> result;
  for (;;) {
    // Read first: after a recording the next request is usually there already.
    // Into a per-thread buffer, so an idle connection holds none.
    thread_local std::array<char, kReceiveLimit> scratch;
    std::error_code ec;
    const std::size_t received = socket.read_some(asio::buffer(scratch), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      if (!timer) {
        timer.emplace(socket.get_executor());
        timer->expires_after(timeout);
        timer->async_wait([connection = connection_, waiting](std::error_code timerError) {
          if (!timerError && *waiting) {
            std::error_code ignored;
            connection->socket.cancel(ignored);
          }
        });
      }
      *waiting = true;
      auto [waitError] = co_await socket.async_wait(asio::socket_base::wait_read, asTuple);
      *waiting = false;
      if (waitError)
        break;
      continue;
    }
    if (ec == asio::error::eof)
      peerClosed_ = true;
    if (ec || received == 0)
      break;
    result.emplace(scratch.data(), received);
    break;
  }
  if (timer)
    timer->cancel();
  co_return result;
}

asio::awaitable<void> ProxyConnection::sendRaw(std::string_view bytes) {
  auto [ec, written] =
      co_await asio::async_write(connection_->socket, asio::buffer(bytes.data(), bytes.size()), asTuple);
  (void)written;
  if (ec)
    connection_->failed = true; // the next receive ends the connection
}

asio::awaitable<void> ProxyConnection::lingerAndClose() {
  auto& socket = connection_->socket;
  std::error_code ec;
  socket.shutdown(asio::socket_base::shutdown_send, ec);
  if (!ec) {
    asio::steady_timer timer(socket.get_executor());
    timer.expires_after(kLingerTimeout);
    timer.async_wait([connection = connection_](std::error_code timerError) {
      if (!timerError) {
        std::error_code ignored;
        connection->socket.cancel(ignored);
      }
    });
    std::size_t drained = 0;
    while (drained < kReceiveLimit * 16) {
      auto [waitError] = co_await socket.async_wait(asio::socket_base::wait_read, asTuple);
      if (waitError)
        break;
      thread_local std::array<char, 4096> sink;
      const std::size_t n = socket.read_some(asio::buffer(sink), ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again)
        continue;
      if (ec || n == 0)
        break;
      drained += n;
    }
    timer.cancel();
  }
  socket.close(ec);
}

void ProxyConnection::armResetWatcher(const std::shared_ptr<bool>& armed) {
  // Notices a client that goes away while it waits for its answer, without
  // reading (a pipelined request stays for the parser). An end of stream
  // counts like a reset: SDKs abort and Ctrl-C closes with a FIN, and the
  // provider would otherwise go on generating (and billing) for nobody.
  // A peeking receive rather than a readiness wait: the loop tries it at
  // once and again on each readiness, without re-registering the socket or
  // waking this handler for a readiness that left nothing to read.
  connection_->socket.async_receive(
      asio::buffer(&probe_, 1), MSG_PEEK,
      [this, armed, connection = connection_, box = activeTaskBox_](std::error_code ec, std::size_t peeked) {
        if (ec == asio::error::operation_aborted || !*armed)
          return;
        if (!ec && peeked > 0)
          return; // a pipelined request: leave it for the parser
        if (ec == asio::error::eof || (!ec && peeked == 0))
          peerClosed_ = true;
        connection->failed = true;
        if (auto task = box->take())
          connection->upstream.cancel(*task);
      });
}

asio::awaitable<bool> ProxyConnection::forwardRequest(ParsedHTTPRequest request,
                                                      RequestBodyBudget::Reservation& reservation) {
  auto route = server_.router_.resolve(request.target, request.headers, request.body);
  if (!route) {
    co_await sendRaw(makeJSONErrorResponse(404, unknownRouteMessage(request.target), request.shouldCloseAfterResponse));
    co_return !request.shouldCloseAfterResponse;
  }
  if (!protocoltext::isHTTPToken(request.method)) {
    co_await sendRaw(makeJSONErrorResponse(400, "Invalid HTTP method", true));
    co_return false;
  }

  // The body is moved, never copied, from here to the upstream transfer and
  // the recording; its budget is given back when the last of them lets go.
  struct BudgetedBody {
    std::string bytes;
    RequestBodyBudget::Reservation reservation;
  };
  auto held = std::make_shared<BudgetedBody>(BudgetedBody{std::move(request.body), std::move(reservation)});
  std::shared_ptr<const std::string> body(held, &held->bytes);
  held.reset();
  UpstreamRequest upstream;
  upstream.url = route->upstreamURL;
  upstream.method = request.method;
  upstream.headers = request.headers.forwardableUpstreamHeaders();
  upstream.body = body;

  UpstreamClient& client = connection_->upstream;
  auto state = std::make_shared<StreamTaskState>(connection_, client, request.method, request.httpVersion,
                                                 request.shouldCloseAfterResponse, UpstreamClient::monotonicNanos(),
                                                 route->provider);
  const Timestamp timestamp = timestamp::now();
  TraceAnalysisPipeline& pipeline = *server_.pipeline_;
  pipeline.beginExchange();
  const auto transfer = client.start(std::move(upstream), state);
  if (!transfer) {
    // The server is stopping: nothing goes upstream and the connection ends.
    pipeline.abandonExchange();
    co_return false;
  }
  state->setTransfer(*transfer);
  activeTaskBox_->put(*transfer);
  if (connection_->failed) {
    if (auto task = activeTaskBox_->take())
      client.cancel(*task);
  }

  auto watcherArmed = std::make_shared<bool>(true);
  armResetWatcher(watcherArmed);
  StreamOutcome outcome = co_await state->awaitOutcome();
  *watcherArmed = false;
  {
    std::error_code ec;
    connection_->socket.cancel(ec); // ends the watcher's wait; nothing else is pending now
  }
  activeTaskBox_->take();

  const bool keepOpen = !outcome.transportErrorDescription && !state->mustCloseConnection() && !connection_->failed;
  // The recording thread takes it from here, with the body (the transfer
  // has let go of it by now); the next request is read at once unless the
  // recording queue is full.
  TraceAnalysisPipeline::FinishedExchange finished;
  finished.provider = route->provider;
  finished.method = std::move(request.method);
  finished.sanitizedPath = std::move(route->sanitizedPath);
  finished.requestHeaders = std::move(request.headers);
  finished.requestBody = std::move(body);
  finished.outcome = std::move(outcome);
  finished.timestamp = timestamp;
  if (!pipeline.submit(std::move(finished))) {
    auto executor = connection_->socket.get_executor();
    auto room = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    pipeline.whenRoom([executor, room] { asio::post(executor, [room] { room->cancel(); }); });
    co_await room->async_wait(asTuple);
  }
  co_return keepOpen;
}

} // namespace quillbrook
