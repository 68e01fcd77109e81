#pragma once

#include <QWidget>

class QTimer;

namespace quillbrook {

// A small indeterminate progress indicator: a turning arc. It turns only
// while visible.
class Spinner : public QWidget {
  Q_OBJECT
public:
  explicit Spinner(int diameter, QWidget* parent = nullptr);
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

private:
  int diameter_;
  int angle_ = 0;
  QTimer* timer_;
};

} // namespace quillbrook
