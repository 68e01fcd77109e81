// Peak memory of one large request through the proxy: starts a mock upstream
// (which reads and discards the body) and a ReverseProxyServer with a real
// store, streams one body of the given size to it without holding the body
// itself, waits for the trace to be stored and prints how far the process's
// peak RSS rose above what it was before the request.
//
//   RequestBodyMemory chat 100    an OpenAI chat body of 100 MiB
//   RequestBodyMemory raw 100     100 MiB that are not JSON, to the same route
//   RequestBodyMemory store 100   the store's insert alone: the prompt of that
//                                 chat body held in memory, then stored
//
// One measurement per process: the peak RSS never goes down.

#include "analysis/CanonicalPromptExtractor.h"
#include "proxy/ProxyConfiguration.h"
#include "proxy/ReverseProxyServer.h"
#include "store/TraceStore.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Measures memory growth in one of two ways. The store mode builds a prompt in memory, resets the
// kernel's peak counter and inserts the prompt directly, with no sockets. The other modes run
// client, proxy and upstream in this one process, so the measured peak covers all three, which is
// why the client and the upstream work with small fixed buffers. The body generator is called
// twice in both chat paths: first to learn the exact length, then to produce the bytes.
constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kMessageText = 4096;

// Loops because send may accept only part of the data. MSG_NOSIGNAL turns a closed peer into a
// false return instead of a SIGPIPE that would end the process.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The port in the address stays 0, so the kernel picks a free one, and getsockname then reads it
// back for the caller. A failed bind or listen ends the process with status 2.
int listenOnLoopback(uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0)
    std::exit(2);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

int connectTo(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    std::exit(2);
  return fd;
}

// Reads one request and discards its body as it comes, then answers.
void serveUpstream(int listenFD) {
  // Accepts a single connection and answers a single request, after which the thread ends.
  const int fd = ::accept(listenFD, nullptr, nullptr);
  std::string head;
  char buffer[65536];
  std::size_t headEnd = std::string::npos;
  std::size_t bodyBytes = 0;
  while (headEnd == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0)
      return;
    head.append(buffer, static_cast<std::size_t>(n));
    headEnd = head.find("\r\n\r\n");
  }
  // The last read may already have brought part of the body. What follows the four bytes of the
  // blank line counts towards it.
  bodyBytes = head.size() - headEnd - 4;
  std::size_t length = 0;
  // Both spellings are 16 characters long, which is the offset to the digits below. If neither is
  // present the length stays 0 and the answer goes out at once.
  for (const char* name : {"Content-Length: ", "content-length: "}) {
    if (const auto at = head.find(name); at != std::string::npos)
      length = std::strtoull(head.c_str() + at + 16, nullptr, 10);
  }
  while (bodyBytes < length) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0)
      return;
    bodyBytes += static_cast<std::size_t>(n);
  }
  // The nested usage object makes the text end in closing braces, which the client in main looks
  // for to recognise a complete answer.
  const std::string answer =
      R"({"id":"c1","model":"gpt-4o-2024-08-06","usage":{"prompt_tokens":1000,"completion_tokens":5,"prompt_tokens_details":{"cached_tokens":0}}})";
  writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(answer.size()) +
                   "\r\nConnection: close\r\n\r\n" + answer);
  ::close(fd);
}

// From /proc/self/status, in MiB: "VmRSS" now, "VmHWM" the peak since the last resetPeakRSS.
double statusMiB(const char* field) {
  // Scans for the first line starting with the field name and skips one character after it, so the
  // name works with or without its colon. An absent field gives 0.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field))
      return std::strtod(line.c_str() + std::strlen(field) + 1, nullptr) / 1024.0; // kB
  return 0;
}

// On Linux this write lowers VmHWM to the current resident size. The temporary stream is flushed
// and closed at the end of the statement, so the reset has taken effect on return.
void resetPeakRSS() { std::ofstream("/proc/self/clear_refs") << "5"; }

// An OpenAI chat body of about `target` bytes, in pieces of about one message
// each, without holding it; returns its length.
std::size_t chatBody(std::size_t target, const std::function<void(std::string_view)>& write) {
  // The text has no quotes, backslashes or control characters, so it can go into the JSON
  // unescaped and its length is its encoded length.
  const std::string text = [] {
    std::string words;
    while (words.size() < kMessageText)
      words += "the quick brown fox jumps over the lazy dog, again and again; ";
    words.resize(kMessageText);
    return words;
  }();
  const std::string opening = R"({"model":"gpt-4o","stream":false,"messages":[)";
  const std::string message = R"({"role":"user","content":")" + text + R"("})";
  // Rounds down, so the body does not exceed the target. For 100 MiB, (104,857,600 - 47) / 4125
  // gives 25,420 messages and a total of 104,857,546 bytes. The target must have room for at least
  // one message.
  const std::size_t messages = (target - opening.size() - 2) / (message.size() + 1);
  const std::size_t total = opening.size() + messages * message.size() + (messages - 1) + 2;
  // An empty function asks for the length alone. This total must match the bytes written below
  // exactly, since it becomes the Content-Length.
  if (!write)
    return total;
  std::string piece = opening;
  for (std::size_t i = 0; i < messages; ++i) {
    if (i > 0)
      piece += ',';
    piece += message;
    // Hands over about 64 KiB at a time: 16 messages of 4124 bytes with their commas pass the
    // threshold.
    if (piece.size() >= 65536) {
      write(piece);
      piece.clear();
    }
  }
  piece += "]}";
  write(piece);
  return total;
}

// The store's part: what holding the prompt costs, then how far the insert
// rises above that.
int measureStore(std::size_t sizeMiB) {
  const auto directory = std::filesystem::temp_directory_path() / ("qb-body-memory-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  auto store = std::make_shared<quillbrook::TraceStore>(directory / "traces.sqlite");
  // Taken once the store is open, so its own footprint is not charged to the prompt.
  const double start = statusMiB("VmRSS:");
  std::shared_ptr<const quillbrook::CanonicalPrompt> prompt;
  std::size_t total = 0;
  {
    // The body lives only inside this block and is released before the held figure is read.
    std::string body;
    total = chatBody(sizeMiB * kMiB, {});
    // Reserving the exact size avoids regrowth, which would briefly keep an old and a new buffer
    // side by side.
    body.reserve(total);
    chatBody(sizeMiB * kMiB, [&body](std::string_view piece) { body += piece; });
    auto extracted = quillbrook::CanonicalPromptExtractor::extract(
        quillbrook::ProviderKind::openai, "/openai/v1/chat/completions", body, {}, quillbrook::timestamp::now());
    if (!extracted)
      return 2;
    prompt = std::make_shared<const quillbrook::CanonicalPrompt>(std::move(*extracted));
  }
  const double held = statusMiB("VmRSS:");
  quillbrook::TraceRecord record;
  record.id = quillbrook::UUID::random();
  record.timestamp = quillbrook::timestamp::now();
  record.provider = quillbrook::ProviderKind::openai;
  record.model = prompt->model;
  record.sessionKey = prompt->sessionKey;
  record.httpMethod = "POST";
  record.requestPath = "/openai/v1/chat/completions";
  record.statusCode = 200;
  record.canonicalPrompt = prompt;
  // Lowers the peak left by building the body and extracting the prompt, which would otherwise
  // hide the insert's own rise.
  resetPeakRSS();
  const auto begin = std::chrono::steady_clock::now();
  store->insertBatch({record});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  const double peak = statusMiB("VmHWM:");
  const double bodyMiB = static_cast<double>(total) / static_cast<double>(kMiB);
  // With a 100 MiB body, 20 MiB at the start, 140 held and a peak of 170, this prints 120 MiB
  // (1.20x) and 30 MiB (0.30x).
  std::printf("store, chat body %.1f MiB: the prompt holds %.1f MiB (%.2fx the body); its insert peaks %.1f MiB "
              "above that (%.2fx), in %.2f s\n",
              bodyMiB, held - start, (held - start) / bodyMiB, peak - held, (peak - held) / bodyMiB, seconds);
  // Releases the store before its directory is deleted. The error_code overload below keeps a
  // failed cleanup from throwing.
  store.reset();
  std::error_code ec;
  std::filesystem::remove_all(directory, ec);
  return 0;
}

double peakRSSMiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0; // KiB on Linux
}

} // namespace

int main(int argc, char** argv) {
  const std::string kind = argc > 1 ? argv[1] : "chat";
  const std::size_t sizeMiB = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100;
  if (kind != "chat" && kind != "raw" && kind != "store") {
    std::fprintf(stderr, "usage: %s chat|raw|store [MiB]\n", argv[0]);
    return 2;
  }
  if (kind == "store")
    return measureStore(sizeMiB);

  const auto directory = std::filesystem::temp_directory_path() / ("qb-body-memory-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  auto store = std::make_shared<quillbrook::TraceStore>(directory / "traces.sqlite");

  uint16_t upstreamPort = 0;
  const int listenFD = listenOnLoopback(upstreamPort);
  // The socket is already listening, so a connection made before the thread reaches accept waits
  // in the backlog.
  std::thread upstream(serveUpstream, listenFD);

  // Atomic because the server's callback may run on another thread than the final print.
  std::atomic<int> traces{0};
  quillbrook::ReverseProxyServer server(
      quillbrook::ProxyConfiguration(
          std::string("127.0.0.1"), 0, false, std::nullopt,
          {{quillbrook::ProviderKind::openai, "http://127.0.0.1:" + std::to_string(upstreamPort)}}),
      store, std::nullopt, [&traces](const quillbrook::TraceRecord&) { ++traces; });
  const uint16_t port = server.start();

  // The body's length is known up front.
  const std::size_t target = sizeMiB * kMiB;
  const std::size_t total = kind == "chat" ? chatBody(target, {}) : target;
  std::string rawPiece(65536, 'z');

  // Read after the store, server and raw piece exist, so their cost belongs to the baseline and
  // not to the request.
  const double before = peakRSSMiB();
  const int fd = connectTo(port);
  writeAll(fd, "POST /openai/v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
               "Content-Length: " +
                   std::to_string(total) + "\r\n\r\n");
  if (kind == "chat") {
    chatBody(target, [fd](std::string_view piece) { writeAll(fd, piece); });
  } else {
    // Sends one buffer repeatedly, 16 times per MiB. The min would shorten a last piece if the
    // total were not a multiple of the buffer.
    for (std::size_t sent = 0; sent < total; sent += rawPiece.size())
      writeAll(fd, std::string_view(rawPiece).substr(0, std::min(rawPiece.size(), total - sent)));
  }
  std::string response;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0)
      break;
    response.append(buffer, static_cast<std::size_t>(n));
    // Stops at the end of the JSON rather than waiting for the connection to close, since the
    // request did not ask for that.
    if (response.find("\r\n\r\n") != std::string::npos && response.find("}}") != std::string::npos)
      break;
  }
  // Comes before the second reading so that the memory used to record the trace counts as well.
  server.waitUntilIdleTraces();
  const double after = peakRSSMiB();
  ::close(fd);
  server.stopAndWait();
  upstream.join();
  ::close(listenFD);

  const double bodyMiB = static_cast<double>(total) / static_cast<double>(kMiB);
  // Characters 9 to 11 of a status line such as "HTTP/1.1 200 OK" are the status code.
  std::printf("%s body %.1f MiB: status %s, %d trace(s); peak RSS %.1f -> %.1f MiB, +%.1f MiB = %.2fx the body\n",
              kind.c_str(), bodyMiB, response.substr(9, 3).c_str(), traces.load(), before, after, after - before,
              (after - before) / bodyMiB);
  std::error_code ec;
  std::filesystem::remove_all(directory, ec);
  return 0;
}
