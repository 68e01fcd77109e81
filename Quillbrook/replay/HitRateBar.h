#pragma once

#include <QColor>
#include <QWidget>

namespace quillbrook {

// The 14-point track of a hit-rate row: a faint groove and a gradient fill of
// pct percent of the width, never thinner than 4 points.
class HitRateBar : public QWidget {
  Q_OBJECT

public:
  explicit HitRateBar(QWidget* parent = nullptr);
  void setValue(double pct, const QColor& color);
  double fillWidth() const; // for the current width

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  double pct_ = 0;
  QColor color_;
};

} // namespace quillbrook
