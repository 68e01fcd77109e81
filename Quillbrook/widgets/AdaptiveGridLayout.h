#pragma once

#include "widgets/ItemListLayout.h"

namespace quillbrook {

// Equal columns, as many as fit the layout's own width, each at least the
// given width and at least as wide as its widest item needs; items fill rows
// left to right and the rows stack. With more than one row the columns are
// as few as keep that number of rows (4 items in 3 columns become 2 + 2).
// The count depends on the width alone, so it never flips between passes.
class AdaptiveGridLayout final : public ItemListLayout {
public:
  explicit AdaptiveGridLayout(int minimumColumnWidth, int spacing, QWidget* parent = nullptr);

  // The columns `count` items get in `width`.
  static int columnsFor(int count, int width, int minimumColumnWidth, int spacing);

  int columns() const { return columns_; }

  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

private:
  int columnWidth() const;
  int arrange(const QRect& rect, bool apply) const;

  int minimumColumnWidth_;
  mutable int columns_ = 0;
};

} // namespace quillbrook
