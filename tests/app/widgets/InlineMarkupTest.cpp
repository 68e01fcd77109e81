#include "widgets/InlineMarkup.h"

#include <gtest/gtest.h>

namespace quillbrook {
namespace {

TEST(InlineMarkup, CodeSpansAndEscaping) {
  struct Case {
    QString text;
    QString rich;
  };
  const Case cases[] = {
      {QStringLiteral("proxy (`127.0.0.1`) ok"), QStringLiteral("proxy (<code>127.0.0.1</code>) ok")},
      {QStringLiteral("`sk-ant-*`, <b> & `a<b`"),
       QStringLiteral("<code>sk-ant-*</code>, &lt;b&gt; &amp; <code>a&lt;b</code>")},
      {QStringLiteral("one ` only"), QStringLiteral("one ` only")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InlineMarkup::toRichText(c.text), c.rich) << c.text.toStdString();
  }
}

} // namespace
} // namespace quillbrook
