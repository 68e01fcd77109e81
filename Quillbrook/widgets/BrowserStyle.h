#pragma once

// Palette colours of the trace browser's named inks and the rounded boxes
// its cards, pills and rows are drawn on. Colours come from the application
// palette, so light and dark both follow the system.

#include "widgets/Ink.h"
#include "widgets/ViewPalette.h"

#include <QColor>
#include <QRectF>

class QPainter;

namespace quillbrook::BrowserStyle {

QColor color(Ink ink);
QColor color(Tint tint);

// A rounded rectangle with its border drawn inside the shape. A negative
// radius draws a capsule.
void paintBox(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill, const QColor& border,
              qreal borderWidth);

} // namespace quillbrook::BrowserStyle
