/*
 * Lays out an optional lead item and a run of trailing items, on one line or with the trailing
 * ones on a second line at the right edge. wrapsAt() chooses between the two from size hints, and
 * arrange() turns the choice into rectangles. heightForWidth() runs arrange() dry and
 * setGeometry() runs it for real, so the reported height and the placement share one calculation.
 * hasLead_ decides whether index 0 of items_ is the lead or already part of the group.
 */
#include "widgets/WrappingRowLayout.h"

#include <QWidget>
#include <QWidgetItem>

#include <algorithm>

namespace quillbrook {

WrappingRowLayout::WrappingRowLayout(int spacing, QWidget* parent) : ItemListLayout(spacing, parent) {}

void WrappingRowLayout::setLead(QLayout* lead) {
  addChildLayout(lead);
  // Goes to the front even when trailing items were added earlier, because the loops over the
  // group start at index 1 once hasLead_ is set.
  items_.insert(0, lead);
  hasLead_ = true;
  invalidate();
}

void WrappingRowLayout::setLead(QWidget* lead) {
  addChildWidget(lead);
  items_.insert(0, new QWidgetItem(lead));
  hasLead_ = true;
  invalidate();
}

void WrappingRowLayout::addTrailing(QWidget* widget, Qt::Alignment alignment) {
  addChildWidget(widget);
  auto* item = new QWidgetItem(widget);
  item->setAlignment(alignment);
  items_.append(item);
  invalidate();
}

QLayoutItem* WrappingRowLayout::takeAt(int index) {
  // After the lead leaves, the first trailing item moves to index 0; a flag left set would make it
  // be treated as the lead.
  if (index == 0)
    hasLead_ = false;
  return ItemListLayout::takeAt(index);
}

WrappingRowLayout::Group WrappingRowLayout::trailing(bool minimum) const {
  Group group;
  int shown = 0;
  for (qsizetype i = hasLead_ ? 1 : 0; i < items_.size(); ++i) {
    const QLayoutItem* item = items_.at(i);
    // Hidden items take neither width nor a gap: widths 40 and 60 around a hidden item, with
    // spacing 8, give 40 + 60 + 8 = 108.
    if (item->isEmpty())
      continue;
    const QSize size = minimum ? item->minimumSize() : item->sizeHint();
    group.width += size.width();
    group.height = std::max(group.height, item->sizeHint().height());
    ++shown;
  }
  // With nothing shown, the max keeps the width at 0 instead of subtracting one gap.
  group.width += spacing() * std::max(0, shown - 1);
  return group;
}

int WrappingRowLayout::leadHeight(int width) const {
  if (!hasLead_ || items_.first()->isEmpty())
    return 0;
  const QLayoutItem* lead = items_.first();
  return lead->hasHeightForWidth() ? lead->heightForWidth(width) : lead->sizeHint().height();
}

bool WrappingRowLayout::wrapsAt(int width) const {
  const Group group = trailing(false);
  if (group.width == 0 || !hasLead_ || items_.first()->isEmpty())
    return false;
  // An exact fit stays on one line: a lead of 100, a gap of 8 and a group of 92 fit in 200, but
  // wrap at 199.
  return items_.first()->sizeHint().width() + spacing() + group.width > width;
}

// Places the items in `rect` (when `apply`) and returns the height they take.
int WrappingRowLayout::arrange(const QRect& rect, bool apply) const {
  const Group group = trailing(false);
  const bool wraps = wrapsAt(rect.width());
  // The lead gets the full width when it has the line to itself; otherwise it gets what the group
  // and one gap leave.
  const int leadWidth = wraps || group.width == 0 ? rect.width() : rect.width() - group.width - spacing();
  const int lead = leadHeight(leadWidth);
  const int line = wraps ? group.height : std::max(lead, group.height);
  // A lead 20 high and a group 24 high with spacing 6 take 20 + 6 + 24 = 50 when wrapped, and
  // max(20, 24) = 24 on one line.
  const int height = wraps ? lead + (group.width > 0 ? spacing() + group.height : 0) : line;
  if (!apply)
    return height;
  if (hasLead_ && !items_.first()->isEmpty())
    items_.first()->setGeometry(QRect(rect.x(), rect.y(), leadWidth, wraps ? lead : line));
  const int top = wraps ? rect.y() + lead + spacing() : rect.y();
  // The group keeps its widths while they fit and shares the shortfall otherwise.
  const int room = std::min(group.width, rect.width());
  // QRect::right() is x + width - 1, so the 1 is added back: in a rect 200 wide from 0, a group of
  // 108 starts at 92.
  int x = rect.right() + 1 - room;
  for (qsizetype i = hasLead_ ? 1 : 0; i < items_.size(); ++i) {
    QLayoutItem* item = items_.at(i);
    if (item->isEmpty())
      continue;
    // When the group fits, room equals group.width and each item keeps its hinted width. The
    // product is taken in 64 bits so that it can't overflow int, and the guard avoids dividing by
    // zero.
    const int width =
        group.width > 0 ? static_cast<int>(static_cast<long long>(item->sizeHint().width()) * room / group.width) : 0;
    const int itemHeight = std::min(line, item->sizeHint().height());
    int y = top;
    // Without a top or bottom flag the item is centred: 20 high in a line of 30, it sits at offset
    // 0 for top, 10 for bottom and 5 otherwise.
    if (item->alignment() & Qt::AlignBottom)
      y = top + line - itemHeight;
    else if (!(item->alignment() & Qt::AlignTop))
      y = top + (line - itemHeight) / 2;
    item->setGeometry(QRect(x, y, width, itemHeight));
    x += width + spacing();
  }
  return height;
}

// A dry run reads only the rect's width, so the zero height has no effect.
int WrappingRowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize WrappingRowLayout::sizeHint() const {
  const Group group = trailing(false);
  const int lead = hasLead_ && !items_.first()->isEmpty() ? items_.first()->sizeHint().width() : 0;
  const int width = lead + (lead > 0 && group.width > 0 ? spacing() : 0) + group.width;
  return {width, heightForWidth(width)};
}

QSize WrappingRowLayout::minimumSize() const {
  const Group group = trailing(true);
  const int lead = hasLead_ && !items_.first()->isEmpty() ? items_.first()->minimumSize().width() : 0;
  // The larger width is enough, not the sum, because the group can drop below the lead.
  const int width = std::max(lead, group.width);
  return {width, heightForWidth(width)};
}

void WrappingRowLayout::setGeometry(const QRect& rect) {
  // The base class stores the rect that geometry() returns; the items are placed by arrange().
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

} // namespace quillbrook
