#include "widgets/FocusRing.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>

namespace quillbrook {
namespace {
constexpr int kOutset = 2;
} // namespace

FocusRing::FocusRing(QWidget* window) : QWidget(window) {
  setObjectName(QStringLiteral("focusRing"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  hide();
  qApp->installEventFilter(this);
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
  case QEvent::FocusIn: {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != parentWidget())
      break;
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    // A window that comes back to the front keeps the ring it had.
    if (reason == Qt::ActiveWindowFocusReason && widget == target_)
      break;
    // The keyboard moved it; an item view shows its ring however it got focus.
    const bool byKeys =
        reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
    const bool shown = byKeys || qobject_cast<QAbstractItemView*>(widget) != nullptr;
    follow(widget, shown && !widget->property("drawsOwnFocus").toBool());
    break;
  }
  case QEvent::FocusOut:
    if (watched == target_ && static_cast<QFocusEvent*>(event)->reason() != Qt::ActiveWindowFocusReason)
      follow(nullptr, false);
    break;
  case QEvent::Move:
  case QEvent::Resize:
  case QEvent::Show:
  case QEvent::Hide:
    if (target_ && watched_.contains(qobject_cast<QWidget*>(watched)))
      place();
    break;
  default:
    break;
  }
  return QWidget::eventFilter(watched, event);
}

void FocusRing::unwatch() { watched_.clear(); }

void FocusRing::follow(QWidget* widget, bool shown) {
  unwatch();
  target_ = shown ? widget : nullptr;
  if (!target_) {
    hide();
    return;
  }
  // The widget and its ancestors: scrolling moves one of them.
  for (QWidget* w = widget; w && w != parentWidget(); w = w->parentWidget())
    watched_.append(w);
  place();
}

void FocusRing::place() {
  QWidget* window = parentWidget();
  if (!target_ || !target_->isVisible()) {
    hide();
    return;
  }
  QRect box(target_->mapTo(window, QPoint(0, 0)), target_->size());
  box.adjust(-kOutset, -kOutset, kOutset, kOutset);
  // Clipped where the widget is clipped: by its scroll area and its panes.
  for (QWidget* w = target_->parentWidget(); w && w != window; w = w->parentWidget())
    box &= QRect(w->mapTo(window, QPoint(0, 0)), w->size()).adjusted(-kOutset, -kOutset, kOutset, kOutset);
  if (box.isEmpty()) {
    hide();
    return;
  }
  setGeometry(box);
  show();
  raise();
  update();
}

void FocusRing::paintEvent(QPaintEvent*) {
  if (!target_)
    return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor ring = palette().color(QPalette::Highlight);
  ring.setAlphaF(0.8f);
  p.setPen(QPen(ring, 2));
  // The ring's own box may be clipped; it is drawn around the whole widget.
  const QPoint origin = target_->mapTo(parentWidget(), QPoint(0, 0)) - pos();
  const QRectF around = QRectF(QRect(origin, target_->size())).adjusted(-1, -1, 1, 1);
  p.drawRoundedRect(around, 5, 5);
}

} // namespace quillbrook
