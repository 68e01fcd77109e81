#pragma once

// Shared by the layout tests: finds the shown widgets that a pane cuts off.

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLabel>
#include <QScrollBar>
#include <QStringList>
#include <QWidget>

namespace quillbrook::testing {

// The viewport of a scroll area, when `widget` is one.
inline QAbstractScrollArea* scrollAreaOfViewport(const QWidget* widget) {
  auto* area = widget ? qobject_cast<QAbstractScrollArea*>(widget->parentWidget()) : nullptr;
  return area && area->viewport() == widget ? area : nullptr;
}

inline QString describe(const QWidget* widget) {
  QString text = QString::fromLatin1(widget->metaObject()->className());
  if (!widget->objectName().isEmpty())
    text += QLatin1Char('#') + widget->objectName();
  if (const auto* label = qobject_cast<const QLabel*>(widget))
    text += QStringLiteral(" \"%1\"").arg(label->text().left(40));
  else if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
    text += QStringLiteral(" \"%1\"").arg(button->text());
  const QRect g = widget->geometry();
  const QSize least = widget->minimumSizeHint();
  const QSize hint = widget->sizeHint();
  return text + QStringLiteral(" at %1,%2 %3x%4 (least %5x%6, hint %7x%8)")
                    .arg(g.x())
                    .arg(g.y())
                    .arg(g.width())
                    .arg(g.height())
                    .arg(least.width())
                    .arg(least.height())
                    .arg(hint.width())
                    .arg(hint.height());
}

// Every shown widget inside `pane` that is cut: one that reaches outside its
// parent (inside a scroll area, only sideways: rows below the fold are
// reached by scrolling), a one-line label or a button narrower than its text,
// a wrapped label shorter than its lines, and a scroll area that scrolls
// sideways. Empty when everything is whole.
inline QStringList cutWidgets(QWidget* pane) {
  QStringList cut;
  const QRect paneRect(pane->mapToGlobal(QPoint(0, 0)), pane->size());
  for (QWidget* widget : pane->findChildren<QWidget*>()) {
    if (!widget->isVisible() || widget->isWindow())
      continue;
    QWidget* parent = widget->parentWidget();
    const QRect g = widget->geometry();
    const bool inScroll = scrollAreaOfViewport(parent) != nullptr;
    const bool outside = inScroll ? (g.left() < 0 || g.right() >= parent->width() + 0) : !parent->rect().contains(g);
    const QRect global(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    if (outside && !inScroll)
      cut << QStringLiteral("outside its parent: ") + describe(widget);
    else if (outside)
      cut << QStringLiteral("wider than its scroll area of %1: ").arg(parent->width()) + describe(widget);
    else if (!inScroll && (global.left() < paneRect.left() || global.right() > paneRect.right()) &&
             (parent == pane || QRect(parent->mapToGlobal(QPoint(0, 0)), parent->size()).right() <= paneRect.right()))
      cut << QStringLiteral("outside the pane: ") + describe(widget);
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget); area && area->horizontalScrollBar()->isVisible())
      cut << QStringLiteral("scrolls sideways: ") + describe(widget);
    // A fitting label ends in an ellipsis when it cannot shrink further.
    if (auto* label = qobject_cast<QLabel*>(widget);
        label && !label->text().isEmpty() && !widget->inherits("quillbrook::FittingLabel")) {
      if (!label->wordWrap() && label->width() < label->sizeHint().width())
        cut << QStringLiteral("label narrower than its text: ") + describe(widget);
      if (label->wordWrap() && label->height() < label->heightForWidth(label->width()))
        cut << QStringLiteral("wrapped label shorter than its lines: ") + describe(widget);
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget);
        button && button->width() < button->minimumSizeHint().width())
      cut << QStringLiteral("button narrower than its text: ") + describe(widget);
  }
  return cut;
}

} // namespace quillbrook::testing
