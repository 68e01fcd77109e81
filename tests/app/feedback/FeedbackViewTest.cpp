/*
 * Drives the feedback sheet through its public methods and named child widgets, against a local
 * HTTP stub, a fake mail launcher and a recording pasteboard. A test builds a view with makeView,
 * types a message, submits, and waits until the network answer has changed the view's state. Both
 * sides are then checked: what the sheet shows and what the stub or fakes received. The mail path
 * is separate and works without any submission.
 */
#include "feedback/FeedbackView.h"

#include "LocalHttpStub.h"
#include "ViewsTestSupport.h"
#include "feedback/FeedbackPayload.h"
#include "platform/MailLauncher.h"
#include "platform/Pasteboard.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>

namespace quillbrook {
namespace {

using testing::httpResponse;
using testing::LocalHttpStub;

// Records each URL and answers with the configured result, so a test can act out a machine with or
// without a mail client. The URL is stored even when the answer is false.
class FakeMail : public MailLauncher {
public:
  bool open(const QUrl& url) override {
    opened.push_back(url);
    return succeeds;
  }
  bool succeeds = true;
  std::vector<QUrl> opened;
};

class FeedbackViewTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { testing::viewsTestApp(); }

  // The services hold plain pointers to the fixture's members. Each test keeps its view in a local
  // variable, so the view is gone before those members are destroyed. The diagnostics are fixed
  // values, which keeps the payload checks independent of the host.
  std::unique_ptr<FeedbackView> makeView(const QString& endpoint) {
    FeedbackView::Services s;
    s.network = &network_;
    s.pasteboard = &pasteboard_;
    s.mail = &mail_;
    s.submitOptions.endpoint = QUrl(endpoint);
    s.diagnostics =
        FeedbackDiagnostics{QStringLiteral("2.1 (57)"), QStringLiteral("Linux 6"), QStringLiteral("x86_64")};
    s.supportEmail = QStringLiteral("help@quill.test");
    return std::make_unique<FeedbackView>(s);
  }
  // Looks a child up by type and object name. findChild gives null when nothing matches, so
  // renaming a widget in the view means changing the names used here.
  template <class W>
  static W* find(QObject& root, const char* name) {
    return root.findChild<W*>(QString::fromLatin1(name));
  }
  // Replaces the whole text, so repeated calls do not add up.
  static void type(FeedbackView& v, const QString& text) {
    find<QPlainTextEdit>(v, "messageEditor")->setPlainText(text);
  }

  QNetworkAccessManager network_;
  RecordingPasteboard pasteboard_;
  FakeMail mail_;
};

TEST_F(FeedbackViewTest, MessageLengthGatesSending) {
  // Nothing is submitted here, so the endpoint is not contacted.
  auto view = makeView(QStringLiteral("http://127.0.0.1:9/api/feedback"));
  auto* hint = find<QLabel>(*view, "minimumHint");
  auto* send = find<QPushButton>(*view, "sendButton");
  EXPECT_EQ(hint->text(), QStringLiteral("Min 5 characters"));
  struct Case {
    QString text;
    bool sendable;
  };
  // "abcd" with three trailing spaces is seven characters long but four after trimming, so it must
  // stay unsendable.
  for (const Case& c : {Case{QStringLiteral("abcd   "), false}, Case{QStringLiteral("   \n "), false},
                        Case{QStringLiteral("abcde"), true}}) {
    type(*view, c.text);
    EXPECT_EQ(send->isEnabled(), c.sendable) << c.text.toStdString();
    // The view is not shown in this test, and isVisible would be false for every child. isHidden
    // reports the widget's own hidden state, which works without a window.
    EXPECT_EQ(hint->isHidden(), c.sendable);
    EXPECT_EQ(view->canSubmit(), c.sendable);
  }
  auto* info = find<QCheckBox>(*view, "systemInfoBox");
  EXPECT_FALSE(find<QLabel>(*view, "summaryLine")->isHidden());
  info->setChecked(false);
  EXPECT_TRUE(find<QLabel>(*view, "summaryLine")->isHidden());
}

TEST_F(FeedbackViewTest, FailureThenResendThenSuccess) {
  LocalHttpStub failing(httpResponse(500));
  auto view = makeView(failing.url());
  type(*view, QStringLiteral("It crashes on save"));
  // Opting out here is what leaves osVersion empty in the payload checked below.
  find<QCheckBox>(*view, "systemInfoBox")->setChecked(false);
  view->submitFeedback();
  // No event loop has run since the submit, so the answer cannot have been handled yet and these
  // checks see the in-flight state. Cancel has to stay enabled so that the user can leave during
  // an upload.
  EXPECT_TRUE(view->isSubmitting());
  EXPECT_FALSE(find<QPlainTextEdit>(*view, "messageEditor")->isEnabled());
  EXPECT_FALSE(find<QPushButton>(*view, "sendButton")->isEnabled());
  EXPECT_TRUE(find<QPushButton>(*view, "cancelButton")->isEnabled());
  ASSERT_TRUE(testing::waitUntil([&] { return !view->isSubmitting(); }));
  EXPECT_EQ(view->errorMessage(), QStringLiteral("Could not send feedback online (Server returned HTTP 500.). You can "
                                                 "send it via email instead:"));
  EXPECT_FALSE(find<QWidget>(*view, "errorBanner")->isHidden());
  EXPECT_FALSE(view->didSucceed());
  const auto sent = FeedbackPayload::fromJSON(failing.body());
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->message, QStringLiteral("It crashes on save"));
  EXPECT_EQ(sent->osVersion, QString());

  // A second press clears the banner while in flight, then succeeds.
  LocalHttpStub accepting(httpResponse(204));
  auto second = makeView(accepting.url());
  type(*second, QStringLiteral("Works now?"));
  second->submitFeedback();
  EXPECT_FALSE(second->errorMessage().has_value());
  ASSERT_TRUE(testing::waitUntil([&] { return second->didSucceed(); }));
  EXPECT_FALSE(second->isSubmitting());
  EXPECT_EQ(find<QPushButton>(*second, "cancelButton")->text(), QStringLiteral("Done"));
  EXPECT_TRUE(find<QPushButton>(*second, "sendButton")->isHidden());
  EXPECT_FALSE(find<QPlainTextEdit>(*second, "messageEditor")->isEnabled());
  EXPECT_FALSE(find<QWidget>(*second, "successBanner")->isHidden());
  // The system info box was left at its default, which is checked, so the diagnostics from
  // makeView are in this payload.
  EXPECT_EQ(FeedbackPayload::fromJSON(accepting.body())->osVersion, QStringLiteral("Linux 6"));
}

TEST_F(FeedbackViewTest, ResendClearsTheErrorWhileInFlight) {
  LocalHttpStub failing(httpResponse(503));
  auto view = makeView(failing.url());
  type(*view, QStringLiteral("hello world"));
  view->submitFeedback();
  ASSERT_TRUE(testing::waitUntil([&] { return view->errorMessage().has_value(); }));
  // Submits again on the same view. The old error must go at once, not when the second answer
  // arrives, and the second 503 must then bring an error back.
  view->submitFeedback();
  EXPECT_TRUE(view->isSubmitting());
  EXPECT_FALSE(view->errorMessage().has_value());
  EXPECT_TRUE(find<QWidget>(*view, "errorBanner")->isHidden());
  ASSERT_TRUE(testing::waitUntil([&] { return !view->isSubmitting(); }));
  // One request per submit: a failed upload is not repeated on its own.
  EXPECT_EQ(failing.requests(), 2);
  EXPECT_TRUE(view->errorMessage().has_value());
}

TEST_F(FeedbackViewTest, MailFallbackNotices) {
  struct Case {
    bool opens;
    QString notice;
  };
  const Case cases[] = {
      {true, QStringLiteral("Opened mail client \u2014 also copied help@quill.test to clipboard.")},
      {false, QStringLiteral("No default mail client found. Copied help@quill.test to clipboard.")},
  };
  for (const Case& c : cases) {
    mail_.succeeds = c.opens;
    // The fake is shared by both cases, so its log is emptied to let the size check below expect
    // exactly one URL.
    mail_.opened.clear();
    auto view = makeView(QStringLiteral("http://127.0.0.1:9/api/feedback"));
    view->openMailClient();
    // The address is copied whether or not a mail client opens, which gives the user a way on in
    // the second case.
    EXPECT_EQ(pasteboard_.last(), QStringLiteral("help@quill.test"));
    EXPECT_EQ(view->mailStatusNotice(), c.notice);
    EXPECT_FALSE(find<QWidget>(*view, "mailNotice")->isHidden());
    ASSERT_EQ(mail_.opened.size(), 1u);
    // Percent-decoded, the subject reads "[Quillbrook] Bug Report", so a new view starts in the
    // bug report category. The body is left open.
    EXPECT_TRUE(
        mail_.opened[0].toEncoded().startsWith("mailto:help@quill.test?subject=%5BQuillbrook%5D%20Bug%20Report&body="));
    EXPECT_FALSE(view->errorMessage().has_value());
    EXPECT_FALSE(view->isSubmitting());
    EXPECT_FALSE(view->didSucceed());
  }
}

TEST_F(FeedbackViewTest, ClosingDuringUploadIsSafe) {
  // The stub takes the request but holds its answer until told, which lets the test fix the order:
  // submit, close, destroy, answer.
  LocalHttpStub slow(httpResponse(200), LocalHttpStub::Mode::neverRespond);
  auto view = makeView(slow.url());
  type(*view, QStringLiteral("closing mid-flight"));
  view->submitFeedback();
  view->reject();
  // Waiting for the full request makes sure the upload has really reached the server before the
  // view is destroyed.
  ASSERT_TRUE(testing::waitUntil([&] { return slow.requestComplete(); }));
  // Zero means no answer yet. A reply that ended without an HTTP status would also leave zero, so
  // the wait below passes only when the server's answer came through.
  int answeredStatus = 0;
  // Serves as the connection's context. It is destroyed before answeredStatus, which ends the
  // connection while the captured variable still exists.
  QObject listener;
  QObject::connect(&network_, &QNetworkAccessManager::finished, &listener, [&](QNetworkReply* reply) {
    answeredStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  });
  view.reset();

  // The server answers after the sheet is gone: the answer arrives, reaches no
  // sheet, and its reply is freed.
  slow.answerHeldRequests();
  EXPECT_TRUE(testing::waitUntil([&] { return answeredStatus != 0; }));
  EXPECT_EQ(answeredStatus, 200);
  EXPECT_TRUE(testing::repliesFreed(network_));
  EXPECT_EQ(slow.requests(), 1);
}

} // namespace
} // namespace quillbrook
