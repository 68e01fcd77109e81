#include "widgets/TabOrder.h"

#include "AppTestSupport.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <gtest/gtest.h>

namespace quillbrook {
namespace {

// Two panes built out of order: the stops follow the panes and each pane's
// tree, skip hidden, disabled and click-only widgets, and wrap around.
TEST(TabOrder, StopsFollowThePanesAndSkipWhatTabCannotReach) {
  testing::ensureApplication();
  QWidget window;
  auto* row = new QHBoxLayout(&window);
  auto* left = new QWidget;
  auto* right = new QWidget;
  row->addWidget(left);
  row->addWidget(right);
  auto* r1 = new QPushButton(QStringLiteral("r1"), right); // built before the left pane's buttons
  auto* l1 = new QPushButton(QStringLiteral("l1"), left);
  auto* hidden = new QPushButton(QStringLiteral("hidden"), left);
  auto* disabled = new QPushButton(QStringLiteral("disabled"), left);
  auto* clickOnly = new QPushButton(QStringLiteral("click"), left);
  auto* l2 = new QPushButton(QStringLiteral("l2"), left);
  new QLabel(QStringLiteral("label"), left);
  disabled->setEnabled(false);
  clickOnly->setFocusPolicy(Qt::ClickFocus);
  window.show();
  hidden->hide();

  const QList<QWidget*> panes{left, right};
  EXPECT_EQ(TabOrder::stops(panes), (QList<QWidget*>{l1, l2, r1}));
  struct Case {
    QWidget* from;
    bool forward;
    QWidget* to;
  };
  for (const Case& c : {Case{l1, true, l2}, Case{l2, true, r1}, Case{r1, true, l1}, Case{l1, false, r1},
                        Case{r1, false, l2}, Case{hidden, true, nullptr}, Case{&window, true, nullptr}})
    EXPECT_EQ(TabOrder::next(panes, c.from, c.forward), c.to);
}

} // namespace
} // namespace quillbrook
