#pragma once

#include <QLayout>
#include <QList>

namespace quillbrook {

// A card's header: a leading part (usually its titled icon) and a trailing
// group of controls. Both share one line, the group at the far end, while
// they fit; in a narrower column the group moves to a second line, again at
// the far end, so no control is ever cut off.
class WrappingRowLayout final : public QLayout {
public:
  explicit WrappingRowLayout(int spacing, QWidget* parent = nullptr);
  ~WrappingRowLayout() override;

  void setLead(QLayout* lead);
  void setLead(QWidget* lead);
  void addTrailing(QWidget* widget, Qt::Alignment alignment = Qt::AlignVCenter);
  // Whether the trailing group sits on its own line at the given width.
  bool wrapsAt(int width) const;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
  bool hasHeightForWidth() const override { return true; }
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

  QList<QLayoutItem*> items_; // the lead first, when set
  bool hasLead_ = false;
};

} // namespace quillbrook
