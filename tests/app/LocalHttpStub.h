/*
 * Bytes gather in one buffer per connection until the headers and the announced body length are
 * in. The request is then recorded, and the mode decides whether it is answered at once or held
 * for answerHeldRequests(). The closing mode skips this and hangs up on the first data. Everything
 * runs on Qt signals, so the owning thread must process events.
 */
#pragma once

// A tiny HTTP responder on 127.0.0.1 for upload tests: it records the raw
// request it received and answers with a fixed response once the body is in.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <utility>
#include <vector>

namespace quillbrook::testing {

class LocalHttpStub : public QObject {
public:
  enum class Mode { respond, neverRespond, closeWithoutResponse };

  explicit LocalHttpStub(QByteArray response, Mode mode = Mode::respond) : response_(std::move(response)), mode_(mode) {
    // Port 0 lets the system pick a free port, which port() and url() report.
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        ++connections_;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
      }
    });
  }

  quint16 port() const { return server_.serverPort(); }
  QString url(const QString& path = QStringLiteral("/api/feedback")) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
  }
  int connections() const { return connections_; }
  int requests() const { return requests_; }
  bool requestComplete() const { return complete_; }
  const QByteArray& request() const { return request_; }
  QByteArray body() const { return request_.mid(request_.indexOf("\r\n\r\n") + 4); }

  // Sends the fixed response to the requests held so far in `neverRespond` mode.
  void answerHeldRequests() {
    // The list is emptied first, so a second call answers nothing twice. Sockets deleted meanwhile
    // read as null.
    for (const QPointer<QTcpSocket>& socket : std::exchange(held_, {})) {
      if (!socket)
        continue;
      socket->write(response_);
      socket->disconnectFromHost();
    }
  }

private:
  // Every request on every connection gets the same answer; `request()` is the latest.
  void onData(QTcpSocket* socket) {
    // A request may arrive in several pieces, so each call adds to what came before.
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    if (mode_ == Mode::closeWithoutResponse) { // every attempt, retries included
      // Not added to requests_; such attempts show up in connections().
      request_ = buffer;
      complete_ = true;
      socket->disconnectFromHost();
      return;
    }
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
      return;
    qsizetype length = 0;
    for (const QByteArray& line : buffer.left(headerEnd).split('\n')) {
      const QByteArray l = line.trimmed();
      // The name is matched in any case and is 15 characters long. Without this header the length
      // stays 0.
      if (l.toLower().startsWith("content-length:"))
        length = l.mid(15).trimmed().toLongLong();
    }
    // With the blank line starting at byte 100 and a length of 20, 124 bytes are needed.
    if (buffer.size() - headerEnd - 4 < length)
      return;
    request_ = buffer;
    buffer.clear();
    complete_ = true;
    ++requests_;
    if (mode_ == Mode::respond) {
      socket->write(response_);
      socket->disconnectFromHost();
    } else {
      held_.push_back(socket);
    }
  }

  QTcpServer server_;
  QByteArray response_;
  Mode mode_;
  QByteArray request_;
  QHash<QTcpSocket*, QByteArray> buffers_;
  std::vector<QPointer<QTcpSocket>> held_;
  int requests_ = 0;
  bool complete_ = false;
  int connections_ = 0;
};

inline QByteArray httpResponse(int status, const QByteArray& extraHeaders = {}, const QByteArray& body = {}) {
  // Each extra header must end in its own CRLF, as only the blank line is added after them.
  return "HTTP/1.1 " + QByteArray::number(status) + " Status\r\nContent-Length: " + QByteArray::number(body.size()) +
         "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

} // namespace quillbrook::testing
