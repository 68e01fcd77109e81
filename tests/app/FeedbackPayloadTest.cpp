/*
 * Checks how feedback becomes something to send. Message length is judged first, then category,
 * text, email and diagnostics go either into a JSON payload or into a mailto link with a
 * plain-text body. Both routes trim the user's input and drop the system details when the user
 * leaves them out. The cases share one fixed set of diagnostics, so expected output does not
 * depend on the machine; only the check of the current system reads real values.
 */
#include "state/FeedbackPayload.h"

#include "state/FeedbackClient.h"
#include "state/FeedbackText.h"

#include <QUrlQuery>
#include <gtest/gtest.h>

namespace quillbrook {
namespace {

const FeedbackDiagnostics kDiagnostics{QStringLiteral("2.1 (57)"), QStringLiteral("macOS 14.5.0"),
                                       QStringLiteral("x86_64")};

// The limit lies between four and five characters, counted after trimming and by what a reader
// sees as one character. Four accented letters are eight UTF-16 units, yet still too short.
TEST(FeedbackText, ValidityCountsTrimmedGraphemes) {
  struct Case {
    QString message;
    bool valid;
  };
  // Three emoji joined by zero-width joiners: eight UTF-16 units but one grapheme, so "abc" plus
  // this counts as 4 and "abcd" plus this as 5.
  const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
  const Case cases[] = {
      {QStringLiteral("  \n abcd \t\n"), false},
      {QStringLiteral("\n abcde \n"), true},
      {QStringLiteral(" \n\t \u2028\u3000"), false},
      {QStringLiteral("abc") + family, false},
      {QStringLiteral("abcd") + family, true},
      {QStringLiteral("e\u0301e\u0301e\u0301e\u0301"), false}, // four letters with combining accents
      {QStringLiteral("\u00A0abcde\u0085"), true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FeedbackClient::isMessageValid(c.message), c.valid) << c.message.toStdString();
  // The second part is a pair of regional indicators, which forms a single flag, so the total is
  // 2.
  EXPECT_EQ(FeedbackText::characterCount(family + QStringLiteral("\U0001F1E9\U0001F1EA")), 2);
}

TEST(FeedbackCategory, RawValuesMatchExactly) {
  EXPECT_EQ(FeedbackCategory(FeedbackCategory::providerRequest).rawValue(),
            QStringLiteral("Provider / API Format Request"));
  EXPECT_EQ(FeedbackCategory::fromRawValue(QStringLiteral("Feature Request")), FeedbackCategory::featureRequest);
  EXPECT_FALSE(FeedbackCategory::fromRawValue(QStringLiteral("bug report")).has_value());
  EXPECT_FALSE(FeedbackCategory::fromRawValue(QStringLiteral(" Bug Report")).has_value());
}

TEST(FeedbackDiagnostics, FallbacksAndSummaryLine) {
  // A missing version falls back to 1.0.0 and a missing build to 1, each on its own side of the
  // "version (build)" text.
  const auto d =
      FeedbackDiagnostics::make(std::nullopt, std::nullopt, QStringLiteral("macOS 14.0.0"), QStringLiteral("x86_64"));
  EXPECT_EQ(d.appVersion, QStringLiteral("1.0.0 (1)"));
  EXPECT_EQ(d.summaryLine(), QStringLiteral("Quillbrook 1.0.0 (1) \u00B7 macOS 14.0.0 \u00B7 x86_64"));
  EXPECT_EQ(FeedbackDiagnostics::make(QStringLiteral("2.1"), QStringLiteral("57"), {}, {}).appVersion,
            QStringLiteral("2.1 (57)"));
  // The diagnostics name the system they run on, never a fixed product.
  const auto current = FeedbackDiagnostics::current();
  EXPECT_FALSE(current.osVersion.isEmpty());
#if !defined(Q_OS_MACOS)
  EXPECT_FALSE(current.osVersion.startsWith(QStringLiteral("macOS")));
#endif
#if defined(__x86_64__)
  EXPECT_EQ(current.arch, QStringLiteral("x86_64"));
#endif
}

TEST(FeedbackPayload, EncodesSevenKeysInOrder) {
  // Quotes are escaped, while the slash and the non-ASCII letter stay as they are. The comparison
  // is on the full string, so a change of key order fails too.
  const auto with = FeedbackPayload::make(FeedbackCategory::bugReport, QStringLiteral("  Crash on \"save\"/ö\n"),
                                          QStringLiteral(" me@example.com "), true, kDiagnostics);
  EXPECT_EQ(with.toJSON().toStdString(),
            R"j({"category":"Bug Report","message":"Crash on \"save\"/ö","email":"me@example.com",)j"
            R"j("appVersion":"2.1 (57)","osVersion":"macOS 14.5.0","arch":"x86_64","app":"Quillbrook"})j");

  // Declining system info keeps all seven keys and empties the three diagnostic values; an email
  // of blanks becomes an empty string.
  const auto without = FeedbackPayload::make(FeedbackCategory::featureRequest, QStringLiteral("Dark mode"),
                                             QStringLiteral("   "), false, kDiagnostics);
  EXPECT_EQ(without.toJSON().toStdString(),
            R"({"category":"Feature Request","message":"Dark mode","email":"","appVersion":"","osVersion":"",)"
            R"("arch":"","app":"Quillbrook"})");
  EXPECT_EQ(FeedbackPayload::fromJSON(with.toJSON()), with);
}

// Each bad input breaks one rule: a key is absent, a value is a number, a value is null, the root
// is an array, or the text is cut short. Empty strings are accepted, as the complete sample shows.
TEST(FeedbackPayload, DecodingIsStrict) {
  const QByteArray complete =
      R"({"category":"a","message":"b","email":"","appVersion":"","osVersion":"","arch":"","app":"Quillbrook"})";
  EXPECT_TRUE(FeedbackPayload::fromJSON(complete).has_value());
  const QByteArray bad[] = {
      R"({"category":"a","message":"b","email":"","appVersion":"","osVersion":"","arch":""})",
      R"({"category":"a","message":7,"email":"","appVersion":"","osVersion":"","arch":"","app":"Quillbrook"})",
      R"({"category":"a","message":null,"email":"","appVersion":"","osVersion":"","arch":"","app":"Quillbrook"})",
      R"(["category"])",
      R"({"category":)",
  };
  for (const QByteArray& json : bad)
    EXPECT_FALSE(FeedbackPayload::fromJSON(json).has_value()) << json.toStdString();
}

struct MailCase {
  QString message;
  QString email;
  bool includeSystemInfo;
  QString body;
};

// A message is followed by one empty line, which is why the message-only case ends in a newline.
// Blank parts leave no trace, so with no message or email the body starts at the "---" line.
TEST(FeedbackMail, BodyAndLink) {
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
    // The body is the last query item, so everything after the six characters of "&body=" belongs
    // to it.
    const QByteArray body = encoded.mid(encoded.indexOf("&body=") + 6);
    EXPECT_EQ(QUrl::fromPercentEncoding(body), c.body);
  }
  // Decoding alone would also accept a bare plus or ampersand, so this looks at the encoded bytes:
  // a mail program could otherwise read "+" as a space or end the body at "&".
  const auto tricky = FeedbackClient::mailtoURL(FeedbackCategory::bugReport, QStringLiteral("a+b & c"), {}, false,
                                                kDiagnostics, QStringLiteral("x@y.z"));
  ASSERT_TRUE(tricky.has_value());
  EXPECT_TRUE(tricky->toEncoded().contains("a%2Bb%20%26%20c"));
  // Without a recipient there is no link at all, even though an empty message is allowed.
  EXPECT_FALSE(FeedbackClient::mailtoURL(FeedbackCategory::bugReport, {}, {}, false, kDiagnostics, QString()));
}

} // namespace
} // namespace quillbrook
