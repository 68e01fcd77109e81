/*
 * Draws a rounded, optionally bordered box behind a vertical layout, both driven by one Look
 * value. setLook applies the margins and spacing to the layout and schedules a repaint, while
 * paintEvent reads the fill, border and radius. The static functions build ready-made Looks from
 * the palette colours of the moment, so a later palette change needs a new Look.
 */
#include "PaintedCard.h"

#include "widgets/ViewPalette.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace quillbrook {

PaintedCard::PaintedCard(Look look, QWidget* parent) : QFrame(parent), look_(std::move(look)) {
  stack_ = new QVBoxLayout(this);
  // The layout must exist by now, since setLook writes its margins and spacing.
  setLook(look_);
}

void PaintedCard::setLook(const Look& look) {
  look_ = look;
  // A capsule keeps the side inset but uses 3 above and below, so it stays low.
  stack_->setContentsMargins(look_.inset, look_.capsule ? 3 : look_.inset, look_.inset,
                             look_.capsule ? 3 : look_.inset);
  stack_->setSpacing(look_.spacing);
  update();
}

PaintedCard::Look PaintedCard::inspectorCard(int spacing) {
  return {ViewPalette::controlBackground(),
          ViewPalette::withAlpha(ViewPalette::primary(), 0.08),
          0.75,
          10,
          12,
          spacing,
          false};
}

PaintedCard::Look PaintedCard::homeCard(const QColor& border, int spacing) {
  return {ViewPalette::controlBackground(), border, 1.0, 12, 16, spacing, false};
}

PaintedCard::Look PaintedCard::innerBox(double radius, int inset, int spacing) {
  return {ViewPalette::textBackground(), QColor(Qt::transparent), 0, radius, inset, spacing, false};
}

PaintedCard::Look PaintedCard::tinted(const QColor& color, double radius, int inset, int spacing) {
  return {ViewPalette::withAlpha(color, 0.12), ViewPalette::withAlpha(color, 0.4), 0.85, radius, inset, spacing, false};
}

void PaintedCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double half = look_.borderWidth / 2.0;
  // A stroke is centred on its path; moving the path in by half the border width keeps the whole
  // stroke inside the widget.
  const QRectF r = QRectF(rect()).adjusted(half, half, -half, -half);
  // A capsule 24 high with a border of 1 has a path 23 high, hence a radius of 11.5.
  const double radius = look_.capsule ? r.height() / 2.0 : look_.radius;
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  p.fillPath(path, look_.fill);
  if (look_.borderWidth > 0 && look_.border.alpha() > 0) {
    p.setPen(QPen(look_.border, look_.borderWidth));
    p.drawPath(path);
  }
}

} // namespace quillbrook
