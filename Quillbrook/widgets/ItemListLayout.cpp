#include "widgets/ItemListLayout.h"

namespace quillbrook {

ItemListLayout::ItemListLayout(int spacing, QWidget* parent) : QLayout(parent) {
  setContentsMargins(0, 0, 0, 0);
  setSpacing(spacing);
}

// Each item leaves the list before it is deleted: deleting a child layout
// makes Qt look through the list for it.
ItemListLayout::~ItemListLayout() {
  while (QLayoutItem* item = takeAt(0))
    delete item;
}

void ItemListLayout::addItem(QLayoutItem* item) {
  items_.append(item);
  invalidate();
}

QLayoutItem* ItemListLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* ItemListLayout::takeAt(int index) {
  if (index < 0 || index >= items_.size())
    return nullptr;
  QLayoutItem* item = items_.takeAt(index);
  invalidate();
  return item;
}

} // namespace quillbrook
