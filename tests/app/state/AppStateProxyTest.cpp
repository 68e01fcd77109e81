// Proxy control against a real ReverseProxyServer on loopback ports.

#include "AppTestSupport.h"
#include "platform/ProxySettingsKeys.h"
#include "state/AppState.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

namespace quillbrook {
namespace {

// Binds port 0 so that the system picks an unused port, then returns its number. The probe closes
// on return, so the port is free but not reserved until the caller binds it.
uint16_t freePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// A loopback upstream that answers every request with one JSON body.
class MockUpstream {
public:
  // The reply is fixed at construction, and the port is chosen by the system, so tests read it
  // from port() afterwards.
  explicit MockUpstream(QByteArray body, int status = 200) : body_(std::move(body)), status_(status) {
    server_.listen(QHostAddress::LocalHost, 0);
    // server_ is also the context object, so this handler, which uses this, is disconnected when
    // the server is destroyed.
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          // TCP may deliver a request in pieces, so bytes gather here until header and body are
          // complete. All sockets share the buffer, so a test must send its requests one after
          // another.
          buffer_ += socket->readAll();
          const qsizetype end = buffer_.indexOf("\r\n\r\n");
          if (end < 0)
            return;
          // A request without a Content-Length header counts as having no body.
          qsizetype length = 0;
          for (const QByteArray& line : buffer_.left(end).split('\n')) {
            // The name with its colon is 15 characters long, hence mid(15) below. Trimming also
            // removes the carriage return that splitting at the line feed leaves behind.
            if (line.toLower().startsWith("content-length:"))
              length = line.mid(15).trimmed().toLongLong();
          }
          // The 4 is the blank line that ends the header. With 100 header bytes before it and a
          // length of 90, the reply waits until 194 bytes are here.
          if (buffer_.size() < end + 4 + length)
            return;
          // Emptied before the reply, so that the next request starts from nothing.
          buffer_.clear();
          ++requests;
          QByteArray response =
              "HTTP/1.1 " + QByteArray::number(status_) +
              " OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body_.size()) +
              "\r\nConnection: close\r\n\r\n" + body_;
          socket->write(response);
          // Closing waits until the written bytes are sent, so the reply is not cut off, and it
          // keeps the promise of the Connection: close header.
          socket->disconnectFromHost();
        });
        // The server owns its sockets; this frees each one when its connection ends instead of at
        // the end of the test.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  uint16_t port() const { return server_.serverPort(); }
  int requests = 0;

private:
  QTcpServer server_;
  QByteArray body_;
  QByteArray buffer_;
  int status_;
};

class AppStateProxyTest : public ::testing::Test, public testing::StateFixture {
protected:
  // GoogleTest calls this even when an ASSERT ended the test early, so the tests need no cleanup
  // of their own.
  void TearDown() override { stopProxyAndSettle(); }

  // Waits for the end of a start, whether it worked or failed, so callers check isProxyRunning()
  // next.
  bool settled() {
    return waitFor([&] { return !state->proxy().isProxyTransitioning(); });
  }

  // Applies a configuration and waits for its outcome. If the wait runs out, the EXPECT records
  // that, and result() then blocks until the future has a value.
  ProxyApplyResult apply(uint16_t port, std::map<ProviderKind, QString> overrides, std::optional<bool> lan) {
    QFuture<ProxyApplyResult> future = state->proxy().applyProxyConfiguration(port, std::move(overrides), lan);
    EXPECT_TRUE(waitFor([&] { return future.isFinished(); }));
    return future.result();
  }
};

TEST_F(AppStateProxyTest, startReportsHealthAndStopReturnsToTheConfiguredPort) {
  const uint16_t port = freePort();
  // Stored before make(), because the state reads the listen port when it is built.
  settings.settings->setValue(ProxySettingsKeys::listenPort(), port);
  AppState& appState = make();
  appState.setBannerError(QStringLiteral("earlier failure"));
  appState.proxy().startProxy();
  appState.proxy().startProxy(); // ignored while starting
  // No wait has happened yet, so the start is still under way here; the outcome can only be read
  // after settled().
  EXPECT_TRUE(appState.proxy().isProxyTransitioning());
  ASSERT_TRUE(settled());
  ASSERT_TRUE(appState.proxy().isProxyRunning());
  EXPECT_EQ(appState.proxy().activeProxyPort(), port);
  EXPECT_EQ(appState.proxy().proxyHealthStatus().kind, ProxyHealthStatus::Kind::healthy);
  EXPECT_EQ(appState.proxy().proxyHealthStatus().port, port);
  // A loopback probe can take less than a millisecond, yet a healthy status has to show at least
  // 1.
  EXPECT_GE(appState.proxy().proxyHealthStatus().latencyMs, 1);
  EXPECT_FALSE(appState.proxy().proxyError());
  EXPECT_EQ(appState.bannerError(), QStringLiteral("earlier failure")); // a start never clears the banner
  EXPECT_EQ(appState.toastMessage(),
            QStringLiteral("Rivi-ZEVE proxy listening on http://127.0.0.1:") + QString::number(port));

  appState.proxy().stopProxy();
  // Unlike a start, a stop takes effect before the call returns, so these checks need no wait.
  EXPECT_FALSE(appState.proxy().isProxyRunning());
  EXPECT_EQ(appState.proxy().activeProxyPort(), port);
  EXPECT_EQ(appState.proxy().proxyHealthStatus(), ProxyHealthStatus::stopped());
  EXPECT_EQ(appState.toastMessage(), QStringLiteral("Stopped local proxy"));
  // Replaces the stop message, so that a second one would show.
  appState.showToast(QStringLiteral("marker"));
  appState.proxy().stopProxy(); // stopped: nothing happens
  EXPECT_EQ(appState.toastMessage(), QStringLiteral("marker"));

  // A probe while stopped reads "stopped".
  appState.proxy().checkProxyHealth().waitForFinished();
  EXPECT_EQ(appState.proxy().proxyHealthStatus(), ProxyHealthStatus::stopped());
}

TEST_F(AppStateProxyTest, aPortInUseFailsTheStartWithItsTexts) {
  QTcpServer occupant;
  // The occupant keeps listening until the test ends, so the proxy's own bind has to fail.
  ASSERT_TRUE(occupant.listen(QHostAddress::LocalHost, 0));
  const uint16_t port = occupant.serverPort();
  settings.settings->setValue(ProxySettingsKeys::listenPort(), port);
  AppState& appState = make();
  appState.proxy().startProxy();
  ASSERT_TRUE(settled());
  EXPECT_FALSE(appState.proxy().isProxyRunning());
  const QString p = QString::number(port);
  EXPECT_EQ(appState.proxy().proxyHealthStatus(),
            ProxyHealthStatus::unreachable(QStringLiteral("Port ") + p + QStringLiteral(" unavailable")));
  ASSERT_TRUE(appState.proxy().proxyError());
  // Only the beginning is compared, since the rest is the reason for the failure and differs
  // between systems.
  EXPECT_TRUE(appState.proxy().proxyError()->startsWith(QStringLiteral("Port ") + p + QStringLiteral(" unavailable: ")))
      << appState.proxy().proxyError()->toStdString();
  ASSERT_TRUE(appState.bannerError());
  EXPECT_TRUE(appState.bannerError()->startsWith(QStringLiteral("Could not start proxy on 127.0.0.1:") + p +
                                                 QStringLiteral(" \u2014 ")));
  // A failed start speaks through the banner, not through a toast.
  EXPECT_FALSE(appState.toastMessage());
}

// Runs one restart that succeeds and one that fails. After the failure the settings are back at
// the last port that worked, but the proxy stays stopped until it is started again.
TEST_F(AppStateProxyTest, restartOntoABusyPortRollsBackTheSettings) {
  const uint16_t port = freePort();
  settings.settings->setValue(ProxySettingsKeys::listenPort(), port);
  AppState& appState = make();
  appState.proxy().startProxy();
  ASSERT_TRUE(settled());
  ASSERT_TRUE(appState.proxy().isProxyRunning());

  // A restart onto a free port succeeds and reports the new listener.
  const uint16_t second = freePort();
  // The proxy was still listening on the first port when freePort() chose, so second is a
  // different number and the listener really moves.
  ProxyApplyResult moved = apply(second, {}, std::nullopt);
  ASSERT_TRUE(moved.ok()) << moved.errorDescription.toStdString();
  EXPECT_EQ(*moved.port, second);
  EXPECT_TRUE(appState.proxy().isProxyRunning());
  EXPECT_EQ(appState.proxy().activeProxyPort(), second);
  EXPECT_EQ(appState.toastMessage(), QStringLiteral("Proxy restarted on http://127.0.0.1:") + QString::number(second));
  EXPECT_EQ(appState.proxy().proxyHealthStatus().kind, ProxyHealthStatus::Kind::healthy);

  QTcpServer occupant;
  ASSERT_TRUE(occupant.listen(QHostAddress::LocalHost, 0));
  const uint16_t busy = occupant.serverPort();
  // The override is valid by itself, so the bind is what fails, and both the port and the override
  // have to be undone.
  ProxyApplyResult failed =
      apply(busy, {{ProviderKind::openai, QStringLiteral("https://gw.example.com")}}, std::nullopt);
  EXPECT_FALSE(failed.ok());
  EXPECT_TRUE(failed.errorDescription.startsWith(QStringLiteral("Could not bind 127.0.0.1:") + QString::number(busy) +
                                                 QStringLiteral(": ")));
  EXPECT_EQ(appState.proxy().proxyError(), failed.errorDescription);
  // The old listener is not brought back after the failed restart.
  EXPECT_FALSE(appState.proxy().isProxyRunning());
  EXPECT_FALSE(appState.proxy().isProxyTransitioning());
  EXPECT_EQ(
      appState.proxy().proxyHealthStatus(),
      ProxyHealthStatus::unreachable(QStringLiteral("Port ") + QString::number(busy) + QStringLiteral(" unavailable")));
  // The rollback is checked twice, in the running state and in the stored settings; if they
  // differed, the next launch would use another port than this one.
  EXPECT_EQ(appState.proxy().configuredProxyPort(), second);
  EXPECT_TRUE(appState.proxy().providerUpstreamOverrides().empty());
  EXPECT_EQ(settings.settings->value(ProxySettingsKeys::listenPort()).toInt(), second);
  EXPECT_TRUE(settings.settings->value(ProxySettingsKeys::upstreamOverrides()).toMap().isEmpty());

  // The old listener was released: a new start on the previous port works.
  appState.proxy().startProxy();
  ASSERT_TRUE(settled());
  EXPECT_TRUE(appState.proxy().isProxyRunning());
}

// Follows one request from the client through the proxy to the upstream and back, then as a trace
// into the library, the selection and the inspector.
TEST_F(AppStateProxyTest, capturedRequestsArriveLiveAndClearResetsTheCount) {
  MockUpstream upstream(
      R"({"id":"msg_1","type":"message","usage":{"input_tokens":1200,"output_tokens":20,"cache_read_input_tokens":0,"cache_creation_input_tokens":0}})");
  const uint16_t port = freePort();
  AppState& appState = make();
  // Applied while the proxy is stopped, so this only saves the configuration; the start below
  // brings up the listener with it.
  ASSERT_TRUE(apply(port,
                    {{ProviderKind::anthropic, QStringLiteral("http://127.0.0.1:") + QString::number(upstream.port())}},
                    false)
                  .ok());
  appState.proxy().startProxy();
  ASSERT_TRUE(settled());
  ASSERT_TRUE(appState.proxy().isProxyRunning());

  QNetworkAccessManager manager;
  // Keeps a proxy set for the whole system from taking over this loopback request.
  manager.setProxy(QNetworkProxy::NoProxy);
  QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/anthropic/v1/messages").arg(port)));
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  // This header names the session; the trace carries it as its sessionKey below.
  request.setRawHeader("x-quillbrook-session", "live-session");
  const QByteArray body =
      R"({"model":"claude-sonnet-4","system":"You are terse.","messages":[{"role":"user","content":"hi"}]})";
  QNetworkReply* reply = manager.post(request, body);
  ASSERT_TRUE(waitFor([&] { return reply->isFinished(); }));
  EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
  reply->deleteLater();

  // The client can have its reply before the trace is in the library, so this needs a wait of its
  // own. No load is asked for: the trace arrives by itself.
  ASSERT_TRUE(waitFor([&] { return appState.library().allTraces().size() == 1; }));
  EXPECT_EQ(upstream.requests, 1);
  EXPECT_EQ(appState.library().liveCapturedCount(), 1);
  const TracePtr trace = appState.library().allTraces().front();
  EXPECT_EQ(trace->sessionKey, "live-session");
  // Nothing was selected before, so the new trace became the selection, which the diff below
  // depends on.
  EXPECT_EQ(appState.selection().selectedTraceID(), trace->id);
  EXPECT_FALSE(trace->canonicalPrompt); // the list keeps records light

  // The selected trace's prompt comes with the diff computation.
  appState.inspector().computeByteDiffForSelection();
  ASSERT_TRUE(waitFor([&] { return !appState.inspector().isComputingDiff(); }));
  ASSERT_TRUE(appState.inspector().selectedTraceDetail());
  EXPECT_TRUE(appState.inspector().selectedTraceDetail()->canonicalPrompt);

  appState.library().clearAllTraces();
  // Clearing runs in the background, so the count and the list are read only after the work has
  // ended.
  ASSERT_TRUE(waitFor([&] { return !appState.library().isWorking(); }));
  EXPECT_EQ(appState.library().liveCapturedCount(), 0);
  EXPECT_TRUE(appState.library().allTraces().empty());
}

} // namespace
} // namespace quillbrook
