#include "widgets/WrappingRowLayout.h"

#include "AppTestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <gtest/gtest.h>

namespace quillbrook {
namespace {

// A title and two buttons: one line while both fit, else the buttons below,
// at the far end, and nothing outside the host.
TEST(WrappingRowLayout, MovesTheTrailingGroupBelowTheLeadWhenBothDoNotFit) {
  testing::ensureApplication();
  QWidget host;
  auto* row = new WrappingRowLayout(6, &host);
  auto* title = new QLabel(QStringLiteral("Shadow Replay Optimizations"));
  auto* first = new QPushButton(QStringLiteral("All Traces"));
  auto* second = new QPushButton(QStringLiteral("Re-run"));
  row->setLead(title);
  row->addTrailing(first);
  row->addTrailing(second);
  const int oneLine = title->sizeHint().width() + 6 + first->sizeHint().width() + 6 + second->sizeHint().width();

  struct Case {
    int width;
    bool wraps;
  };
  for (const Case& c : {Case{oneLine + 40, false}, Case{oneLine, false}, Case{oneLine - 1, true},
                        Case{title->sizeHint().width(), true}}) {
    EXPECT_EQ(row->wrapsAt(c.width), c.wraps) << c.width;
    host.resize(c.width, row->heightForWidth(c.width));
    row->setGeometry(host.rect());
    for (QWidget* w : {static_cast<QWidget*>(title), static_cast<QWidget*>(first), static_cast<QWidget*>(second)})
      EXPECT_TRUE(host.rect().contains(w->geometry())) << c.width;
    EXPECT_EQ(second->geometry().right(), host.rect().right()) << c.width;
    EXPECT_EQ(first->geometry().top() >= title->geometry().bottom(), c.wraps) << c.width;
    EXPECT_GE(first->width(), first->sizeHint().width()) << c.width;
  }
}

} // namespace
} // namespace quillbrook
