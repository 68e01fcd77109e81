#pragma once

#include "widgets/ItemListLayout.h"

namespace quillbrook {

// A card's header: a leading part (usually its titled icon) and a trailing
// group of controls. Both share one line, the group at the far end, while
// they fit; in a narrower column the group moves to a second line, again at
// the far end, so no control is ever cut off.
class WrappingRowLayout final : public ItemListLayout {
public:
  explicit WrappingRowLayout(int spacing, QWidget* parent = nullptr);

  void setLead(QLayout* lead);
  void setLead(QWidget* lead);
  void addTrailing(QWidget* widget, Qt::Alignment alignment = Qt::AlignVCenter);
  // Whether the trailing group sits on its own line at the given width.
  bool wrapsAt(int width) const;

  QLayoutItem* takeAt(int index) override;
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

private:
  struct Group {
    int width = 0;
    int height = 0;
  };
  Group trailing(bool minimum) const;
  int leadHeight(int width) const;
  int arrange(const QRect& rect, bool apply) const;

  // items_ holds the lead first, when set.
  bool hasLead_ = false;
};

} // namespace quillbrook
