#pragma once

#include <QColor>
#include <QWidget>

#include <array>

namespace quillbrook {

// The 10-point stacked bar of the token breakdown: up to four segments with
// 1-point gaps, each at least 2 points, clipped to the rounded track.
class StackedTokenBar : public QWidget {
  Q_OBJECT

public:
  explicit StackedTokenBar(QWidget* parent = nullptr);
  void setSegments(const std::array<double, 4>& fractions, const std::array<QColor, 4>& colors);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  std::array<double, 4> fractions_{};
  std::array<QColor, 4> colors_;
};

} // namespace quillbrook
