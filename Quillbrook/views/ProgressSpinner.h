#pragma once

#include <QWidget>

class QTimer;

namespace quillbrook {

// A small rotating arc; it turns only while visible.
class ProgressSpinner : public QWidget {
  Q_OBJECT

public:
  explicit ProgressSpinner(int size = 14, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {size_, size_}; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

private:
  int size_;
  int angle_ = 0;
  QTimer* timer_;
};

} // namespace quillbrook
