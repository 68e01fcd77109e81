#include "state/UpstreamURLMasking.h"

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

TEST(UpstreamURLMasking, HidesUserAndPasswordOnly) {
  const QString dots = QStringLiteral("\u2022\u2022\u2022");
  struct Case {
    QString in;
    QString out;
  };
  const Case cases[] = {
      {QStringLiteral("https://user:s3cret@gw.example.com/v1"),
       QStringLiteral("https://") + dots + u':' + dots + QStringLiteral("@gw.example.com/v1")},
      {QStringLiteral("http://token@10.0.0.2:8080"),
       QStringLiteral("http://") + dots + QStringLiteral("@10.0.0.2:8080")},
      {QStringLiteral("https://api.anthropic.com"), QStringLiteral("https://api.anthropic.com")},
      {QStringLiteral("https://gw.example.com/path@v2?x=a@b"), QStringLiteral("https://gw.example.com/path@v2?x=a@b")},
      {QStringLiteral("not a url"), QStringLiteral("not a url")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(UpstreamURLMasking::masked(c.in), c.out) << c.in.toStdString();
}

} // namespace
} // namespace quillbrook
