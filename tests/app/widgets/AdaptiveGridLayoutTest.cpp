#include "widgets/AdaptiveGridLayout.h"

#include "AppTestSupport.h"

#include <QLabel>
#include <QWidget>
#include <gtest/gtest.h>

namespace quillbrook {
namespace {

TEST(AdaptiveGridLayout, ColumnsFollowTheWidthAndBalanceTheRows) {
  struct Case {
    int count;
    int width;
    int columns;
  };
  // Columns of at least 150 with 8 between them.
  const Case cases[] = {
      {4, 624, 4}, // all four fit
      {4, 623, 2}, // three would fit: 2 + 2, not 3 + 1
      {4, 470, 2},  {4, 308, 2}, {4, 307, 1}, {4, 0, 1},
      {4, -20, 1},  {3, 466, 3}, {3, 465, 2}, // 2 + 1 needs as many rows as 2 + 1
      {1, 2000, 1}, {0, 500, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AdaptiveGridLayout::columnsFor(c.count, c.width, 150, 8), c.columns) << c.count << " in " << c.width;
}

TEST(AdaptiveGridLayout, KeepsItsColumnsAcrossLayoutPassesAndStacksCellsInANarrowHost) {
  testing::ensureApplication();
  QWidget host;
  auto* grid = new AdaptiveGridLayout(150, 8, &host);
  std::vector<QLabel*> cells;
  for (int i = 0; i < 4; ++i) {
    cells.push_back(new QLabel(QStringLiteral("Cell %1").arg(i)));
    grid->addWidget(cells.back());
  }
  struct Case {
    int width;
    int columns;
  };
  for (const Case& c : {Case{700, 4}, Case{500, 2}, Case{200, 1}, Case{700, 4}}) {
    for (int pass = 0; pass < 3; ++pass) {
      host.resize(c.width, grid->heightForWidth(c.width));
      grid->activate();
      grid->setGeometry(host.rect());
      EXPECT_EQ(grid->columns(), c.columns) << c.width;
    }
    for (QLabel* cell : cells) {
      EXPECT_TRUE(host.rect().contains(cell->geometry())) << c.width;
      EXPECT_GE(cell->width(), c.columns == 1 ? c.width : 150) << c.width;
    }
  }
}

} // namespace
} // namespace quillbrook
