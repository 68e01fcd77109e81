/*
 * Plays both ends of the proxy tests over loopback TCP: a scripted upstream that answers requests,
 * and a blocking client that sends them and parses the replies. On the upstream side an accept
 * thread starts a thread per connection, which parses a request, records it and runs the test's
 * handler; the flags left on the connection object then decide between another request, a close
 * and a reset. One mutex guards the recorded requests and the list of open sockets. The client
 * keeps unread bytes buffered between calls, so a read starts with what the last one left.
 */
#include "ProxyTestUpstream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillbrook::testing {
namespace {

// Hang guard only: a broken relay fails the test instead of blocking it.
constexpr int kHangGuardSeconds = 20;

std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: std::tolower is undefined for the negative values that
  // bytes above 0x7F have where char is signed.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::optional<std::string> findHeader(const std::vector<std::pair<std::string, std::string>>& headers,
                                      std::string_view name) {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (lower(key) == wanted)
      return value;
  }
  return std::nullopt;
}

// After the timeout a blocked call fails with EAGAIN or EWOULDBLOCK, which is how fill() tells a
// hang from a closed connection.
void setHangGuard(int fd) {
  timeval tv{kHangGuardSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Skips the first line, so the head must begin with the request or status line. In "GET /
// HTTP/1.1\r\nA: b\r\n\r\n" pos starts at 14 and next is 20, giving the 4-character line "A: b";
// the empty line after it ends the loop. Lines without a colon are dropped.
std::vector<std::pair<std::string, std::string>> parseHeaderLines(std::string_view head) {
  std::vector<std::pair<std::string, std::string>> headers;
  size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos && pos + 2 < head.size()) {
    const size_t next = head.find("\r\n", pos + 2);
    const std::string_view line = head.substr(pos + 2, next - pos - 2);
    if (line.empty())
      break;
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);
      headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    pos = next;
  }
  return headers;
}

} // namespace

std::optional<std::string> UpstreamTestRequest::header(std::string_view name) const {
  return findHeader(headers, name);
}

std::optional<std::string> ClientTestResponse::header(std::string_view name) const { return findHeader(headers, name); }

bool UpstreamTestConnection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool UpstreamTestConnection::writeNoticingStall(std::string_view bytes, TestGate& stalled) {
  while (!bytes.empty()) {
    // MSG_DONTWAIT makes just this call non-blocking, so a full send buffer shows up as EAGAIN
    // instead of an unseen wait inside send().
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Opened before poll(), so a test waiting on the gate can act while this thread is still
      // stalled.
      stalled.open();
      pollfd waiting{fd_, POLLOUT, 0};
      if (::poll(&waiting, 1, kHangGuardSeconds * 1000) <= 0)
        return false;
      continue;
    }
    return false;
  }
  return true;
}

void UpstreamTestConnection::reset() {
  // Linger switched on with a time of zero makes close() drop unsent data and send RST instead of
  // FIN. Nothing happens on the wire until the handler returns and serve() closes the socket.
  linger option{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  closeAfter_ = true;
  reset_ = true; // the close that follows sends the reset
}

// Reads and discards whatever still arrives. An error such as ECONNRESET also counts as closed; a
// receive timeout does not.
bool UpstreamTestConnection::waitForPeerClose() {
  char byte = 0;
  for (;;) {
    const ssize_t n = ::recv(fd_, &byte, 1, 0);
    if (n == 0)
      return true;
    if (n < 0)
      return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

UpstreamTestServer::UpstreamTestServer(Handler handler) : handler_(std::move(handler)) {
  listenFD_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname() can report only after bind().
  address.sin_port = 0;
  ::bind(listenFD_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listenFD_, 128);
  socklen_t length = sizeof address;
  ::getsockname(listenFD_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

UpstreamTestServer::~UpstreamTestServer() {
  // Set before the shutdown, so that acceptLoop() takes the failing accept() as the end. The
  // accept thread is joined first because it alone adds to threads_, which is walked below.
  stopping_ = true;
  ::shutdown(listenFD_, SHUT_RDWR);
  acceptThread_.join();
  {
    // Shutting the sockets down wakes threads blocked in recv(). The lock must be released before
    // the joins, since serve() takes it to unregister its socket.
    std::lock_guard guard(mutex_);
    for (int fd : openFDs_)
      ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& thread : threads_)
    thread.join();
  ::close(listenFD_);
}

std::string UpstreamTestServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string UpstreamTestServer::customRoute() const { return "/custom/127.0.0.1:" + std::to_string(port_); }

std::vector<UpstreamTestRequest> UpstreamTestServer::requests() const {
  std::lock_guard guard(mutex_);
  return requests_;
}

void UpstreamTestServer::acceptLoop() {
  for (;;) {
    const int fd = ::accept(listenFD_, nullptr, nullptr);
    if (fd < 0) {
      if (stopping_)
        return;
      if (errno == EINTR || errno == ECONNABORTED)
        continue;
      return;
    }
    // Held from the second stopping_ check to the thread's start, so a connection accepted during
    // shutdown is either closed here or already listed in openFDs_ when the destructor walks it.
    std::lock_guard guard(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    openFDs_.push_back(fd);
    ++connections_;
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void UpstreamTestServer::serve(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string buffer;
  char chunk[65536];
  for (;;) {
    // Searched before receiving, because the buffer may already hold a further request that
    // arrived with the previous one.
    size_t headEnd = buffer.find("\r\n\r\n");
    while (headEnd == std::string::npos) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        headEnd = std::string::npos;
        break;
      }
      buffer.append(chunk, static_cast<size_t>(n));
      headEnd = buffer.find("\r\n\r\n");
    }
    if (headEnd == std::string::npos)
      break;

    UpstreamTestRequest request;
    // Keeps the CRLF of the last header line; the extra CRLF passed to parseHeaderLines() below
    // restores the empty line that ends the head.
    const std::string head = buffer.substr(0, headEnd + 2);
    const size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const size_t firstSpace = requestLine.find(' ');
    const size_t secondSpace = requestLine.find(' ', firstSpace + 1);
    request.method = requestLine.substr(0, firstSpace);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 6 - 3 - 1 = 2
    // characters from index 4.
    request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    request.headers = parseHeaderLines(head + "\r\n");
    // Only Content-Length frames a body here. Without it, or when it does not parse, the length
    // stays 0 and the bytes after the head are read as the next request.
    size_t length = 0;
    if (auto value = request.header("content-length")) {
      std::from_chars(value->data(), value->data() + value->size(), length);
    }
    buffer.erase(0, headEnd + 4);
    while (buffer.size() < length) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0)
        break;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    if (buffer.size() < length)
      break;
    request.body = buffer.substr(0, length);
    buffer.erase(0, length);
    {
      // Recorded before the handler runs, so requests() shows a request whose handler is still
      // waiting.
      std::lock_guard guard(mutex_);
      requests_.push_back(request);
    }
    UpstreamTestConnection connection(fd);
    handler_(request, connection);
    // Closes without the shutdown() used below, which would send a FIN ahead of the reset. The
    // descriptor leaves openFDs_ under the same lock as the close, so the destructor cannot shut
    // down a reused number.
    if (connection.resetRequested()) {
      std::lock_guard guard(mutex_);
      openFDs_.erase(std::remove(openFDs_.begin(), openFDs_.end(), fd), openFDs_.end());
      ::close(fd);
      return;
    }
    if (connection.closeRequested())
      break;
  }
  ::shutdown(fd, SHUT_RDWR);
  std::lock_guard guard(mutex_);
  openFDs_.erase(std::remove(openFDs_.begin(), openFDs_.end(), fd), openFDs_.end());
  ::close(fd);
}

void TestGate::open() {
  std::lock_guard guard(mutex_);
  open_ = true;
  changed_.notify_all();
}

bool TestGate::wait() {
  std::unique_lock guard(mutex_);
  // The predicate covers an open() that came before the wait, as well as spurious wakeups.
  return changed_.wait_for(guard, std::chrono::seconds(kHangGuardSeconds), [this] { return open_; });
}

ProxyTestClient::ProxyTestClient(uint16_t port, int receiveBufferBytes) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  setHangGuard(fd_);
  // Set before connect(), because the TCP window scale is settled in the handshake.
  if (receiveBufferBytes > 0)
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ADD_FAILURE() << "connect to the proxy failed: " << std::strerror(errno);
  }
}

ProxyTestClient::~ProxyTestClient() {
  if (fd_ >= 0)
    ::close(fd_);
}

void ProxyTestClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      ADD_FAILURE() << "send to the proxy failed";
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Same loop as send(), but a refusal is a result for the caller, not a test failure. Part of the
// bytes may have gone out before it returns false.
bool ProxyTestClient::trySend(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool ProxyTestClient::fill() {
  char chunk[65536];
  const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
    ADD_FAILURE() << "hang guard: nothing arrived";
  if (n <= 0)
    return false;
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

std::string ProxyTestClient::readUntil(std::string_view marker) {
  size_t found = buffer_.find(marker);
  while (found == std::string::npos) {
    if (!fill())
      return {};
    found = buffer_.find(marker);
  }
  std::string out = buffer_.substr(0, found + marker.size());
  buffer_.erase(0, found + marker.size());
  return out;
}

// Returns fewer bytes than asked when the stream ends or times out first.
std::string ProxyTestClient::readExactly(std::size_t count) {
  while (buffer_.size() < count) {
    if (!fill())
      break;
  }
  const size_t take = std::min(count, buffer_.size());
  std::string out = buffer_.substr(0, take);
  buffer_.erase(0, take);
  return out;
}

ClientTestResponse ProxyTestClient::readResponse(bool headRequest) {
  ClientTestResponse response;
  response.head = readUntil("\r\n\r\n");
  if (response.head.empty())
    return response;
  // In "HTTP/1.1 200 OK" the status digits occupy offsets 9 to 11.
  if (response.head.size() > 12)
    std::from_chars(response.head.data() + 9, response.head.data() + 12, response.status);
  response.headers = parseHeaderLines(response.head);
  // An interim 1xx reply comes back as a response of its own; another call reads the final one.
  const bool bodyless = headRequest || response.status == 204 || response.status == 304 ||
                        (response.status >= 100 && response.status < 200);
  if (bodyless)
    return response;
  if (auto te = response.header("transfer-encoding"); te && lower(*te).find("chunked") != std::string::npos) {
    response.chunked = true;
    for (;;) {
      const std::string sizeLine = readUntil("\r\n");
      if (sizeLine.empty())
        return response;
      size_t size = 0;
      // Sizes are hexadecimal: "1a\r\n" gives 26. Parsing stops at a ';', so a chunk extension is
      // ignored.
      std::from_chars(sizeLine.data(), sizeLine.data() + sizeLine.size() - 2, size, 16);
      if (size == 0) {
        readUntil("\r\n");
        // Stays false when the connection ends before the zero-size chunk, which lets a test tell
        // a cut-off body from a complete one.
        response.sawLastChunk = true;
        return response;
      }
      response.body += readExactly(size);
      readExactly(2);
    }
  }
  if (auto length = response.header("content-length")) {
    size_t size = 0;
    std::from_chars(length->data(), length->data() + length->size(), size);
    response.body = readExactly(size);
    return response;
  }
  // With neither framing header, the body runs until the proxy closes the connection.
  while (fill()) {
  }
  response.body = std::move(buffer_);
  buffer_.clear();
  return response;
}

bool ProxyTestClient::readsEndOfStream() {
  if (!buffer_.empty())
    return false;
  char byte = 0;
  const ssize_t n = ::recv(fd_, &byte, 1, 0);
  if (n == 0)
    return true;
  if (n < 0)
    return errno == ECONNRESET || errno == EPIPE;
  // Put back so that a later read still sees the byte; the buffer is empty here, so order is kept.
  buffer_.push_back(byte);
  return false;
}

// Half-close: the proxy sees end of input, while replies can still be read.
void ProxyTestClient::shutdownSending() { ::shutdown(fd_, SHUT_WR); }

void ProxyTestClient::reset() {
  linger option{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  ::close(fd_);
  // Keeps the destructor from closing the descriptor a second time.
  fd_ = -1;
}

} // namespace quillbrook::testing
