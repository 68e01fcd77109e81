/*
 * Checks that a message needs five user-perceived characters after trimming, rather than five
 * UTF-16 units.
 */
#include "feedback/FeedbackText.h"

#include "feedback/FeedbackClient.h"

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

TEST(FeedbackText, ValidityCountsTrimmedGraphemes) {
  struct Case {
    QString message;
    bool valid;
  };
  // Three emoji joined by zero-width joiners take eight UTF-16 units but count as one character,
  // so "abc" plus the family makes 4 and fails, while "abcd" plus it makes 5.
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
  // The two regional indicators form one flag, which with the family gives 2.
  EXPECT_EQ(FeedbackText::characterCount(family + QStringLiteral("\U0001F1E9\U0001F1EA")), 2);
}

} // namespace
} // namespace quillbrook
