/*
 * Paints one line of text shortened to the widget's width at each paint, so a resize needs no
 * stored short form. The text and colour setters return early on an unchanged value and otherwise
 * schedule a repaint. The full string feeds the size hint, the tooltip and both ways of copying,
 * by menu or by key, which share one flag.
 */
#include "ElidedLabel.h"

#include "widgets/ViewPalette.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>

namespace quillbrook {

ElidedLabel::ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent)
    : QWidget(parent), mode_(mode), color_(ViewPalette::primary()) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // An empty text equals the initial text_, so setText then returns at once and leaves the tooltip
  // unset.
  setText(text);
}

void ElidedLabel::setText(const QString& text) {
  if (text == text_)
    return;
  text_ = text;
  setToolTip(ViewPalette::plainTooltip(text));
  // Only the width hint follows the text; where the layout ignores it, a new
  // text must not lay the window out again.
  if (sizePolicy().horizontalPolicy() != QSizePolicy::Ignored)
    updateGeometry();
  update();
}

void ElidedLabel::setTextColor(const QColor& color) {
  if (color == color_)
    return;
  color_ = color;
  update();
}

void ElidedLabel::setCopyable(bool copyable) {
  copyable_ = copyable;
  // Key presses arrive only while the label has focus, so a copyable label accepts it by click yet
  // stays out of the Tab order.
  setFocusPolicy(copyable ? Qt::ClickFocus : Qt::NoFocus);
}

QSize ElidedLabel::sizeHint() const {
  const QFontMetrics fm(font());
  return {fm.horizontalAdvance(text_) + 2, fm.height()};
}

// The small fixed width lets a layout squeeze the label far below its size hint; eliding copes
// with the rest.
QSize ElidedLabel::minimumSizeHint() const { return {20, QFontMetrics(font()).height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(color_);
  const QFontMetrics fm(font());
  p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(text_, mode_, width()));
}

void ElidedLabel::contextMenuEvent(QContextMenuEvent* event) {
  if (!copyable_)
    return QWidget::contextMenuEvent(event);
  QMenu menu(this);
  menu.addAction(QStringLiteral("Copy"), this, [this] { QGuiApplication::clipboard()->setText(text_); });
  menu.exec(event->globalPos());
}

void ElidedLabel::keyPressEvent(QKeyEvent* event) {
  if (copyable_ && event->matches(QKeySequence::Copy)) {
    QGuiApplication::clipboard()->setText(text_);
    return;
  }
  QWidget::keyPressEvent(event);
}

} // namespace quillbrook
