#pragma once

#include <QLayout>
#include <QList>

namespace quillbrook {

// The item list a layout that places its items itself needs: it owns its
// items, keeps them in order and re-lays out when one comes or goes. Such
// layouts take their width from the column and their height from it.
class ItemListLayout : public QLayout {
public:
  ~ItemListLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
  bool hasHeightForWidth() const override { return true; }

protected:
  ItemListLayout(int spacing, QWidget* parent);

  QList<QLayoutItem*> items_;
};

} // namespace quillbrook
