/*
 * Works out keyboard focus order by walking widget trees depth first, parent before children. The
 * list is rebuilt on each call, so it reflects current visibility and enabled state.
 */
#include "widgets/TabOrder.h"

#include <QWidget>

namespace quillbrook::TabOrder {
namespace {

void collect(QWidget* widget, QList<QWidget*>& out) {
  // Returning here drops the whole subtree, not just this widget.
  if (!widget->isVisible() || !widget->isEnabled())
    return;
  // A widget with a focus proxy hands its focus on, so it is no stop itself, though its children
  // are still searched.
  if ((widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy())
    out.append(widget);
  for (QObject* child : widget->children())
    if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow())
      collect(w, out);
}

} // namespace

QList<QWidget*> stops(const QList<QWidget*>& roots) {
  QList<QWidget*> out;
  for (QWidget* root : roots)
    if (root)
      collect(root, out);
  return out;
}

QWidget* next(const QList<QWidget*>& roots, const QWidget* current, bool forward) {
  const QList<QWidget*> all = stops(roots);
  const qsizetype at = all.indexOf(const_cast<QWidget*>(current));
  if (at < 0 || all.isEmpty())
    return nullptr;
  const qsizetype count = all.size();
  // Adding count - 1 steps back without a negative index: from 0 of 4 stops, (0 + 3) % 4 gives 3.
  return all.at((at + (forward ? 1 : count - 1)) % count);
}

} // namespace quillbrook::TabOrder
