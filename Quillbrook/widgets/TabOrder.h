#pragma once

#include <QList>

class QWidget;

namespace quillbrook::TabOrder {

// The widgets that Tab stops at inside `roots`, in order: the roots one after
// another, each in the order of its widget tree (the order the views add
// their widgets in, top to bottom and left to right). Hidden, disabled and
// click-only widgets are skipped.
QList<QWidget*> stops(const QList<QWidget*>& roots);

// The stop after (or before) `current`, wrapping around; null when `current`
// is not one of the stops.
QWidget* next(const QList<QWidget*>& roots, const QWidget* current, bool forward);

} // namespace quillbrook::TabOrder
