/*
 * Turns inks and tints into palette colours at the time of the call and paints the rounded box
 * that cards share. Callers that resolve a colour on each paint follow a palette change; a stored
 * colour does not.
 */
#include "widgets/BrowserStyle.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace quillbrook::BrowserStyle {

QColor color(Ink ink) {
  switch (ink) {
  case Ink::primary:
    return ViewPalette::primary();
  case Ink::secondary:
    return ViewPalette::secondary();
  case Ink::tertiary:
    return ViewPalette::tertiary();
  case Ink::accent:
    return ViewPalette::accent();
  case Ink::green:
    return ViewPalette::color(NamedColor::green);
  case Ink::red:
    return ViewPalette::color(NamedColor::red);
  case Ink::orange:
    return ViewPalette::color(NamedColor::orange);
  case Ink::blue:
    return ViewPalette::color(NamedColor::blue);
  case Ink::purple:
    return ViewPalette::color(NamedColor::purple);
  case Ink::controlBackground:
    return ViewPalette::controlBackground();
  case Ink::textBackground:
    return ViewPalette::textBackground();
  }
  // Reached only for a value outside the listed inks. Without a default case, compilers can warn
  // when a new ink is not handled above.
  return ViewPalette::primary();
}

QColor color(Tint tint) { return ViewPalette::withAlpha(color(tint.ink), tint.opacity); }

void paintBox(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill, const QColor& border,
              qreal borderWidth) {
  if (rect.isEmpty())
    return;
  // Pen, brush and render hint are changed below, so the caller's painter state is saved and put
  // back.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // For a capsule the radius is half the shorter side, which makes the ends full half circles.
  const qreal r = radius < 0 ? std::min(rect.width(), rect.height()) / 2 : radius;
  QPainterPath outer;
  outer.addRoundedRect(rect, r, r);
  if (fill.alpha() > 0)
    painter.fillPath(outer, fill);
  if (borderWidth > 0 && border.alpha() > 0) {
    // A pen is centred on its path, so the path moves inwards by half the pen width to keep the
    // border within the shape. A width of 0.75 and radius 10 give an inset of 0.375 and an inner
    // radius of 9.625, which keeps both curves concentric.
    const qreal half = borderWidth / 2;
    const QRectF inner = rect.adjusted(half, half, -half, -half);
    const qreal ri = std::max<qreal>(0, (radius < 0 ? std::min(inner.width(), inner.height()) / 2 : r - half));
    painter.setPen(QPen(border, borderWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(inner, ri, ri);
  }
  painter.restore();
}

} // namespace quillbrook::BrowserStyle
