/*
 * Runs the feedback client against small local HTTP servers and checks what it sends, how each
 * answer or failure becomes an error, and which endpoints it refuses. Most of these tests go
 * through send(), which submits one payload, waits for the callback, then waits until the replies
 * are freed before it checks the number of calls. An empty result means success. The mail test at
 * the end needs no server and checks the body text and its encoding in the mailto link.
 */
#include "feedback/FeedbackClient.h"

#include "LocalHttpStub.h"
#include "ViewsTestSupport.h"

#include <QNetworkAccessManager>
#include <gtest/gtest.h>

namespace quillbrook {
namespace {

using testing::httpResponse;
using testing::kDiagnostics;
using testing::LocalHttpStub;

class FeedbackClientTest : public ::testing::Test {
protected:
  // Runs once before the first fixture is built, so the application exists before the network
  // manager member is constructed.
  static void SetUpTestSuite() { testing::viewsTestApp(); }

  // Submits and waits for the one completion; returns the error, if any.
  std::optional<FeedbackError> send(const QString& endpoint, int timeoutMs = 10000) {
    bool finished = false;
    // Counted apart from finished, which would look the same after a second callback.
    int calls = 0;
    std::optional<FeedbackError> result;
    // Declared after the locals that the callback captures by reference, so it is destroyed before
    // them and a late callback cannot reach them.
    QObject context;
    FeedbackClient::submit(payload_, network_, &context,
                           [&](std::optional<FeedbackError> error) {
                             ++calls;
                             finished = true;
                             result = std::move(error);
                           },
                           {QUrl(endpoint), timeoutMs});
    // Longer than the default request timeout of 10 seconds, so the client's own timeout can
    // report first.
    EXPECT_TRUE(testing::waitUntil([&] { return finished; }, 20000));
    // No second outcome: the reply, the only source of one, is gone.
    EXPECT_TRUE(testing::repliesFreed(network_));
    EXPECT_EQ(calls, 1);
    return result;
  }

  FeedbackPayload payload_ =
      FeedbackPayload::make(FeedbackCategory::bugReport, QStringLiteral("It crashed"), QString(), false, {});
  QNetworkAccessManager network_;
};

TEST_F(FeedbackClientTest, SendsOnePostWithHeadersAndBody) {
  // The answer's body is not JSON, and the request must still count as a success.
  LocalHttpStub stub(httpResponse(201, {}, "not json at all"));
  EXPECT_FALSE(send(stub.url()).has_value());
  const QByteArray request = stub.request();
  EXPECT_TRUE(request.startsWith("POST /api/feedback HTTP/1.1\r\n")) << request.toStdString();
  // Header names are not case sensitive, so the checks use a lowercase copy. The line breaks
  // around each one tie it to a whole header line.
  const QByteArray lower = request.toLower();
  EXPECT_TRUE(lower.contains("\r\ncontent-type: application/json\r\n"));
  EXPECT_TRUE(lower.contains("\r\naccept: application/json\r\n"));
  EXPECT_FALSE(lower.contains("\r\ncookie:"));
  EXPECT_EQ(stub.body(), payload_.toJSON());
  // A single connection shows that nothing was sent twice.
  EXPECT_EQ(stub.connections(), 1);
}

TEST_F(FeedbackClientTest, StatusDecidesOutcome) {
  // Includes both ends of the success range, 200 and 299.
  for (int status : {200, 201, 204, 299}) {
    LocalHttpStub stub(httpResponse(status));
    EXPECT_FALSE(send(stub.url()).has_value()) << status;
  }
  for (int status : {404, 500, 503}) {
    // The body claims success, but the status alone decides.
    LocalHttpStub stub(httpResponse(status, {}, R"({"ok":true})"));
    const auto error = send(stub.url());
    ASSERT_TRUE(error.has_value()) << status;
    EXPECT_EQ(error->kind, FeedbackError::Kind::httpStatus);
    EXPECT_EQ(error->code, status);
    EXPECT_EQ(error->domain, FeedbackClient::errorDomain());
    EXPECT_EQ(error->description, QStringLiteral("Server returned HTTP %1.").arg(status));
  }
}

TEST_F(FeedbackClientTest, RedirectIsNeverFollowed) {
  LocalHttpStub target(httpResponse(200));
  // A 307 asks the client to repeat the same POST at the new place, so following it would send the
  // feedback there.
  LocalHttpStub redirect(httpResponse(307, "Location: " + target.url().toUtf8() + "\r\n"));
  const auto error = send(redirect.url());
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->description, QStringLiteral("Server returned HTTP 307."));
  // The target would have answered 200, so the reported 307 and the missing connection both show
  // that the redirect was not followed.
  EXPECT_EQ(target.connections(), 0);
}

TEST_F(FeedbackClientTest, TimeoutAndTransportFailuresHaveClearTexts) {
  LocalHttpStub silent({}, LocalHttpStub::Mode::neverRespond);
  // The short limit keeps the test quick, since this server never answers.
  const auto timeout = send(silent.url(), 300);
  ASSERT_TRUE(timeout.has_value());
  EXPECT_EQ(timeout->kind, FeedbackError::Kind::timeout);
  EXPECT_EQ(timeout->description, QStringLiteral("The request timed out"));

  quint16 closedPort = 0;
  {
    // Borrows a free port and gives it up at the end of the block, so the next request should find
    // nothing listening there.
    LocalHttpStub gone(httpResponse(200));
    closedPort = gone.port();
  }
  const auto refused = send(QStringLiteral("http://127.0.0.1:%1/api/feedback").arg(closedPort));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->kind, FeedbackError::Kind::transport);
  // Only checked for being present, as the wording of a refused connection is not fixed here.
  EXPECT_FALSE(refused->description.isEmpty());

  LocalHttpStub garbage({}, LocalHttpStub::Mode::closeWithoutResponse);
  const auto broken = send(garbage.url());
  ASSERT_TRUE(broken.has_value());
  // A connection closed without an answer has no status, so it counts as a transport failure.
  EXPECT_EQ(broken->kind, FeedbackError::Kind::transport);
}

TEST_F(FeedbackClientTest, RefusesUnsafeOrUnconfiguredEndpointsWithoutConnecting) {
  LocalHttpStub stub(httpResponse(200));
  struct Case {
    QString endpoint;
    QString description;
  };
  // Plain HTTP is refused for an outside host, and FTP even for the local machine. The last
  // endpoint does use HTTPS, but its placeholder host counts as not configured.
  const Case cases[] = {
      {QStringLiteral("http://example.com/api/feedback"), QStringLiteral("The feedback endpoint must use HTTPS")},
      {QStringLiteral("ftp://127.0.0.1/api/feedback"), QStringLiteral("The feedback endpoint must use HTTPS")},
      {QStringLiteral("https://feedback.quillbrook.invalid/api/feedback"),
       QStringLiteral("No feedback endpoint is configured in this build")},
  };
  for (const Case& c : cases) {
    const auto error = send(c.endpoint);
    ASSERT_TRUE(error.has_value()) << c.endpoint.toStdString();
    EXPECT_EQ(error->kind, FeedbackError::Kind::unsafeEndpoint);
    EXPECT_EQ(error->description, c.description);
  }
  // Plain HTTP is allowed for the local machine, in its IPv6 form too.
  EXPECT_TRUE(FeedbackClient::isAllowedEndpoint(QUrl(QStringLiteral("http://[::1]:9/api/feedback"))));
  EXPECT_TRUE(FeedbackClient::isAllowedEndpoint(QUrl(QStringLiteral("https://example.com/api/feedback"))));
  // This host name only begins with the loopback address, so a check of the prefix would wrongly
  // let it through.
  EXPECT_FALSE(FeedbackClient::isAllowedEndpoint(QUrl(QStringLiteral("http://127.0.0.1.example.com/api"))));
  EXPECT_EQ(FeedbackClient::endpointURL().path(), QStringLiteral("/api/feedback"));
}

TEST_F(FeedbackClientTest, DestroyedContextGetsNoCallback) {
  LocalHttpStub stub(httpResponse(200));
  bool called = false;
  {
    // Destroyed before the event loop runs again, so the answer cannot have been handled while it
    // was alive.
    QObject context;
    FeedbackClient::submit(payload_, network_, &context, [&](auto) { called = true; }, {QUrl(stub.url())});
  }
  // The request still goes out in full: losing the context drops the callback, not the submission.
  EXPECT_TRUE(testing::waitUntil([&] { return stub.requestComplete(); }));
  // The answer has been handled once its reply is freed.
  EXPECT_TRUE(testing::repliesFreed(network_));
  EXPECT_FALSE(called);
}

struct MailCase {
  QString message;
  QString email;
  bool includeSystemInfo;
  QString body;
};

TEST(FeedbackMail, BodyAndLink) {
  // Message and email are trimmed, and a blank email adds no Reply-To line. Each part is left out
  // when empty, so with no message and no email the body starts straight at the system info, and
  // with nothing at all it is empty.
  const MailCase cases[] = {
      {QStringLiteral(" Hello "), QStringLiteral(" a@b.c "), true,
       QStringLiteral("Hello\n\nReply-To: a@b.c\n---\nApp: Quillbrook 2.1 (57)\nOS: macOS 14.5.0\nArch: x86_64")},
      {QString(), QStringLiteral("  "), true,
       QStringLiteral("---\nApp: Quillbrook 2.1 (57)\nOS: macOS 14.5.0\nArch: x86_64")},
      {QString(), QString(), false, QString()},
      {QStringLiteral("a+b & c=d?"), QString(), false, QStringLiteral("a+b & c=d?\n")},
  };
  for (const MailCase& c : cases) {
    EXPECT_EQ(FeedbackClient::mailBody(c.message, c.email, c.includeSystemInfo, kDiagnostics), c.body);
    const auto url = FeedbackClient::mailtoURL(FeedbackCategory::providerRequest, c.message, c.email,
                                               c.includeSystemInfo, kDiagnostics, QStringLiteral("help@quill.test"));
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(url->path(), QStringLiteral("help@quill.test"));
    const QByteArray encoded = url->toEncoded();
    // Both query items are always present, subject first.
    ASSERT_TRUE(encoded.contains("?subject=%5BQuillbrook%5D%20Provider%20%2F%20API%20Format%20Request&body="))
        << encoded.toStdString();
    // The body is the last query item, so it is everything after the six characters of "&body=".
    const QByteArray body = encoded.mid(encoded.indexOf("&body=") + 6);
    EXPECT_EQ(QUrl::fromPercentEncoding(body), c.body);
  }
  // Decoding alone would also accept a raw plus or ampersand, so this checks the encoded form. A
  // raw "&" would start a new query item, and some mail programs read "+" as a space.
  const auto tricky = FeedbackClient::mailtoURL(FeedbackCategory::bugReport, QStringLiteral("a+b & c"), {}, false,
                                                kDiagnostics, QStringLiteral("x@y.z"));
  ASSERT_TRUE(tricky.has_value());
  EXPECT_TRUE(tricky->toEncoded().contains("a%2Bb%20%26%20c"));
  // Without a recipient there is no link at all.
  EXPECT_FALSE(FeedbackClient::mailtoURL(FeedbackCategory::bugReport, {}, {}, false, kDiagnostics, QString()));
}

} // namespace
} // namespace quillbrook
