/*
 * Pins the JSON that a feedback payload is sent as, and how strictly it is read back. Encoding is
 * compared as a whole string, so key order, spacing and escaping all count, and a round trip must
 * give an equal payload.
 */
#include "feedback/FeedbackPayload.h"

#include "ViewsTestSupport.h"

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

using testing::kDiagnostics;

TEST(FeedbackPayload, EncodesSevenKeysInOrder) {
  // The spaces and newline around the message and email are trimmed before encoding. Quotes are
  // escaped, while the slash and "ö" stay as they are.
  const auto with = FeedbackPayload::make(FeedbackCategory::bugReport, QStringLiteral("  Crash on \"save\"/ö\n"),
                                          QStringLiteral(" me@example.com "), true, kDiagnostics);
  EXPECT_EQ(with.toJSON().toStdString(),
            R"j({"category":"Bug Report","message":"Crash on \"save\"/ö","email":"me@example.com",)j"
            R"j("appVersion":"2.1 (57)","osVersion":"macOS 14.5.0","arch":"x86_64","app":"Quillbrook"})j");

  // Passing false blanks the three diagnostic values but keeps their keys, so the JSON has seven
  // keys either way.
  const auto without = FeedbackPayload::make(FeedbackCategory::featureRequest, QStringLiteral("Dark mode"),
                                             QStringLiteral("   "), false, kDiagnostics);
  EXPECT_EQ(without.toJSON().toStdString(),
            R"({"category":"Feature Request","message":"Dark mode","email":"","appVersion":"","osVersion":"",)"
            R"("arch":"","app":"Quillbrook"})");
  EXPECT_EQ(FeedbackPayload::fromJSON(with.toJSON()), with);
}

TEST(FeedbackPayload, DecodingIsStrict) {
  const QByteArray complete =
      R"({"category":"a","message":"b","email":"","appVersion":"","osVersion":"","arch":"","app":"Quillbrook"})";
  EXPECT_TRUE(FeedbackPayload::fromJSON(complete).has_value());
  // In order: a missing key, a number and a null where a string belongs, an array at the top
  // level, and truncated JSON.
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

} // namespace
} // namespace quillbrook
