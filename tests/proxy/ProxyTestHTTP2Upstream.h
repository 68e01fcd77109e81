#pragma once

// A TLS upstream on 127.0.0.1 that speaks HTTP/2 (ALPN "h2") for the proxy
// tests: one thread per connection drives an nghttp2 server session, and each
// request's answer is made on a thread of its own, so a handler may wait on
// the test while other streams of the connection go on. Its certificate is
// self-signed, made when the server starts, and written to `caFile()` for the
// proxy to trust.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillbrook::testing {

struct HTTP2TestRequest {
  std::string method;
  std::string path;
  int connection = 0; // which accepted connection carried it, from 1
};

struct HTTP2TestResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::shared_ptr<const std::string> body;
  // Called once the last body byte has been handed to the connection.
  std::function<void()> onBodySent;
};

class HTTP2TestServer {
public:
  using Handler = std::function<HTTP2TestResponse(const HTTP2TestRequest&)>;

  // maxConcurrentStreams: the SETTINGS limit announced to the client.
  HTTP2TestServer(const std::filesystem::path& directory, Handler handler, uint32_t maxConcurrentStreams = 100);
  ~HTTP2TestServer();
  HTTP2TestServer(const HTTP2TestServer&) = delete;
  HTTP2TestServer& operator=(const HTTP2TestServer&) = delete;

  // "https://127.0.0.1:PORT"
  std::string url() const;
  const std::string& caFile() const { return caFile_; }
  int connections() const;
  // Streams whose request arrived, over all connections.
  int streams() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string caFile_;
};

} // namespace quillbrook::testing
