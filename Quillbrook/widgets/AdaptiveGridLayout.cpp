/*
 * Arranges items in a grid of equal columns whose number follows from the available width.
 * Measuring and placing share arrange(), so the height reported for a width matches the rows
 * setGeometry() makes at that width. Empty items, such as hidden widgets, take up neither a cell
 * nor a gap.
 */
#include "widgets/AdaptiveGridLayout.h"

#include <QWidget>

#include <algorithm>

namespace quillbrook {

AdaptiveGridLayout::AdaptiveGridLayout(int minimumColumnWidth, int spacing, QWidget* parent)
    : ItemListLayout(spacing, parent), minimumColumnWidth_(minimumColumnWidth) {}

// First finds how many columns fit, then the rows that needs, then the fewest columns giving that
// many rows. With 4 items, width 320, minimum 100 and spacing 10, the step is 110, 330 / 110 = 3
// fit, 2 rows are needed, and (4 + 1) / 2 gives 2 columns.
int AdaptiveGridLayout::columnsFor(int count, int width, int minimumColumnWidth, int spacing) {
  if (count <= 0)
    return 1;
  // Kept at 1 or more, as it is a divisor.
  const int step = std::max(1, minimumColumnWidth + spacing);
  // The last column has no gap after it, so one spacing is added to the width before dividing.
  const int fit = std::clamp((width + spacing) / step, 1, count);
  const int rows = (count + fit - 1) / fit;
  return (count + rows - 1) / rows;
}

int AdaptiveGridLayout::columnWidth() const {
  int widest = minimumColumnWidth_;
  for (const QLayoutItem* item : items_)
    if (!item->isEmpty())
      widest = std::max(widest, item->minimumSize().width());
  return widest;
}

// Lays the items out in `rect` (when `apply`) and returns the height they take.
int AdaptiveGridLayout::arrange(const QRect& rect, bool apply) const {
  QList<QLayoutItem*> shown;
  for (QLayoutItem* item : items_)
    if (!item->isEmpty())
      shown.append(item);
  if (shown.isEmpty())
    return 0;
  const int gap = spacing();
  const int columns = columnsFor(static_cast<int>(shown.size()), rect.width(), columnWidth(), gap);
  // Measuring passes leave columns_ alone, so columns() reports the count last used for placing.
  if (apply)
    columns_ = columns;
  // Integer division may leave a few pixels unused at the right edge.
  const int cellWidth = std::max(0, (rect.width() - gap * (columns - 1)) / columns);
  int y = rect.y();
  for (qsizetype first = 0; first < shown.size(); first += columns) {
    const qsizetype last = std::min<qsizetype>(first + columns, shown.size());
    int rowHeight = 0;
    for (qsizetype i = first; i < last; ++i) {
      QLayoutItem* item = shown.at(i);
      // The tallest item sets the row height; wrapping items are measured at the real cell width.
      rowHeight =
          std::max(rowHeight, item->hasHeightForWidth() ? item->heightForWidth(cellWidth) : item->sizeHint().height());
    }
    if (apply) {
      for (qsizetype i = first; i < last; ++i) {
        const int x = rect.x() + static_cast<int>(i - first) * (cellWidth + gap);
        shown.at(i)->setGeometry(QRect(x, y, cellWidth, rowHeight));
      }
    }
    y += rowHeight + gap;
  }
  // Each row added a gap after itself, so the last is taken off: two rows of 20 with gap 10 end at
  // 60 and give 50.
  return y - gap - rect.y();
}

int AdaptiveGridLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize AdaptiveGridLayout::sizeHint() const {
  // Wide enough for one row of every item.
  int width = 0;
  int shown = 0;
  for (const QLayoutItem* item : items_) {
    if (item->isEmpty())
      continue;
    width += std::max(item->sizeHint().width(), minimumColumnWidth_);
    ++shown;
  }
  width += spacing() * std::max(0, shown - 1);
  return {width, heightForWidth(width)};
}

// At exactly one column's width just one column fits, so the height is that of all shown items
// stacked.
QSize AdaptiveGridLayout::minimumSize() const {
  const int width = columnWidth();
  return {width, heightForWidth(width)};
}

void AdaptiveGridLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

} // namespace quillbrook
