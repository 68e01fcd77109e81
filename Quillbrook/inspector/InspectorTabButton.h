#pragma once

#include <QAbstractButton>

namespace quillbrook {

// One tab of the inspector's tab bar: icon, title and shortcut hint on a
// rounded box that is tinted while the tab is selected.
class InspectorTabButton final : public QAbstractButton {
  Q_OBJECT
public:
  InspectorTabButton(QString iconName, QString title, QString hint, QWidget* parent = nullptr);

  void setSelected(bool selected);

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QString iconName_;
  QString title_;
  QString hint_;
  bool selected_ = false;
};

} // namespace quillbrook
