/*
 * Uploads one feedback message over HTTPS and builds the mailto link used as its fallback.
 * submit() settles the endpoint, refuses an unacceptable one before any network traffic, then
 * posts the payload's JSON and reduces the reply to either no error or a FeedbackError. Refusals
 * and replies alike reach the caller through one guarded callback, which stays silent once the
 * context object is gone. The mail functions touch no network; they trim input with the same
 * FeedbackText helper as the length check, so blanks around a message count for nothing in either
 * place.
 */
#include "FeedbackClient.h"

#include "FeedbackText.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#ifndef QB_FEEDBACK_ENDPOINT
// Used unless the build defines the macro. The host ends in ".invalid", so submit() refuses it
// without sending anything until a real endpoint is set.
#define QB_FEEDBACK_ENDPOINT "https://feedback.quillbrook.invalid/api/feedback"
#endif
#ifndef QB_SUPPORT_EMAIL
#define QB_SUPPORT_EMAIL "support@quillbrook.invalid"
#endif

namespace quillbrook::FeedbackClient {
namespace {

FeedbackError makeError(FeedbackError::Kind kind, int code, QString description) {
  return {kind, errorDomain(), code, std::move(description)};
}

bool isLoopbackHost(const QString& host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
    return true;
  QHostAddress address;
  return address.setAddress(host) && address.isLoopback();
}

bool isReservedInvalidHost(const QString& host) {
  // The dot in the suffix keeps whole labels apart: "feedback.quillbrook.invalid" matches,
  // "notinvalid" does not.
  const QString h = host.toLower();
  return h == QLatin1String("invalid") || h.endsWith(QLatin1String(".invalid"));
}

// Percent-encodes everything outside RFC 3986's unreserved set, so "+" and "&" survive.
QByteArray queryValue(const QString& text) { return QUrl::toPercentEncoding(text); }

} // namespace

QString errorDomain() { return QStringLiteral("app.quillbrook.feedback"); }

const QUrl& endpointURL() {
  // Parsed once, on first use. Strict mode turns a malformed build setting into an invalid URL,
  // which isAllowedEndpoint() then rejects.
  static const QUrl url(QString::fromUtf8(QB_FEEDBACK_ENDPOINT), QUrl::StrictMode);
  return url;
}

QString supportEmail() { return QString::fromUtf8(QB_SUPPORT_EMAIL); }

bool isMessageValid(const QString& message) {
  // Counts after trimming, so "  bug!  " has 4 characters and fails, while "crash" has 5 and
  // passes.
  return FeedbackText::characterCount(FeedbackText::trimmed(message)) >= minimumMessageLength;
}

bool isAllowedEndpoint(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty())
    return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https"))
    return true;
  return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

QString mailBody(const QString& message, const QString& email, bool includeSystemInfo,
                 const FeedbackDiagnostics& diagnostics) {
  QStringList lines;
  const QString trimmedMessage = FeedbackText::trimmed(message);
  const QString trimmedEmail = FeedbackText::trimmed(email);
  if (!trimmedMessage.isEmpty()) {
    lines << trimmedMessage << QString();
  }
  if (!trimmedEmail.isEmpty())
    lines << QStringLiteral("Reply-To: ") + trimmedEmail;
  if (includeSystemInfo) {
    lines << QStringLiteral("---") << QStringLiteral("App: Quillbrook ") + diagnostics.appVersion
          << QStringLiteral("OS: ") + diagnostics.osVersion << QStringLiteral("Arch: ") + diagnostics.arch;
  }
  return lines.join(u'\n');
}

std::optional<QUrl> mailtoURL(FeedbackCategory category, const QString& message, const QString& email,
                              bool includeSystemInfo, const FeedbackDiagnostics& diagnostics, const QString& address) {
  if (address.isEmpty())
    return std::nullopt;
  const QString subject = QStringLiteral("[Quillbrook] ") + category.rawValue();
  // "@" and "+" stay literal so an address like "name+tag@host" remains readable in the link.
  // Subject and body go through queryValue() instead, where "a+b & c" becomes "a%2Bb%20%26%20c"
  // and cannot start a new query field.
  QByteArray encoded = "mailto:" + QUrl::toPercentEncoding(address, "@+");
  encoded += "?subject=" + queryValue(subject);
  encoded += "&body=" + queryValue(mailBody(message, email, includeSystemInfo, diagnostics));
  const QUrl url = QUrl::fromEncoded(encoded, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("mailto"))
    return std::nullopt;
  return url;
}

FeedbackError statusError(int status) {
  return makeError(FeedbackError::Kind::httpStatus, status,
                   QStringLiteral("Server returned HTTP ") + QString::number(status) + u'.');
}

void submit(const FeedbackPayload& payload, QNetworkAccessManager& network, QObject* context, const Completion& done,
            const FeedbackSubmitOptions& options) {
  const QUrl endpoint = options.endpoint.isEmpty() ? endpointURL() : options.endpoint;
  // The reply belongs to the network manager and may outlive the context, so the callback checks
  // this guarded pointer before it runs.
  const QPointer<QObject> receiver(context);
  auto finish = [receiver, done](std::optional<FeedbackError> error) {
    if (receiver)
      done(std::move(error));
  };

  // Refusals are reported on the next event-loop turn, like any other outcome.
  auto failSoon = [context, finish](const FeedbackError& error) {
    // Deferring means submit() has returned before `done` runs, so a caller never sees its
    // callback in the middle of the call. The timer is tied to the context and dies with it.
    QTimer::singleShot(0, context, [finish, error] { finish(error); });
  };
  if (!isAllowedEndpoint(endpoint)) {
    failSoon(makeError(FeedbackError::Kind::unsafeEndpoint, 0, QStringLiteral("The feedback endpoint must use HTTPS")));
    return;
  }
  if (isReservedInvalidHost(endpoint.host())) {
    failSoon(makeError(FeedbackError::Kind::unsafeEndpoint, 0,
                       QStringLiteral("No feedback endpoint is configured in this build")));
    return;
  }

  QNetworkRequest request(endpoint);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
  // A redirect is handed back as its own status, so a 302 ends as an httpStatus error and the
  // message is not sent on to another host.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  // Manual cookie control keeps the manager's cookie jar out of it: no stored cookies are sent and
  // none from the reply are saved.
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setTransferTimeout(options.timeoutMs);
  request.setRawHeader("Content-Type", "application/json");
  request.setRawHeader("Accept", "application/json");
  const QString version = QCoreApplication::applicationVersion();
  request.setRawHeader("User-Agent",
                       ("Quillbrook/" + (version.isEmpty() ? QStringLiteral("1.0.0") : version)).toUtf8());

  QNetworkReply* reply = network.post(request, payload.toJSON());
  // The body is drained and dropped as it arrives: never buffered, never parsed.
  QObject::connect(reply, &QIODevice::readyRead, reply, [reply] { reply->skip(reply->bytesAvailable()); });
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, finish] {
    reply->deleteLater();
    // The status is checked before reply->error() because Qt also sets an error for 4xx and 5xx
    // replies. Reading the error first would report a 503 as a transport failure.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
      const int code = status.toInt();
      if (code >= 200 && code <= 299)
        finish(std::nullopt);
      else
        finish(statusError(code));
      return;
    }
    const QNetworkReply::NetworkError error = reply->error();
    // An expired transfer timeout aborts the reply, which Qt reports as a cancelled operation, so
    // both codes count as a timeout.
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
      finish(makeError(FeedbackError::Kind::timeout, static_cast<int>(error), QStringLiteral("The request timed out")));
    } else if (error != QNetworkReply::NoError) {
      finish(makeError(FeedbackError::Kind::transport, static_cast<int>(error), reply->errorString()));
    } else {
      finish(makeError(FeedbackError::Kind::badServerResponse, 0, QStringLiteral("Bad server response")));
    }
  });
}

} // namespace quillbrook::FeedbackClient
