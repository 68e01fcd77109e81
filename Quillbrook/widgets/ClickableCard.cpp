#include "widgets/ClickableCard.h"

#include <QMouseEvent>

namespace quillbrook {

ClickableCard::ClickableCard(QWidget* parent) : CardFrame(parent) {}

void ClickableCard::setOnClick(std::function<void()> onClick) {
  onClick_ = std::move(onClick);
  setCursor(onClick_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void ClickableCard::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton;
  event->accept();
}

void ClickableCard::mouseReleaseEvent(QMouseEvent* event) {
  const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  event->accept();
  if (click && onClick_)
    onClick_();
}

} // namespace quillbrook
