/*
 * Opens the privacy sheet over a parent window and checks its size, its rich text and both ways of
 * closing it.
 */
#include "feedback/PrivacyStatementSheet.h"

#include "ViewsTestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace quillbrook {
namespace {

TEST(PrivacyStatementSheet, FixedSizeCodeSpansAndEscape) {
  testing::viewsTestApp();
  QWidget window;
  // The parent is much larger than the sheet, so a size taken from it would show up.
  window.resize(1400, 900);
  PrivacyStatementSheet sheet(&window);
  sheet.open();
  EXPECT_EQ(sheet.size(), QSize(460, 300));
  auto* first = sheet.findChild<QLabel*>(QStringLiteral("firstStatement"));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->textFormat(), Qt::RichText);
  EXPECT_TRUE(first->text().contains(QStringLiteral("<code>127.0.0.1</code>")));
  EXPECT_TRUE(first->text().contains(QStringLiteral("rivi-ZEVE")));
  // No backtick may remain, since code spans have to appear as code tags.
  EXPECT_FALSE(first->text().contains(u'`'));
  QTest::keyClick(&sheet, Qt::Key_Escape);
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_EQ(sheet.result(), QDialog::Rejected);

  // The same sheet is opened again after Escape, so closing must leave it reusable.
  sheet.open();
  sheet.findChild<QPushButton*>(QStringLiteral("closeButton"))->click();
  EXPECT_FALSE(sheet.isVisible());
}

} // namespace
} // namespace quillbrook
