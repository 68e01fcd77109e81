/*
 * Stores a look as tints and resolves them to colours on each paint, so a repaint after a palette
 * change needs no new setLook() call.
 */
#include "widgets/CardFrame.h"

#include "widgets/BrowserStyle.h"

#include <QPainter>

namespace quillbrook {

CardFrame::CardFrame(QWidget* parent) : QWidget(parent) {}

void CardFrame::setLook(std::optional<Tint> fill, std::optional<Tint> border, qreal radius, qreal borderWidth) {
  // An unchanged look costs no repaint, so callers may set it on each refresh.
  if (fill_ == fill && border_ == border && radius_ == radius && borderWidth_ == borderWidth)
    return;
  fill_ = fill;
  border_ = border;
  radius_ = radius;
  borderWidth_ = borderWidth;
  update();
}

void CardFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // A missing tint becomes transparent, which paintBox skips; without a border its width is also
  // 0.
  BrowserStyle::paintBox(painter, QRectF(rect()), radius_,
                         fill_ ? BrowserStyle::color(*fill_) : QColor(Qt::transparent),
                         border_ ? BrowserStyle::color(*border_) : QColor(Qt::transparent), border_ ? borderWidth_ : 0);
}

} // namespace quillbrook
