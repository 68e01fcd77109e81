#include "StackedTokenBar.h"

#include "widgets/BarGeometry.h"
#include "widgets/ViewPalette.h"

#include <QPainter>
#include <QPainterPath>

namespace quillbrook {

StackedTokenBar::StackedTokenBar(QWidget* parent) : QWidget(parent) {
  setFixedHeight(10);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void StackedTokenBar::setSegments(const std::array<double, 4>& fractions, const std::array<QColor, 4>& colors) {
  fractions_ = fractions;
  colors_ = colors;
  update();
}

void StackedTokenBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath track;
  track.addRoundedRect(QRectF(rect()), 4, 4);
  p.fillPath(track, ViewPalette::withAlpha(ViewPalette::primary(), 0.08));
  p.setClipPath(track);
  for (const BarGeometry::Segment& s : BarGeometry::stackedSegments(fractions_, width()))
    p.fillRect(QRectF(s.x, 0, s.width, height()), colors_[static_cast<size_t>(s.index)]);
}

} // namespace quillbrook
