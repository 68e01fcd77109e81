/*
 * Turns a card into a button by running a stored callback on a left click or on Space, Return or
 * Enter.
 */
#include "widgets/ClickableCard.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace quillbrook {

ClickableCard::ClickableCard(QWidget* parent) : CardFrame(parent) {}

void ClickableCard::setOnClick(std::function<void()> onClick) {
  onClick_ = std::move(onClick);
  setCursor(onClick_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
  // Focus follows the handler, so a card without one is left out of the tab order.
  setFocusPolicy(onClick_ ? Qt::TabFocus : Qt::NoFocus);
}

void ClickableCard::keyPressEvent(QKeyEvent* event) {
  const bool press = event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // Enter on the number pad carries the keypad modifier, which is therefore ignored; other
  // modifiers leave the key to the base class.
  if (!press || !onClick_ || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
    return CardFrame::keyPressEvent(event);
  event->accept();
  onClick_();
}

void ClickableCard::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton;
  // Accepting stops the press from travelling on to the parent widget.
  event->accept();
}

void ClickableCard::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing outside the card cancels the click.
  const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  event->accept();
  // The callback runs last, after pressed_ is reset, so no member is touched once it returns.
  if (click && onClick_)
    onClick_();
}

} // namespace quillbrook
