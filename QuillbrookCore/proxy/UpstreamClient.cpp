#include "proxy/UpstreamClient.h"

#include "proxy/ProtocolText.h"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <curl/curl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <poll.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace quillbrook {
namespace {

bool hasLineBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string_view trimOWS(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Codings this libcurl decodes when asked to (CURLOPT_ACCEPT_ENCODING "").
bool isDecodableCoding(std::string_view coding) {
  static const bool hasZlib = (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_LIBZ) != 0;
  static const bool hasBrotli = (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_BROTLI) != 0;
  static const bool hasZstd = (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_ZSTD) != 0;
  const std::string name = asciiLower(trimOWS(coding));
  if (name == "identity")
    return true;
  if (name == "gzip" || name == "x-gzip" || name == "deflate")
    return hasZlib;
  if (name == "br")
    return hasBrotli;
  if (name == "zstd")
    return hasZstd;
  return false;
}

bool contentCodingDecoded(const std::vector<HeaderPair>& headers) {
  bool any = false;
  for (const auto& header : headers) {
    if (!protocoltext::equalsLowercasedASCII(header.name, "content-encoding"))
      continue;
    std::string_view rest = header.value;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      const std::string_view piece = rest.substr(0, comma);
      if (!trimOWS(piece).empty()) {
        if (!isDecodableCoding(piece))
          return false;
        any = true;
      }
      if (comma == std::string_view::npos)
        break;
      rest.remove_prefix(comma + 1);
    }
  }
  return any;
}

// Loopback targets never go through an environment proxy; the user's own
// NO_PROXY entries still apply.
std::string noProxyList() {
  const char* fromEnv = std::getenv("no_proxy");
  if (fromEnv == nullptr || *fromEnv == '\0')
    fromEnv = std::getenv("NO_PROXY");
  std::string list = fromEnv != nullptr ? std::string(fromEnv) : std::string();
  if (trimOWS(list) == "*")
    return "*";
  if (!list.empty())
    list += ',';
  list += "localhost,127.0.0.0/8,::1";
  return list;
}

bool isHTTPS(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  return url.size() >= scheme.size() && protocoltext::equalsLowercasedASCII(url.substr(0, scheme.size()), scheme);
}

std::string heldTooLongDescription() {
  return "The client read the answer too slowly: more than " +
         std::to_string(UpstreamClient::kMaxHeldStreamBytes >> 20) + " MiB of it waited for the client";
}

// Reset easy handles kept for reuse by one client.
constexpr std::size_t kMaxIdleEasyHandles = 64;

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

} // namespace

struct UpstreamClient::Impl {
  struct Transfer {
    TransferID id = 0;
    UpstreamRequest request;
    std::shared_ptr<UpstreamTransferHandler> handler;
    CURL* easy = nullptr;
    // The request's header lines, NUL-terminated one after another, and the
    // list curl reads them through: two allocations for the whole head.
    std::string headerLines;
    std::vector<curl_slist> headerList;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // The head being received; a 1xx head is discarded when it ends.
    int64_t pendingStatus = 0;
    std::vector<HeaderPair> pendingHeaders;
    bool headDelivered = false;
    // The status line said HTTP/2 or later: known before the first body
    // byte, where curl's own version figure may not be set yet.
    bool statusLineMultiplexed = false;
    bool added = false;
    bool touched = false; // got events in this round; flushed at its end
    std::vector<TransferID>* touchedList = nullptr;
    // A multiplexed stream's bytes the handler has not taken yet, in order.
    std::deque<std::string> held;
    std::size_t heldBytes = 0;
    bool heldOverflow = false;
    // The transfer ended while bytes were held: completed once they are taken.
    std::optional<std::optional<UpstreamError>> deferredCompletion;

    void touch() {
      if (!touched) {
        touched = true;
        touchedList->push_back(id);
      }
    }

    bool isMultiplexed() const {
      if (statusLineMultiplexed)
        return true;
      long version = 0;
      curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
      return version >= CURL_HTTP_VERSION_2_0;
    }

    ~Transfer() {
      if (easy != nullptr)
        curl_easy_cleanup(easy);
    }
  };

  // A socket of curl's, waited on by the loop. curl owns the descriptor: it
  // is released, never closed, here. A connection's socket stays registered
  // with the loop while curl keeps the connection for reuse, so a request on
  // a pooled connection costs no reactor registration.
  struct WatchedSocket {
    WatchedSocket(asio::io_context& loop, curl_socket_t fd) : descriptor(loop, fd) {}
    ~WatchedSocket() {
      std::error_code ec;
      descriptor.cancel(ec);
      (void)descriptor.release();
    }
    WatchedSocket(const WatchedSocket&) = delete;
    WatchedSocket& operator=(const WatchedSocket&) = delete;

    asio::posix::stream_descriptor descriptor;
    int wanted = 0; // CURL_POLL_IN / CURL_POLL_OUT bits
    bool readWaiting = false;
    bool writeWaiting = false;
    // A read readiness was taken, and curl may have left bytes unread: the
    // next read wait checks before it waits for an edge.
    bool readEdgeTaken = false;
    // Waits of an earlier generation were cancelled and do nothing.
    uint64_t generation = 0;
  };

  asio::io_context& loop;
  const std::string caFile;
  CURLM* multi = nullptr;
  // curl's timer. curl moves its deadline several times per transfer; the
  // loop's timer is re-armed only when curl wants to be called earlier than
  // it would fire (a wait that fires early re-arms for the real deadline),
  // and "call now" is a post, not a timer.
  asio::steady_timer timer;
  std::optional<std::chrono::steady_clock::time_point> curlDeadline;
  std::optional<std::chrono::steady_clock::time_point> timerExpiry; // while a wait is pending
  uint64_t timerGeneration = 0; // an expiry already queued when the timer was re-armed does nothing
  bool timeoutPosted = false;
  bool adding = false;          // inside curl_multi_add_handle
  bool timeoutAfterAdd = false; // curl asked for "now" while a transfer was added
  // Lets posted work see that the client is gone.
  std::shared_ptr<Impl*> aliveToken = std::make_shared<Impl*>(this);
  // Easy handles of finished transfers, reset: curl keeps their buffers, and
  // the connections and DNS entries stay with the multi handle.
  std::vector<CURL*> idleEasyHandles;
  std::string noProxy = noProxyList();
  std::atomic<bool> invalidated{false};
  std::atomic<TransferID> nextID{1};
  // Loop thread only.
  std::unordered_map<TransferID, std::unique_ptr<Transfer>> transfers;
  std::unordered_map<curl_socket_t, std::shared_ptr<WatchedSocket>> sockets;
  // The connection sockets opened here; curl closes them through onCloseSocket.
  std::unordered_set<curl_socket_t> ownSockets;
  std::vector<TransferID> touched;
  bool shuttingDown = false;
  // Inside curl work or a handler called from it: a transfer started now
  // waits for its own turn of the loop instead of re-entering curl.
  int workDepth = 0;
  struct WorkScope {
    explicit WorkScope(Impl& impl) : owner(impl) { ++owner.workDepth; }
    ~WorkScope() { --owner.workDepth; }
    WorkScope(const WorkScope&) = delete;
    WorkScope& operator=(const WorkScope&) = delete;
    Impl& owner;
  };

  Impl(asio::io_context& eventLoop, std::string trustedCAFile)
      : loop(eventLoop), caFile(std::move(trustedCAFile)), timer(eventLoop) {
    static CurlGlobal global;
    multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, long{CURLPIPE_MULTIPLEX});
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxConnectionsPerHost);
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 256L);
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Impl::onSocket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Impl::onTimer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
  }

  ~Impl() {
    shuttingDown = true;
    aliveToken.reset();
    try {
      cancelAll();
      timer.cancel();
    } catch (...) {
      // A handler that cannot take its completion now has nobody waiting.
    }
    curl_multi_cleanup(multi); // closes the pooled connections through onCloseSocket
    sockets.clear();
    for (CURL* easy : idleEasyHandles)
      curl_easy_cleanup(easy);
  }

  // curl wants `fd` watched for `what` (or no longer watched).
  static int onSocket(CURL*, curl_socket_t fd, int what, void* userData, void*) {
    auto* self = static_cast<Impl*>(userData);
    if (what == CURL_POLL_REMOVE) {
      auto found = self->sockets.find(fd);
      if (found == self->sockets.end())
        return 0;
      if (!self->ownSockets.contains(fd)) {
        // Not one of the connections (curl closes it without telling):
        // its descriptor number may come back as another socket.
        self->sockets.erase(found);
        return 0;
      }
      // curl keeps the connection for reuse: stop waiting, stay registered.
      // Before it reuses it, curl checks that nothing arrived meanwhile.
      WatchedSocket& entry = *found->second;
      entry.wanted = 0;
      entry.readWaiting = false;
      entry.writeWaiting = false;
      entry.readEdgeTaken = false;
      ++entry.generation;
      std::error_code ec;
      entry.descriptor.cancel(ec);
      return 0;
    }
    auto& entry = self->sockets[fd];
    if (!entry) {
      try {
        entry = std::make_shared<WatchedSocket>(self->loop, fd);
      } catch (const std::system_error&) {
        self->sockets.erase(fd);
        return -1; // curl fails the transfer
      }
    }
    entry->wanted = what;
    self->arm(fd, entry);
    return 0;
  }

  static int onTimer(CURLM*, long timeoutMs, void* userData) {
    auto* self = static_cast<Impl*>(userData);
    if (timeoutMs < 0) {
      self->curlDeadline.reset(); // a pending wait finds nothing due
      return 0;
    }
    const auto now = std::chrono::steady_clock::now();
    self->curlDeadline = now + std::chrono::milliseconds(timeoutMs);
    if (timeoutMs == 0) {
      if (self->adding)
        self->timeoutAfterAdd = true;
      else
        self->postTimeout();
      return 0;
    }
    self->armTimer();
    return 0;
  }

  void postTimeout() {
    if (timeoutPosted)
      return;
    timeoutPosted = true;
    asio::post(loop, [weak = std::weak_ptr<Impl*>(aliveToken)] {
      if (auto alive = weak.lock()) {
        Impl& impl = **alive;
        impl.timeoutPosted = false;
        impl.timeoutIfDue();
      }
    });
  }

  void armTimer() {
    if (!curlDeadline || (timerExpiry && *timerExpiry <= *curlDeadline))
      return;
    timerExpiry = *curlDeadline;
    const uint64_t generation = ++timerGeneration;
    timer.expires_at(*curlDeadline); // a pending wait ends as aborted
    timer.async_wait([this, generation](std::error_code ec) {
      if (ec || generation != timerGeneration)
        return;
      timerExpiry.reset();
      timeoutIfDue();
    });
  }

  void timeoutIfDue() {
    if (!curlDeadline)
      return;
    if (std::chrono::steady_clock::now() < *curlDeadline) {
      armTimer(); // woke early for a deadline that moved later
      return;
    }
    act(CURL_SOCKET_TIMEOUT, 0);
  }

  static curl_socket_t onOpenSocket(void* userData, curlsocktype, curl_sockaddr* address) {
    auto* self = static_cast<Impl*>(userData);
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0)
      return CURL_SOCKET_BAD;
    try {
      self->ownSockets.insert(fd);
    } catch (...) {
      ::close(fd);
      return CURL_SOCKET_BAD;
    }
    return fd;
  }

  static int onCloseSocket(void* userData, curl_socket_t fd) {
    auto* self = static_cast<Impl*>(userData);
    self->sockets.erase(fd); // releases the descriptor from the loop first
    self->ownSockets.erase(fd);
    return ::close(fd);
  }

  static bool readyNow(curl_socket_t fd, short events) {
    pollfd probe{fd, events, 0};
    return ::poll(&probe, 1, 0) > 0 && (probe.revents & (events | POLLERR | POLLHUP)) != 0;
  }

  // Waits for what curl wants of `fd`. The loop's waits report edges, and
  // curl may leave bytes unread in one pass: after a read readiness was
  // taken, a socket still ready is acted on again at once instead of
  // waiting for an edge that will not come.
  void arm(curl_socket_t fd, const std::shared_ptr<WatchedSocket>& entry) {
    std::weak_ptr<WatchedSocket> weak = entry;
    const uint64_t generation = entry->generation;
    if ((entry->wanted & CURL_POLL_IN) != 0 && !entry->readWaiting) {
      entry->readWaiting = true;
      auto onReady = [this, fd, weak, generation](std::error_code ec) {
        auto watched = weak.lock();
        if (!watched || watched->generation != generation)
          return;
        watched->readWaiting = false;
        if (ec == asio::error::operation_aborted)
          return;
        watched->readEdgeTaken = true;
        act(fd, CURL_CSELECT_IN);
      };
      if (entry->readEdgeTaken && readyNow(fd, POLLIN))
        asio::post(loop, [onReady] { onReady(std::error_code()); });
      else
        entry->descriptor.async_wait(asio::posix::stream_descriptor::wait_read, onReady);
    }
    if ((entry->wanted & CURL_POLL_OUT) != 0 && !entry->writeWaiting) {
      entry->writeWaiting = true;
      entry->descriptor.async_wait(asio::posix::stream_descriptor::wait_write,
                                   [this, fd, weak, generation](std::error_code ec) {
                                     auto watched = weak.lock();
                                     if (!watched || watched->generation != generation)
                                       return;
                                     watched->writeWaiting = false;
                                     if (ec != asio::error::operation_aborted)
                                       act(fd, CURL_CSELECT_OUT);
                                   });
    }
  }

  void act(curl_socket_t fd, int events) {
    const WorkScope scope(*this);
    int running = 0;
    curl_multi_socket_action(multi, fd, events, &running);
    collectFinished();
    flushTouched();
    if (fd == CURL_SOCKET_TIMEOUT)
      return;
    if (auto found = sockets.find(fd); found != sockets.end()) {
      auto entry = found->second;
      arm(fd, entry);
    }
  }

  void collectFinished() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE)
        continue;
      Transfer* transfer = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
      const CURLcode result = message->data.result;
      std::optional<UpstreamError> error;
      if (transfer->heldOverflow) {
        error = UpstreamError{static_cast<int>(result), heldTooLongDescription(), false};
      } else if (result != CURLE_OK) {
        std::string description = transfer->errorBuffer[0] != '\0' ? std::string(transfer->errorBuffer)
                                                                   : std::string(curl_easy_strerror(result));
        error = UpstreamError{static_cast<int>(result), std::move(description), false};
      }
      if (!transfer->held.empty() && !error) {
        // The client still reads: complete once it has taken the rest.
        curl_multi_remove_handle(multi, transfer->easy); // invalidates `message`
        transfer->added = false;
        transfer->deferredCompletion = std::move(error);
        continue;
      }
      finish(transfer->id, std::move(error)); // invalidates `message`
    }
  }

  static size_t onHeader(char* buffer, size_t size, size_t count, void* userData) {
    auto* transfer = static_cast<Transfer*>(userData);
    const size_t length = size * count;
    if (transfer->headDelivered)
      return length; // trailers
    std::string_view line(buffer, length);
    if (line.ends_with("\r\n")) {
      line.remove_suffix(2);
    } else if (line.ends_with('\n')) {
      line.remove_suffix(1);
    }

    if (line.starts_with("HTTP/")) {
      transfer->statusLineMultiplexed = line.size() > 5 && line[5] >= '2' && line[5] <= '9';
      transfer->pendingHeaders.clear();
      transfer->pendingStatus = 0;
      const auto space = line.find(' ');
      if (space != std::string_view::npos) {
        int64_t status = 0;
        size_t i = space + 1;
        for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && status < 1000; ++i) {
          status = status * 10 + (line[i] - '0');
        }
        transfer->pendingStatus = status;
      }
      return length;
    }

    if (line.empty()) {
      const int64_t status = transfer->pendingStatus;
      if (status >= 100 && status < 200 && status != 101) {
        transfer->pendingHeaders.clear(); // interim answer: wait for the final head
        return length;
      }
      UpstreamResponseHead head;
      head.statusCode = status;
      head.headers = std::move(transfer->pendingHeaders);
      head.contentDecoded = contentCodingDecoded(head.headers);
      transfer->headDelivered = true;
      transfer->handler->handleResponse(head);
      transfer->touch();
      return length;
    }

    // A folded continuation, a line with a stray CR/LF/NUL or a name that is
    // not a token could split or smuggle lines towards the client.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || hasLineBreakOrNul(line))
      return length;
    const std::string_view name = line.substr(0, colon);
    if (!protocoltext::isHTTPToken(name))
      return length;
    transfer->pendingHeaders.push_back(HeaderPair{std::string(name), std::string(trimOWS(line.substr(colon + 1)))});
    return length;
  }

  static size_t onData(char* buffer, size_t size, size_t count, void* userData) {
    auto* transfer = static_cast<Transfer*>(userData);
    const size_t length = size * count;
    if (length == 0)
      return 0;
    if (transfer->held.empty()) {
      if (transfer->handler->handleData(std::string_view(buffer, length), monotonicNanos())) {
        transfer->touch();
        return length;
      }
      if (!transfer->isMultiplexed())
        return CURL_WRITEFUNC_PAUSE; // curl delivers these bytes again after resume()
    }
    // Pausing one stream of a shared connection stalls or resets it: hold
    // its bytes instead, within a bound.
    if (transfer->heldBytes + length > kMaxHeldStreamBytes) {
      transfer->heldOverflow = true;
      return 0; // fails the transfer; only this stream ends
    }
    transfer->held.emplace_back(buffer, length);
    transfer->heldBytes += length;
    return length;
  }

  // Hands held bytes to the handler while it takes them.
  void deliverHeld(Transfer& transfer) {
    while (!transfer.held.empty()) {
      std::string& front = transfer.held.front();
      if (!transfer.handler->handleData(front, monotonicNanos()))
        return;
      transfer.heldBytes -= front.size();
      transfer.held.pop_front();
      transfer.touch();
    }
  }

  bool configure(Transfer& transfer) {
    CURL* easy = nullptr;
    if (!idleEasyHandles.empty()) {
      easy = idleEasyHandles.back();
      idleEasyHandles.pop_back();
    } else {
      easy = curl_easy_init();
    }
    if (easy == nullptr)
      return false;
    transfer.easy = easy;
    const UpstreamRequest& request = transfer.request;

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_2TLS});
    // Waiting for a connection to multiplex on only pays where one can be
    // multiplexed; elsewhere it queues every request behind the slowest.
    if (isHTTPS(request.url))
      curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, ""); // decode every coding curl knows
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // a 3xx reaches the client as is
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxy.c_str());
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.empty())
      curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Impl::onOpenSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Impl::onCloseSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
    const long idleSeconds = std::max<long>(1, static_cast<long>(request.timeoutInterval.count() / 1000));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, idleSeconds);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeoutInterval.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(kResourceTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.errorBuffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::onData);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);

    bool hasContentType = false;
    bool hasAccept = false;
    std::string& lines = transfer.headerLines;
    std::size_t lineCount = 0;
    std::size_t length = 0;
    for (const auto& header : request.headers)
      length += header.name.size() + header.value.size() + 3;
    lines.reserve(length + 48);
    auto append = [&lines, &lineCount](std::string_view name, std::string_view separator, std::string_view value) {
      lines.append(name).append(separator).append(value).push_back('\0');
      ++lineCount;
    };
    for (const auto& header : request.headers) {
      // A header that would split the upstream request's lines is not sent.
      if (!protocoltext::isHTTPToken(header.name) || hasLineBreakOrNul(header.value))
        continue;
      // The body reaches the client decoded either way, and an answer in a
      // coding this client cannot decode would fail the transfer: offer the
      // upstream only the codings decoded here (CURLOPT_ACCEPT_ENCODING).
      if (protocoltext::equalsLowercasedASCII(header.name, "accept-encoding"))
        continue;
      if (protocoltext::equalsLowercasedASCII(header.name, "content-type"))
        hasContentType = true;
      if (protocoltext::equalsLowercasedASCII(header.name, "accept"))
        hasAccept = true;
      if (header.value.empty()) {
        append(header.name, ";", {}); // curl's form for an empty value
      } else {
        append(header.name, ": ", header.value);
      }
    }
    static const std::string kNoBody;
    const std::string& body = request.body ? *request.body : kNoBody;
    const bool hasBody = !body.empty() && request.method != "HEAD";
    // Methods that carry a body announce even an empty one.
    const bool bodyMethod = request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
    if ((hasBody || bodyMethod) && !hasContentType)
      append("Content-Type:", {}, {}); // no form-encoded default
    if (!hasAccept)
      append("Accept:", {}, {}); // curl would add "Accept: */*" of its own
    append("Expect:", {}, {});
    // Linked once the lines no longer move; curl only reads the list.
    transfer.headerList.resize(lineCount);
    char* line = lines.data();
    for (std::size_t i = 0; i < lineCount; ++i) {
      transfer.headerList[i].data = line;
      transfer.headerList[i].next = i + 1 < lineCount ? &transfer.headerList[i + 1] : nullptr;
      line += std::strlen(line) + 1;
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headerList.data());

    if (request.method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.method == "GET" && !hasBody) {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
      if (request.method != "POST") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      }
      if (hasBody || bodyMethod) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
      }
    }
    return true;
  }

  // Removes a transfer and hands its handler the completion.
  void finish(TransferID id, std::optional<UpstreamError> error) {
    auto found = transfers.find(id);
    if (found == transfers.end())
      return;
    std::unique_ptr<Transfer> transfer = std::move(found->second);
    transfers.erase(found);
    if (!error && !transfer->headDelivered) {
      error = UpstreamError{CURLE_GOT_NOTHING, "Upstream closed the connection without a response", false};
    }
    // The handler first: the answer's last bytes go to the client before
    // the easy handle is taken out and reset for the next transfer.
    {
      const WorkScope scope(*this);
      transfer->handler->handleCompletion(error, monotonicNanos());
      transfer->handler->flush();
    }
    if (transfer->added)
      curl_multi_remove_handle(multi, transfer->easy);
    recycle(*transfer);
  }

  // Keeps the easy handle of a transfer that is out of the multi handle for
  // the next one.
  void recycle(Transfer& transfer) {
    if (transfer.easy == nullptr || shuttingDown || idleEasyHandles.size() >= kMaxIdleEasyHandles)
      return; // the transfer cleans it up
    curl_easy_reset(transfer.easy);
    try {
      idleEasyHandles.push_back(transfer.easy);
    } catch (const std::bad_alloc&) {
      return;
    }
    transfer.easy = nullptr;
  }

  void flushTouched() {
    for (TransferID id : touched) {
      auto found = transfers.find(id);
      if (found == transfers.end())
        continue; // completed: flushed already
      found->second->touched = false;
      found->second->handler->flush();
    }
    touched.clear();
  }

  void add(std::unique_ptr<Transfer> owned) {
    Transfer* transfer = owned.get();
    transfer->touchedList = &touched;
    const TransferID id = transfer->id;
    transfers.emplace(id, std::move(owned));
    if (shuttingDown || invalidated) {
      finish(id, UpstreamError{CURLE_ABORTED_BY_CALLBACK, "cancelled", true});
    } else if (!configure(*transfer)) {
      finish(id, UpstreamError{CURLE_OUT_OF_MEMORY, "Could not create the upstream request", false});
    } else {
      adding = true;
      const CURLMcode code = curl_multi_add_handle(multi, transfer->easy);
      adding = false;
      if (code != CURLM_OK) {
        finish(id, UpstreamError{CURLE_FAILED_INIT, curl_multi_strerror(code), false});
      } else {
        transfer->added = true;
      }
    }
    // curl asks to be called at once for a new transfer: that sends the
    // request now instead of one turn of the loop later.
    if (timeoutAfterAdd) {
      timeoutAfterAdd = false;
      timeoutIfDue();
    }
  }

  void resume(TransferID id) {
    const WorkScope scope(*this); // the handlers it flushes may start transfers
    auto found = transfers.find(id);
    if (found == transfers.end())
      return;
    Transfer& transfer = *found->second;
    if (!transfer.held.empty()) {
      deliverHeld(transfer);
      if (transfer.held.empty() && transfer.deferredCompletion) {
        finish(id, std::move(*transfer.deferredCompletion));
        return;
      }
      flushTouched();
      return;
    }
    if (transfer.added) {
      // May deliver the paused bytes at once, through onData.
      curl_easy_pause(transfer.easy, CURLPAUSE_CONT);
      flushTouched();
    }
  }

  void cancelAll() {
    std::vector<TransferID> ids;
    ids.reserve(transfers.size());
    for (const auto& entry : transfers)
      ids.push_back(entry.first);
    for (TransferID id : ids)
      finish(id, UpstreamError{CURLE_ABORTED_BY_CALLBACK, "cancelled", true});
  }
};

UpstreamClient::UpstreamClient(asio::io_context& loop, std::string caFile)
    : impl_(std::make_unique<Impl>(loop, std::move(caFile))) {}

UpstreamClient::~UpstreamClient() = default;

std::optional<UpstreamClient::TransferID> UpstreamClient::start(UpstreamRequest request,
                                                                std::shared_ptr<UpstreamTransferHandler> handler) {
  if (impl_->invalidated)
    return std::nullopt;
  auto transfer = std::make_unique<Impl::Transfer>();
  transfer->id = impl_->nextID.fetch_add(1);
  transfer->request = std::move(request);
  transfer->handler = std::move(handler);
  const TransferID id = transfer->id;
  // On the loop's own thread, outside curl's work, the request goes out at
  // once; elsewhere it waits for the loop. workDepth belongs to the loop's
  // thread: it is read only once that is known to be this one.
  Impl& impl = *impl_;
  if (impl.loop.get_executor().running_in_this_thread() && impl.workDepth == 0) {
    const Impl::WorkScope scope(impl);
    impl.add(std::move(transfer));
    return id;
  }
  asio::post(impl.loop, [raw = impl_.get(), owned = std::move(transfer)]() mutable { raw->add(std::move(owned)); });
  return id;
}

void UpstreamClient::cancel(TransferID transfer) {
  asio::post(impl_->loop, [impl = impl_.get(), transfer] {
    impl->finish(transfer, UpstreamError{CURLE_ABORTED_BY_CALLBACK, "cancelled", true});
  });
}

void UpstreamClient::resume(TransferID transfer) {
  asio::post(impl_->loop, [impl = impl_.get(), transfer] { impl->resume(transfer); });
}

void UpstreamClient::invalidateAndCancel() {
  impl_->invalidated = true;
  asio::post(impl_->loop, [impl = impl_.get()] { impl->cancelAll(); });
}

uint64_t UpstreamClient::monotonicNanos() noexcept {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

} // namespace quillbrook
