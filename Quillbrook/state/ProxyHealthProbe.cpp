/*
 * Asks the proxy's health path over plain HTTP and turns the answer into one ProxyHealthStatus.
 * The call returns without waiting; the finished handler classifies the reply, schedules the
 * request's objects for deletion and then calls `done`. If `context` is destroyed first, the
 * handler is disconnected and `done` is not called.
 */
#include "state/ProxyHealthProbe.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <memory>

namespace quillbrook {

void probeProxyHealth(QObject* context, const QString& host, uint16_t port, std::chrono::milliseconds timeout,
                      std::function<void(ProxyHealthStatus)> done) {
  const QUrl url(QStringLiteral("http://") + host + QLatin1Char(':') + QString::number(port) +
                 QStringLiteral("/_quillbrook/health"));
  // Here `done` runs before this function returns, so a caller must be ready for a synchronous
  // answer.
  if (!url.isValid()) {
    done(ProxyHealthStatus::unreachable(QStringLiteral("Invalid health URL")));
    return;
  }

  // A fresh manager per probe: no cache, no cookies carried over, no system proxy.
  auto* manager = new QNetworkAccessManager(context);
  manager->setProxy(QNetworkProxy::NoProxy);
  manager->setCookieJar(nullptr);
  QNetworkRequest request(url);
  // On expiry Qt aborts the transfer and still emits finished, so a silent proxy also reaches the
  // handler.
  request.setTransferTimeout(static_cast<int>(timeout.count()));
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  auto elapsed = std::make_shared<QElapsedTimer>();
  elapsed->start();
  QNetworkReply* reply = manager->get(request);
  QObject::connect(reply, &QNetworkReply::finished, context, [reply, manager, elapsed, port, done = std::move(done)] {
    const int64_t latency = healthLatencyMs(elapsed->nsecsElapsed());
    // Read before the error because Qt also flags 4xx and 5xx replies as errors: a 503 gives
    // "Unexpected HTTP 503", not Qt's text.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    ProxyHealthStatus result;
    if (status.isValid()) {
      const int code = status.toInt();
      result = code == 200 ? ProxyHealthStatus::healthy(port, latency)
                           : ProxyHealthStatus::unreachable(QStringLiteral("Unexpected HTTP ") + QString::number(code));
    } else if (reply->error() != QNetworkReply::NoError) {
      result = ProxyHealthStatus::unreachable(reply->errorString());
    } else {
      result = ProxyHealthStatus::unreachable(QStringLiteral("Unexpected HTTP 0"));
    }
    reply->deleteLater();
    manager->deleteLater();
    done(std::move(result));
  });
}

} // namespace quillbrook
