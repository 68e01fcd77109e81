/*
 * Paints a hit-rate bar from a stored percentage and colour. The fill width is worked out from the
 * current widget width on each paint, so a resize needs no extra bookkeeping.
 */
#include "HitRateBar.h"

#include "widgets/BarGeometry.h"
#include "widgets/ViewPalette.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace quillbrook {

HitRateBar::HitRateBar(QWidget* parent) : QWidget(parent) {
  setFixedHeight(14);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void HitRateBar::setValue(double pct, const QColor& color) {
  pct_ = pct;
  color_ = color;
  // Only schedules a repaint, so several calls in a row can end in one.
  update();
}

double HitRateBar::fillWidth() const { return BarGeometry::fillWidth(pct_, width()); }

void HitRateBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath groove;
  groove.addRoundedRect(QRectF(rect()), 5, 5);
  p.fillPath(groove, ViewPalette::withAlpha(ViewPalette::primary(), 0.08));
  QPainterPath fill;
  fill.addRoundedRect(QRectF(0, 0, fillWidth(), height()), 5, 5);
  QLinearGradient gradient(0, 0, 0, height());
  // Starts slightly lighter at the top and reaches the plain colour at the bottom edge.
  gradient.setColorAt(0, color_.lighter(118));
  gradient.setColorAt(1, color_);
  p.fillPath(fill, gradient);
}

} // namespace quillbrook
