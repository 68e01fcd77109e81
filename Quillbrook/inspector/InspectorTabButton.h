#pragma once

#include <QAbstractButton>

namespace quillbrook {

// One tab of the inspector's tab bar: icon, title and shortcut hint on a
// rounded box that is tinted while the tab is selected. A narrow tab drops
// the hint first and only then elides its title (the tooltip has both).
class InspectorTabButton final : public QAbstractButton {
  Q_OBJECT
public:
  InspectorTabButton(QString iconName, QString title, QString hint, QWidget* parent = nullptr);

  void setSelected(bool selected);

  QSize sizeHint() const override;
  // Room for the icon and the whole title, without the hint.
  QSize minimumSizeHint() const override;
  // Whether the hint fits at the current width.
  bool showsHint() const { return width() >= sizeHint().width(); }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QSize boxFor(bool withHint) const;

  QString iconName_;
  QString title_;
  QString hint_;
  bool selected_ = false;
};

} // namespace quillbrook
