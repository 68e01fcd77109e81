/*
 * Picks a font size from the ratio of label width to text width, and elides in the paint step once
 * the minimum scale is reached. A new base font, new text or a resize each lead to fit(), which
 * also sets or clears the tooltip.
 */
#include "widgets/FittingLabel.h"

#include "widgets/ViewPalette.h"

#include <QFontMetricsF>
#include <QPainter>

namespace quillbrook {

FittingLabel::FittingLabel(qreal minimumScale, QWidget* parent) : QLabel(parent), minimumScale_(minimumScale) {
  setTextFormat(Qt::PlainText);
  // The font depends on the width, so the text's own width must not drive the layout in return.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setMinimumWidth(0);
}

void FittingLabel::setBaseFont(const QFont& font) {
  base_ = font;
  fit();
}

void FittingLabel::setFittedText(const QString& text) {
  if (text == this->text())
    return;
  setText(text);
  fit();
}

void FittingLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  fit();
}

void FittingLabel::fit() {
  // Starting from the base font, not the current one, lets the text grow back when space returns.
  QFont f = base_;
  const qreal full = base_.pointSizeF() > 0 ? base_.pointSizeF() : 12;
  const qreal natural = QFontMetricsF(base_).horizontalAdvance(text());
  // At 20 points with a minimum scale of 0.7, text 200 wide in a width of 160 gets max(14, 16) =
  // 16 points; in 100 it stops at 14 and is elided.
  if (natural > width() && natural > 0 && width() > 0)
    f.setPointSizeF(std::max(full * minimumScale_, full * width() / natural));
  if (f != font())
    setFont(f);
  setToolTip(isElided() ? ViewPalette::plainTooltip(text()) : QString());
}

bool FittingLabel::isElided() const {
  return QFontMetricsF(font()).horizontalAdvance(text()) > contentsRect().width() + 0.5;
}

void FittingLabel::paintEvent(QPaintEvent* event) {
  if (!isElided())
    return QLabel::paintEvent(event);
  QPainter p(this);
  p.setPen(palette().color(foregroundRole()));
  const QRect box = contentsRect();
  p.drawText(box, static_cast<int>(alignment()), fontMetrics().elidedText(text(), Qt::ElideRight, box.width()));
}

} // namespace quillbrook
