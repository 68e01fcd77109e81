#include "proxy/UpstreamClient.h"

#include "proxy/ProtocolText.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unordered_map>
#include <variant>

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
    if (asciiLower(header.name) != "content-encoding")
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
    curl_slist* headerList = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    // The head being received; a 1xx head is discarded when it ends.
    int64_t pendingStatus = 0;
    std::vector<HeaderPair> pendingHeaders;
    bool headDelivered = false;
    bool added = false;
    bool touched = false; // got events in this round; flushed at its end
    std::vector<TransferID>* touchedList = nullptr;

    void touch() {
      if (!touched) {
        touched = true;
        touchedList->push_back(id);
      }
    }

    ~Transfer() {
      if (easy != nullptr)
        curl_easy_cleanup(easy);
      if (headerList != nullptr)
        curl_slist_free_all(headerList);
    }
  };

  struct AddCommand {
    std::unique_ptr<Transfer> transfer;
  };
  struct CancelCommand {
    TransferID id;
  };
  struct ResumeCommand {
    TransferID id;
  };
  struct CancelAllCommand {};
  struct ShutdownCommand {};
  using Command = std::variant<AddCommand, CancelCommand, ResumeCommand, CancelAllCommand, ShutdownCommand>;

  CURLM* multi = nullptr;
  std::string noProxy = noProxyList();
  std::mutex mutex;
  std::deque<Command> commands; // guarded by mutex
  bool invalidated = false;     // guarded by mutex
  std::atomic<TransferID> nextID{1};
  std::unordered_map<TransferID, std::unique_ptr<Transfer>> transfers; // client thread only
  std::vector<TransferID> touched;                                     // client thread only
  bool shuttingDown = false;                                           // client thread only
  std::thread thread;

  Impl() {
    static CurlGlobal global;
    multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, long{CURLPIPE_MULTIPLEX});
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxConnectionsPerHost);
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 256L);
    thread = std::thread([this] { run(); });
  }

  ~Impl() {
    push(ShutdownCommand{});
    if (thread.joinable())
      thread.join();
    curl_multi_cleanup(multi);
  }

  void push(Command command) {
    {
      std::lock_guard lock(mutex);
      commands.push_back(std::move(command));
    }
    curl_multi_wakeup(multi);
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
    const bool taken = transfer->handler->handleData(std::string_view(buffer, length), monotonicNanos());
    if (taken)
      transfer->touch();
    return taken ? length : CURL_WRITEFUNC_PAUSE;
  }

  bool configure(Transfer& transfer) {
    CURL* easy = curl_easy_init();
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
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, ""); // decode every coding curl knows
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // a 3xx reaches the client as is
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxy.c_str());
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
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
    curl_slist* list = nullptr;
    auto append = [&list](const std::string& line) {
      if (curl_slist* next = curl_slist_append(list, line.c_str()))
        list = next;
    };
    for (const auto& header : request.headers) {
      // A header that would split the upstream request's lines is not sent.
      if (!protocoltext::isHTTPToken(header.name) || hasLineBreakOrNul(header.value))
        continue;
      const std::string lowered = asciiLower(header.name);
      // The body reaches the client decoded either way, and an answer in a
      // coding this client cannot decode would fail the transfer: offer the
      // upstream only the codings decoded here (CURLOPT_ACCEPT_ENCODING).
      if (lowered == "accept-encoding")
        continue;
      if (lowered == "content-type")
        hasContentType = true;
      if (lowered == "accept")
        hasAccept = true;
      if (header.value.empty()) {
        append(header.name + ";"); // curl's form for an empty value
      } else {
        append(header.name + ": " + header.value);
      }
    }
    static const std::string kNoBody;
    const std::string& body = request.body ? *request.body : kNoBody;
    const bool hasBody = !body.empty() && request.method != "HEAD";
    // Methods that carry a body announce even an empty one.
    const bool bodyMethod = request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
    if ((hasBody || bodyMethod) && !hasContentType)
      append("Content-Type:"); // no form-encoded default
    if (!hasAccept)
      append("Accept:"); // curl would add "Accept: */*" of its own
    append("Expect:");
    transfer.headerList = list;
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);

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
    if (transfer->added)
      curl_multi_remove_handle(multi, transfer->easy);
    if (!error && !transfer->headDelivered) {
      error = UpstreamError{CURLE_GOT_NOTHING, "Upstream closed the connection without a response", false};
    }
    transfer->handler->handleCompletion(error, monotonicNanos());
    transfer->handler->flush();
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

  void handle(Command& command) {
    if (auto* add = std::get_if<AddCommand>(&command)) {
      Transfer* transfer = add->transfer.get();
      transfer->touchedList = &touched;
      const TransferID id = transfer->id;
      transfers.emplace(id, std::move(add->transfer));
      if (shuttingDown) {
        finish(id, UpstreamError{CURLE_ABORTED_BY_CALLBACK, "cancelled", true});
      } else if (!configure(*transfer)) {
        finish(id, UpstreamError{CURLE_OUT_OF_MEMORY, "Could not create the upstream request", false});
      } else if (CURLMcode code = curl_multi_add_handle(multi, transfer->easy); code != CURLM_OK) {
        finish(id, UpstreamError{CURLE_FAILED_INIT, curl_multi_strerror(code), false});
      } else {
        transfer->added = true;
      }
    } else if (auto* cancel = std::get_if<CancelCommand>(&command)) {
      finish(cancel->id, UpstreamError{CURLE_ABORTED_BY_CALLBACK, "cancelled", true});
    } else if (auto* resume = std::get_if<ResumeCommand>(&command)) {
      auto found = transfers.find(resume->id);
      if (found != transfers.end() && found->second->added) {
        curl_easy_pause(found->second->easy, CURLPAUSE_CONT);
      }
    } else {
      if (std::holds_alternative<ShutdownCommand>(command))
        shuttingDown = true;
      std::vector<TransferID> ids;
      ids.reserve(transfers.size());
      for (const auto& entry : transfers)
        ids.push_back(entry.first);
      for (TransferID id : ids)
        finish(id, UpstreamError{CURLE_ABORTED_BY_CALLBACK, "cancelled", true});
    }
  }

  void run() {
    pthread_setname_np(pthread_self(), "qb-proxy-curl");
    for (;;) {
      std::deque<Command> batch;
      {
        std::lock_guard lock(mutex);
        batch.swap(commands);
      }
      for (auto& command : batch)
        handle(command);
      if (shuttingDown)
        break;

      int running = 0;
      curl_multi_perform(multi, &running);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg != CURLMSG_DONE)
          continue;
        Transfer* transfer = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
        const CURLcode result = message->data.result;
        std::optional<UpstreamError> error;
        if (result != CURLE_OK) {
          std::string description = transfer->errorBuffer[0] != '\0' ? std::string(transfer->errorBuffer)
                                                                     : std::string(curl_easy_strerror(result));
          error = UpstreamError{static_cast<int>(result), std::move(description), false};
        }
        finish(transfer->id, std::move(error)); // invalidates `message`
      }
      flushTouched();
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
};

UpstreamClient::UpstreamClient() : impl_(std::make_unique<Impl>()) {}

UpstreamClient::~UpstreamClient() = default;

std::optional<UpstreamClient::TransferID> UpstreamClient::start(UpstreamRequest request,
                                                                std::shared_ptr<UpstreamTransferHandler> handler) {
  auto transfer = std::make_unique<Impl::Transfer>();
  transfer->id = impl_->nextID.fetch_add(1);
  transfer->request = std::move(request);
  transfer->handler = std::move(handler);
  const TransferID id = transfer->id;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->invalidated)
      return std::nullopt;
    impl_->commands.emplace_back(Impl::AddCommand{std::move(transfer)});
  }
  curl_multi_wakeup(impl_->multi);
  return id;
}

void UpstreamClient::cancel(TransferID transfer) { impl_->push(Impl::CancelCommand{transfer}); }

void UpstreamClient::resume(TransferID transfer) { impl_->push(Impl::ResumeCommand{transfer}); }

void UpstreamClient::invalidateAndCancel() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->invalidated = true;
    impl_->commands.emplace_back(Impl::CancelAllCommand{});
  }
  curl_multi_wakeup(impl_->multi);
}

uint64_t UpstreamClient::monotonicNanos() noexcept {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

} // namespace quillbrook
