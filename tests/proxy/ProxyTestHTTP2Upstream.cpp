/*
 * Runs a real HTTP/2 server over TLS on a loopback port, so that proxy tests have an upstream to
 * talk to. One thread accepts connections, each connection has a thread that owns its nghttp2
 * session, and each complete request gets a handler thread. Handler threads don't touch the
 * session: they queue the response and write a byte to a pipe, which wakes the connection thread
 * to submit it. The constructor writes the certificate that a client must trust. Shutdown goes in
 * the opposite direction, from the accept thread to the connections and then their handlers.
 */
#include "ProxyTestHTTP2Upstream.h"

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <nghttp2/nghttp2.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace quillbrook::testing {
namespace {

constexpr int kIdlePollMs = 20'000; // a connection with nothing to do for this long is dropped

// Passes the certificate as both issuer and subject, since it signs itself. X509_add_ext stores a
// copy, so the extension is freed here.
void addExtension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr)
    throw std::runtime_error("test certificate extension");
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// A self-signed certificate for 127.0.0.1, its own trust anchor.
SSL_CTX* makeContext(const std::string& caFile) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  // The version field counts from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  // Valid from one hour ago until 24 hours from now.
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(certificate, name);
  addExtension(certificate, NID_basic_constraints, "critical,CA:TRUE");
  // Clients that verify an IP address look for it in the subject alternative names, so the common
  // name alone would not do.
  addExtension(certificate, NID_subject_alt_name, "IP:127.0.0.1");
  // The signature covers all the fields above, so anything changed after this would invalidate it.
  X509_sign(certificate, key, EVP_sha256());

  FILE* file = std::fopen(caFile.c_str(), "w");
  if (file == nullptr)
    throw std::runtime_error("test certificate file");
  PEM_write_X509(file, certificate);
  std::fclose(file);

  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  // HTTP/2 over TLS requires at least version 1.2.
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_use_certificate(context, certificate);
  SSL_CTX_use_PrivateKey(context, key);
  SSL_CTX_set_alpn_select_cb(
      context,
      [](SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in, unsigned int inLength,
         void*) -> int {
        unsigned char* selected = nullptr;
        unsigned char selectedLength = 0;
        // A result of 1 means the client offered h2. Otherwise the handshake goes on with no
        // protocol selected.
        if (nghttp2_select_next_protocol(&selected, &selectedLength, in, inLength) != 1)
          return SSL_TLSEXT_ERR_NOACK;
        *out = selected;
        *outLength = selectedLength;
        return SSL_TLSEXT_ERR_OK;
      },
      nullptr);
  // The context holds its own references to the certificate and key.
  X509_free(certificate);
  EVP_PKEY_free(key);
  return context;
}

} // namespace

// State shared by the accept thread, the connection threads and the handler threads. Its address
// must stay fixed, because connections keep a pointer back to it.
struct HTTP2TestServer::Impl {
  // One accepted connection; its session is touched only by its thread.
  struct Connection {
    // Lives from the request's first header until the stream closes. nghttp2 holds a pointer to it
    // while the body is sent, which works because map nodes don't move.
    struct Stream {
      HTTP2TestRequest request;
      HTTP2TestResponse response;
      std::size_t offset = 0;
    };

    Impl* server = nullptr;
    int number = 0;
    int fd = -1;
    // The connection thread polls the read end together with the socket, and handler threads write
    // to the other end.
    int wakeRead = -1;
    int wakeWrite = -1;
    SSL* ssl = nullptr;
    nghttp2_session* session = nullptr;
    std::map<int32_t, Stream> streams;
    std::mutex readyMutex;
    std::deque<std::pair<int32_t, HTTP2TestResponse>> ready; // guarded by readyMutex
    std::vector<std::thread> handlers;

    // Runs the handler on its own thread so that a slow answer doesn't hold up other streams. The
    // request is copied because the stream may be erased while the handler runs. The response is
    // queued before the byte is written, so a wake-up always finds it.
    void answerLater(int32_t streamID) {
      HTTP2TestRequest request = streams[streamID].request;
      handlers.emplace_back([this, streamID, request] {
        HTTP2TestResponse response = server->handler(request);
        {
          std::lock_guard guard(readyMutex);
          ready.emplace_back(streamID, std::move(response));
        }
        const char byte = 1;
        (void)!::write(wakeWrite, &byte, 1);
      });
    }

    // Called by nghttp2 whenever it can send more body. For a 20000-byte body and a length of
    // 16384, the first call copies 16384 bytes and the second copies 3616 and sets EOF. An empty
    // body sets EOF at once. onBodySent fires when the last bytes are handed to nghttp2, before
    // they are written to the socket.
    static ssize_t readBody(nghttp2_session*, int32_t, uint8_t* buffer, size_t length, uint32_t* flags,
                            nghttp2_data_source* source, void*) {
      auto* stream = static_cast<Stream*>(source->ptr);
      const std::string& body = *stream->response.body;
      const std::size_t count = std::min(length, body.size() - stream->offset);
      std::memcpy(buffer, body.data() + stream->offset, count);
      stream->offset += count;
      if (stream->offset == body.size()) {
        *flags |= NGHTTP2_DATA_FLAG_EOF;
        if (stream->response.onBodySent)
          stream->response.onBodySent();
      }
      return static_cast<ssize_t>(count);
    }

    // Runs on the connection thread. Swapping the queue out keeps the lock short, so handlers
    // aren't blocked while responses are submitted.
    void submitReady() {
      std::deque<std::pair<int32_t, HTTP2TestResponse>> taken;
      {
        std::lock_guard guard(readyMutex);
        taken.swap(ready);
      }
      for (auto& [streamID, response] : taken) {
        auto found = streams.find(streamID);
        if (found == streams.end())
          continue; // reset meanwhile
        Stream& stream = found->second;
        stream.response = std::move(response);
        // readBody dereferences the body, so a missing one becomes an empty string.
        if (!stream.response.body)
          stream.response.body = std::make_shared<const std::string>();
        const std::string status = std::to_string(stream.response.status);
        std::vector<nghttp2_nv> fields;
        // Stores bare pointers into the strings passed in, so they must live until
        // nghttp2_submit_response has copied them. A literal ":status" would create a temporary
        // that is gone too early, hence statusName.
        auto add = [&fields](const std::string& name, const std::string& value) {
          fields.push_back(nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                                      reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(),
                                      value.size(), NGHTTP2_NV_FLAG_NONE});
        };
        const std::string statusName = ":status";
        // Pseudo-header fields must come before regular ones.
        add(statusName, status);
        for (const auto& [name, value] : stream.response.headers)
          add(name, value);
        nghttp2_data_provider provider{};
        provider.source.ptr = &stream;
        provider.read_callback = &Connection::readBody;
        nghttp2_submit_response(session, streamID, fields.data(), fields.size(), &provider);
      }
    }

    // Writes out whatever the session has queued until it returns 0. The data pointer is valid
    // just until the next nghttp2_session_mem_send, so it is written right away. False means the
    // session or the TLS write failed and the connection should end.
    bool sendPending() {
      for (;;) {
        const uint8_t* data = nullptr;
        const ssize_t length = nghttp2_session_mem_send(session, &data);
        if (length < 0)
          return false;
        if (length == 0)
          return true;
        if (SSL_write(ssl, data, static_cast<int>(length)) <= 0)
          return false;
      }
    }

    // Body of the connection thread: handshake, session setup, then a loop that sends, waits and
    // receives. After a failed handshake there is no session to clean up, and the destructor frees
    // the rest.
    void run() {
      ssl = SSL_new(server->context);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) != 1)
        return;

      nghttp2_session_callbacks* callbacks = nullptr;
      nghttp2_session_callbacks_new(&callbacks);
      nghttp2_session_callbacks_set_on_begin_headers_callback(
          callbacks, [](nghttp2_session*, const nghttp2_frame* frame, void* user) -> int {
            auto* self = static_cast<Connection*>(user);
            // The category check keeps trailers from being taken for a new request.
            if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST)
              self->streams[frame->hd.stream_id].request.connection = self->number;
            return 0;
          });
      nghttp2_session_callbacks_set_on_header_callback(
          callbacks,
          [](nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t nameLength, const uint8_t* value,
             size_t valueLength, uint8_t, void* user) -> int {
            auto* self = static_cast<Connection*>(user);
            auto found = self->streams.find(frame->hd.stream_id);
            if (found == self->streams.end())
              return 0;
            const std::string field(reinterpret_cast<const char*>(name), nameLength);
            const std::string text(reinterpret_cast<const char*>(value), valueLength);
            if (field == ":path")
              found->second.request.path = text;
            else if (field == ":method")
              found->second.request.method = text;
            return 0;
          });
      nghttp2_session_callbacks_set_on_frame_recv_callback(
          callbacks, [](nghttp2_session*, const nghttp2_frame* frame, void* user) -> int {
            auto* self = static_cast<Connection*>(user);
            // END_STREAM arrives on HEADERS when there is no body and on the last DATA frame
            // otherwise, so the handler starts once the request is complete.
            const bool requestEnds = (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
                                     (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
            if (requestEnds && self->streams.count(frame->hd.stream_id) != 0) {
              ++self->server->streamCount;
              self->answerLater(frame->hd.stream_id);
            }
            return 0;
          });
      nghttp2_session_callbacks_set_on_stream_close_callback(
          callbacks, [](nghttp2_session*, int32_t streamID, uint32_t, void* user) -> int {
            // An answer that is still being prepared is dropped later in submitReady, which no
            // longer finds the stream.
            static_cast<Connection*>(user)->streams.erase(streamID);
            return 0;
          });
      nghttp2_session_server_new(&session, callbacks, this);
      // The session has copied the callbacks, so the table can go.
      nghttp2_session_callbacks_del(callbacks);
      const nghttp2_settings_entry settings[] = {
          {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, server->maxConcurrentStreams}};
      nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, settings, 1);

      std::vector<uint8_t> buffer(65536);
      // Sending comes first in each pass, so the settings and any newly submitted responses leave
      // before the thread blocks in poll.
      while (!server->stopping && sendPending() &&
             (nghttp2_session_want_read(session) != 0 || nghttp2_session_want_write(session) != 0)) {
        // Bytes OpenSSL has already decrypted don't make the socket readable, so polling now could
        // stall with data at hand.
        if (SSL_pending(ssl) == 0) {
          pollfd waits[2] = {{fd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
          if (::poll(waits, 2, kIdlePollMs) <= 0)
            break;
          if ((waits[1].revents & POLLIN) != 0) {
            // One submitReady takes every queued answer, so a single read is enough. Bytes beyond
            // 64 just cause another wake-up.
            char sink[64];
            (void)!::read(wakeRead, sink, sizeof sink);
            submitReady();
          }
          // If the pipe alone woke the thread, SSL_read would block, so go back and send the new
          // responses.
          if ((waits[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        }
        const int received = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
        if (received <= 0)
          break;
        if (nghttp2_session_mem_recv(session, buffer.data(), static_cast<size_t>(received)) < 0)
          break;
      }
      // The session goes before the streams it points into. The socket is shut down but not
      // closed, so its descriptor can't be reused while the server may still shut it down.
      nghttp2_session_del(session);
      session = nullptr;
      streams.clear();
      ::shutdown(fd, SHUT_RDWR);
    }

    // Must run after the connection thread has ended. Handlers are joined first because they still
    // use the queue and the pipe.
    ~Connection() {
      for (auto& thread : handlers)
        thread.join();
      if (ssl != nullptr)
        SSL_free(ssl);
      for (int descriptor : {fd, wakeRead, wakeWrite}) {
        if (descriptor >= 0)
          ::close(descriptor);
      }
    }
  };

  // Called from several threads at once when requests overlap, so it must guard any state it
  // shares.
  Handler handler;
  std::atomic<int> connectionCount{0};
  std::atomic<int> streamCount{0};
  uint32_t maxConcurrentStreams = 100;
  SSL_CTX* context = nullptr;
  int listenFD = -1;
  uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::vector<std::unique_ptr<Connection>> connections; // guarded by mutex
  std::vector<std::thread> threads;                     // guarded by mutex
  std::thread acceptThread;

  // A failed accept ends the loop just when the server is stopping; otherwise it tries again.
  void acceptLoop() {
    for (;;) {
      const int fd = ::accept(listenFD, nullptr, nullptr);
      if (fd < 0) {
        if (stopping)
          return;
        continue;
      }
      if (stopping) {
        ::close(fd);
        return;
      }
      auto connection = std::make_unique<Connection>();
      connection->server = this;
      // Numbers start at 1 and are given before the handshake, so a connection that fails TLS is
      // counted too.
      connection->number = ++connectionCount;
      connection->fd = fd;
      int pipeFDs[2] = {-1, -1};
      if (::pipe(pipeFDs) != 0) {
        ::close(fd);
        continue;
      }
      connection->wakeRead = pipeFDs[0];
      connection->wakeWrite = pipeFDs[1];
      std::lock_guard guard(mutex);
      // The raw pointer stays good when the vector grows, since that moves the owning pointers and
      // not the connections, and the destructor joins the threads before clearing them.
      Connection* raw = connection.get();
      connections.push_back(std::move(connection));
      threads.emplace_back([raw] { raw->run(); });
    }
  }
};

HTTP2TestServer::HTTP2TestServer(const std::filesystem::path& directory, Handler handler, uint32_t maxConcurrentStreams)
    : impl_(std::make_unique<Impl>()), caFile_((directory / "upstream-ca.pem").string()) {
  std::signal(SIGPIPE, SIG_IGN); // a write to a proxy that has gone must not end the tests
  impl_->handler = std::move(handler);
  impl_->maxConcurrentStreams = maxConcurrentStreams;
  impl_->context = makeContext(caFile_);

  impl_->listenFD = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname reads back below.
  address.sin_port = 0;
  if (::bind(impl_->listenFD, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(impl_->listenFD, 256) != 0) {
    throw std::runtime_error("HTTP2TestServer: cannot listen");
  }
  socklen_t length = sizeof address;
  ::getsockname(impl_->listenFD, reinterpret_cast<sockaddr*>(&address), &length);
  impl_->port = ntohs(address.sin_port);
  // Started last, because the thread relies on the handler, context, limit and listening socket
  // set above.
  impl_->acceptThread = std::thread([impl = impl_.get()] { impl->acceptLoop(); });
}

// The flag is set before the shutdown so that an accept woken by it sees the flag and returns.
// Once that thread is joined no connection can be added, and shutting down each socket wakes
// threads blocked in poll or SSL_read.
HTTP2TestServer::~HTTP2TestServer() {
  impl_->stopping = true;
  ::shutdown(impl_->listenFD, SHUT_RDWR);
  impl_->acceptThread.join();
  ::close(impl_->listenFD);
  std::vector<std::thread> threads;
  {
    std::lock_guard guard(impl_->mutex);
    for (auto& connection : impl_->connections)
      ::shutdown(connection->fd, SHUT_RDWR);
    threads.swap(impl_->threads);
  }
  for (auto& thread : threads)
    thread.join();
  // Destroying the connections joins their handlers, so a handler still waiting on a test must be
  // released before this or the destructor hangs.
  impl_->connections.clear();
  SSL_CTX_free(impl_->context);
}

int HTTP2TestServer::connections() const { return impl_->connectionCount; }

// Counts requests received in full, whether or not they have been answered.
int HTTP2TestServer::streams() const { return impl_->streamCount; }

std::string HTTP2TestServer::url() const { return "https://127.0.0.1:" + std::to_string(impl_->port); }

} // namespace quillbrook::testing
