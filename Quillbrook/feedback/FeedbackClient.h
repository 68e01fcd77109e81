#pragma once

#include "FeedbackCategory.h"
#include "FeedbackDiagnostics.h"
#include "FeedbackPayload.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QObject;

namespace quillbrook {

// Why an upload failed; `description` is what the form shows.
struct FeedbackError {
  enum class Kind { transport, timeout, badServerResponse, httpStatus, unsafeEndpoint };
  Kind kind;
  QString domain;
  int code = 0; // the HTTP status for `httpStatus`
  QString description;
};

struct FeedbackSubmitOptions {
  QUrl endpoint; // empty: the build's endpoint
  int timeoutMs = 10000;
};

// Constants and static operations of the feedback upload and its mail fallback.
namespace FeedbackClient {

inline constexpr int minimumMessageLength = 5;

// Reverse-DNS domain of the errors this client makes itself.
QString errorDomain();

// The build's endpoint (path "/api/feedback") and support address; both are
// build settings whose defaults lie under the reserved ".invalid" domain.
const QUrl& endpointURL();
QString supportEmail();

bool isMessageValid(const QString& message);

// Only HTTPS, or plain HTTP to a loopback address, is ever contacted.
bool isAllowedEndpoint(const QUrl& url);

// Body lines joined by "\n": message and blank line, "Reply-To: ", the "---" system block.
QString mailBody(const QString& message, const QString& email, bool includeSystemInfo,
                 const FeedbackDiagnostics& diagnostics);

// "mailto:" link with subject and body query values, or none when it cannot be formed.
std::optional<QUrl> mailtoURL(FeedbackCategory category, const QString& message, const QString& email,
                              bool includeSystemInfo, const FeedbackDiagnostics& diagnostics,
                              const QString& address = supportEmail());

// "Server returned HTTP 503."
FeedbackError statusError(int status);

using Completion = std::function<void(std::optional<FeedbackError>)>;

// POSTs the payload; `done` runs once on `context`'s thread with no error when
// the endpoint answered 2xx. No callback arrives once `context` is destroyed.
// Redirects are never followed and the response body is never interpreted.
void submit(const FeedbackPayload& payload, QNetworkAccessManager& network, QObject* context, const Completion& done,
            const FeedbackSubmitOptions& options = {});

} // namespace FeedbackClient
} // namespace quillbrook
